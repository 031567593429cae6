#pragma once
// What the routes hand the flow (the server's clock and ids) and how they
// answer a refusal of the flow. The engine a request resolved comes with the
// change of the workshop (workshop_change.h).
#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/reply.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_refusal.h"
#include "server/flow/flow_sources.h"

namespace velk {

// The system clock and the server's id source.
FlowSources flow_sources_of(const AppState& state);

Reply refusal_reply(const FlowRefusal& refusal);

// 404 with "未找到工作坊", for a route whose workshop does not load.
Reply workshop_not_found_reply();

}  // namespace velk
