#include "server/flow/artifact_card.h"

#include "server/base/json_read.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

// Only a file edited by hand can lack these; refusing keeps it as it is rather
// than guessing where the card should go.
constexpr const char* ARTIFACT_SLOTS_BROKEN_ERROR = "工作坊的卡片列表不完整，无法保存卡片";
constexpr const char* OWNER_STEP_MISSING_ERROR = "工作坊缺少卡片所属的步骤，无法保存卡片";

bool slot_exists(const Json& doc, const char* list, std::size_t card_idx) {
  const Json* slots = value_at(doc, std::string("/artifacts/") + list);
  return slots != nullptr && slots->is_array() && card_idx < slots->size();
}

}  // namespace

std::size_t artifact_owner_step(std::size_t card_idx) {
  return card_idx < ARTIFACT_OWNER_STEPS.size() ? ARTIFACT_OWNER_STEPS[card_idx] : LAST_ARTIFACT_OWNER_STEP;
}

FlowOutcome<std::int64_t> store_artifact_card(Json& doc, std::uint64_t card_idx, std::string html) {
  using Result = FlowOutcome<std::int64_t>;
  if (card_idx >= ARTIFACT_SLOT_COUNT) return Result::success(NO_OWNER_STEP);
  const std::size_t slot = static_cast<std::size_t>(card_idx);
  const std::size_t owner = artifact_owner_step(slot);
  if (!slot_exists(doc, "drafts", slot) || !slot_exists(doc, "saved", slot)) {
    return Result::refused(500, ARTIFACT_SLOTS_BROKEN_ERROR);
  }
  Json* step = step_object(doc, owner);
  if (step == nullptr) return Result::refused(500, OWNER_STEP_MISSING_ERROR);

  doc["artifacts"]["drafts"][slot] = html;
  doc["artifacts"]["saved"][slot] = std::move(html);
  (*step)["confirmed"] = false;
  // Even an unconfirmed owner step may have later steps and a report that
  // were built on the card as it was.
  invalidate_later_steps(doc, owner);
  return Result::success(static_cast<std::int64_t>(owner));
}

}  // namespace velk
