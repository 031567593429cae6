/*
 * Turns the application state into the flow's sources, and a flow refusal into an error reply that
 * keeps the refusal's own status and message.
 */
#include "server/routes/route_flow.h"

#include "server/base/timestamp.h"
#include "server/flow/step_rules.h"

namespace velk {

FlowSources flow_sources_of(const AppState& state) { return FlowSources{timestamp_text_now, state.new_uuid}; }

Reply refusal_reply(const FlowRefusal& refusal) { return json_error_response(refusal.status, refusal.message); }

Reply workshop_not_found_reply() { return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT); }

}  // namespace velk
