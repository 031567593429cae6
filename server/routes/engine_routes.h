#pragma once
// GET /api/engine/status and POST /api/engine/start: the local language
// model as the web page sees it.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply engine_status_handler(const AppState& state, const RouteInput& input);
Reply start_engine_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
