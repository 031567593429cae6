#include "server/routes/artifact_routes.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/flow/artifact_owner.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_saving.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

// Only a file edited by hand can lack these; refusing keeps it as it is rather
// than guessing where the card should go.
constexpr const char* ARTIFACT_SLOTS_BROKEN_ERROR = "工作坊的卡片列表不完整，无法保存卡片";
constexpr const char* OWNER_STEP_MISSING_ERROR = "工作坊缺少卡片所属的步骤，无法保存卡片";

constexpr std::int64_t NO_OWNER_STEP = -1;

bool slot_exists(const Json& doc, const char* list, std::size_t card_idx) {
  const Json* slots = value_at(doc, std::string("/artifacts/") + list);
  return slots != nullptr && slots->is_array() && card_idx < slots->size();
}

}  // namespace

Reply save_artifact_handler(const AppState& state, const RouteInput& input) {
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT);
  Json doc = std::move(*loaded);

  std::int64_t owner_step = NO_OWNER_STEP;
  if (input.index < ARTIFACT_SLOT_COUNT) {
    const std::size_t card_idx = static_cast<std::size_t>(input.index);
    const std::size_t owner = artifact_owner_step(card_idx);
    if (!slot_exists(doc, "drafts", card_idx) || !slot_exists(doc, "saved", card_idx)) {
      return json_error_response_static(500, ARTIFACT_SLOTS_BROKEN_ERROR);
    }
    Json* step = step_object(doc, owner);
    if (step == nullptr) return json_error_response_static(500, OWNER_STEP_MISSING_ERROR);

    const std::string html = string_at(input.body, "/html").value_or("");
    doc["artifacts"]["drafts"][card_idx] = html;
    doc["artifacts"]["saved"][card_idx] = html;
    (*step)["confirmed"] = false;
    // Even an unconfirmed owner step may have later steps and a report that
    // were built on the card as it was.
    invalidate_later_steps(doc, owner);
    owner_step = static_cast<std::int64_t>(owner);
  }

  // Saved also when nothing changed: the new `updatedAt` tells the page the
  // request arrived.
  return save_and_answer(state, doc, Json{{"ownerStep", owner_step}}, AfterSave::reply_only);
}

}  // namespace velk
