#pragma once
// One student message turn on a loaded document. The route (step_routes.h)
// loads, resolves the engine, runs the turn and saves; the turn changes the
// document in place and never saves.
#include <cstddef>
#include <string_view>

#include "server/base/outcome.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_sources.h"
#include "server/flow/message_turn.h"

namespace velk {

inline constexpr const char* MESSAGE_LOCKED_TEXT = "请先完成并确认第 0{} 步，再进入当前步骤。";
inline constexpr const char* MESSAGE_EMPTY_TEXT = "请输入内容后再发送。";

// The reply, or the error text the route answers with 400 (the document's
// changes are then dropped).
Outcome<StepMessageReply> handle_step_message(Json& doc, std::size_t n, std::string_view message,
                                              const FlowEngine& engine,
                                              const FlowSources& sources = system_flow_sources());

}  // namespace velk
