#include "server/routes/voice_duplex_route.h"

#include "server/base/json_read.h"
#include "server/engines/engine_ports.h"
#include "server/engines/sidecar_engines.h"
#include "server/flow/step_rules.h"
#include "server/flow/voice_exchange.h"
#include "server/routes/route_flow.h"
#include "server/routes/workshop_change.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* kLockedText = "前序步骤尚未确认，无法操作当前步骤。";
constexpr const char* kRequestFailed = "MiniCPM-o 语音请求失败：";
constexpr const char* kHttpStatus = "MiniCPM-o HTTP ";

// The engine's answer, or the text the route fails with. Nothing of the
// workshop changes on a failure.
Outcome<Json> exchange_with_engine(std::uint16_t port, const Json& request) {
  EngineAnswer answer = voice_engine_duplex(port, request);
  switch (answer.failure) {
    case EngineAnswer::Failure::none: return Outcome<Json>::success(std::move(answer.body));
    case EngineAnswer::Failure::transport: return Outcome<Json>::failure(kRequestFailed + answer.detail);
    case EngineAnswer::Failure::status: return Outcome<Json>::failure(kHttpStatus + answer.detail);
    case EngineAnswer::Failure::not_json: break;
  }
  return Outcome<Json>::failure(answer.detail);
}

}  // namespace

Reply voice_duplex_handler(const AppState& state, const RouteInput& input) {
  auto doc = load_workshop(state.data_dir, input.id);
  if (!doc) return workshop_not_found_reply();
  if (!earlier_steps_confirmed(*doc, input.index)) return json_error_response_static(403, kLockedText);

  const std::uint16_t port = body_port(input.body, "/voicePort", VOICE_ENGINE_DEFAULT_PORT);
  auto answer = exchange_with_engine(port, duplex_request(*doc, input.index, text_at(input.body, "/audioBase64")));
  if (!answer) return json_error_response(500, answer.error());

  // The exchange took the engine's time without the workshop's lock; its one
  // change, the note, goes onto the document as stored now.
  const DuplexReply reply = read_duplex_reply(answer.value());
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  record_voice_exchange(change.doc(), input.index, reply, flow_sources_of(state));
  return change.save_and_answer(reply.to_json(), AfterSave::reply_only);
}

}  // namespace velk
