/*
 * Runs each step request against one WorkshopChange: the flow works on the loaded document in
 * place, then the change saves it and answers. When the flow refuses, the handler returns before
 * the save, so nothing of the turn is written.
 */
#include "server/routes/step_routes.h"

#include "server/base/json_read.h"
#include "server/flow/step_action.h"
#include "server/flow/step_message.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/workshop_change.h"

namespace velk {
namespace {

constexpr const char* kEnterLockedText = "前序步骤尚未确认，当前步骤已锁定。";

}  // namespace

Reply enter_step_handler(const AppState& state, const RouteInput& input) {
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  if (!enter_step(change.doc(), input.index)) {
    // Built by hand because the body carries `unlocked` beside the error, the counterpart of the
    // true in the success reply.
    return json_reply(Json{{"error", kEnterLockedText}, {"unlocked", false}}, 403);
  }
  return change.save_and_answer(Json{{"unlocked", true}}, AfterSave::reply_only);
}

Reply step_message_handler(const AppState& state, const RouteInput& input) {
  const std::string message = text_at(input.body, "/message");
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  // Needs the loaded document, so it comes after the found() check. The engine's chat belongs to
  // the change and lets the workshop's lock go before a turn; the save then applies the changes to
  // the document as stored by that time.
  const FlowEngine engine = change.engine_for(input.body);
  auto turn = handle_step_message(change.doc(), input.index, message, engine, flow_sources_of(state));
  if (!turn) return json_error_response(400, turn.error());
  return change.save_and_answer(turn.value().to_json(), AfterSave::reply_only);
}

Reply step_action_handler(const AppState& state, const RouteInput& input) {
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  const FlowEngine engine = change.engine_for(input.body);
  if (FlowResult refusal = run_step_action(change.doc(), input.index, input.body, engine, flow_sources_of(state))) {
    return refusal_reply(*refusal);
  }
  // An action also exports the workshop's outputs, which entering a step or sending a message does
  // not.
  return change.save_and_answer(Json::object(), AfterSave::export_outputs);
}

}  // namespace velk
