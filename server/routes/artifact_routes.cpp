#include "server/routes/artifact_routes.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/flow/artifact_card.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/route_saving.h"
#include "server/store/workshop_files.h"

namespace velk {

Reply save_artifact_handler(const AppState& state, const RouteInput& input) {
  std::string html = string_at(input.body, "/html").value_or("");
  std::optional<Json> doc = load_workshop(state.data_dir, input.id);
  if (!doc) return workshop_not_found_reply();
  FlowOutcome<std::int64_t> stored = store_artifact_card(*doc, input.index, std::move(html));
  if (!stored) return refusal_reply(stored.refusal());
  // Saved also when nothing changed: the new `updatedAt` tells the page the
  // request arrived.
  return save_and_answer(state, *doc, Json{{"ownerStep", stored.value()}}, AfterSave::reply_only);
}

}  // namespace velk
