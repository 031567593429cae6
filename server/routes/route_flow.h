#pragma once
// What the routes hand the flow (the engine a request resolved, the server's
// clock and ids) and how they answer a refusal of the flow.
#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/reply.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_refusal.h"
#include "server/flow/flow_sources.h"

namespace velk {

// The model and port of the body, else of the document, else the defaults.
FlowEngine flow_engine_for(const AppState& state, const Json& body, const Json& doc);

// The system clock and the server's id source.
FlowSources flow_sources_of(const AppState& state);

Reply refusal_reply(const FlowRefusal& refusal);

// 404 with "未找到工作坊", for a route whose workshop does not load.
Reply workshop_not_found_reply();

}  // namespace velk
