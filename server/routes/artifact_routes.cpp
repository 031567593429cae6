#include "server/routes/artifact_routes.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/flow/artifact_card.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/workshop_change.h"

namespace velk {

Reply save_artifact_handler(const AppState& state, const RouteInput& input) {
  std::string html = string_at(input.body, "/html").value_or("");
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  FlowOutcome<std::int64_t> stored = store_artifact_card(change.doc(), input.index, std::move(html));
  if (!stored) return refusal_reply(stored.refusal());
  // Saved also when nothing changed: the new `updatedAt` tells the page the
  // request arrived.
  return change.save_and_answer(Json{{"ownerStep", stored.value()}}, AfterSave::reply_only);
}

}  // namespace velk
