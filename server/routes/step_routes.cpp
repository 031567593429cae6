#include "server/routes/step_routes.h"

#include "server/base/json_read.h"
#include "server/flow/step_action.h"
#include "server/flow/step_message.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/route_saving.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* kEnterLockedText = "前序步骤尚未确认，当前步骤已锁定。";

}  // namespace

Reply enter_step_handler(const AppState& state, const RouteInput& input) {
  std::string buffer;
  auto doc = load_workshop(state.data_dir, input.id, buffer);
  if (!doc) return workshop_not_found_reply();
  if (!enter_step(*doc, input.index)) {
    return json_reply(Json{{"error", kEnterLockedText}, {"unlocked", false}}, 403);
  }
  return save_and_answer(state, *doc, Json{{"unlocked", true}}, AfterSave::reply_only, std::move(buffer));
}

Reply step_message_handler(const AppState& state, const RouteInput& input) {
  const std::string message = text_at(input.body, "/message");
  auto doc = load_workshop(state.data_dir, input.id);
  if (!doc) return workshop_not_found_reply();
  const FlowEngine engine = flow_engine_for(state, input.body, *doc);
  auto turn = handle_step_message(*doc, input.index, message, engine, flow_sources_of(state));
  if (!turn) return json_error_response(400, turn.error());
  return save_and_answer(state, *doc, turn.value().to_json(), AfterSave::reply_only);
}

Reply step_action_handler(const AppState& state, const RouteInput& input) {
  std::string buffer;
  auto doc = load_workshop(state.data_dir, input.id, buffer);
  if (!doc) return workshop_not_found_reply();
  const FlowEngine engine = flow_engine_for(state, input.body, *doc);
  // A model turn may take minutes; the file's text is not held meanwhile.
  if (engine.has_model()) buffer = std::string();
  if (FlowResult refusal = run_step_action(*doc, input.index, input.body, engine, flow_sources_of(state))) {
    return refusal_reply(*refusal);
  }
  return save_and_answer(state, *doc, Json::object(), AfterSave::export_outputs, std::move(buffer));
}

}  // namespace velk
