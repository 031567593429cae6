#pragma once
#include "server/base/route_input.h"

namespace velk {

// GET /api/health: {"ok":true,"server":"velk-kern","uptimeSecs":N,"version":"2.1.0"}.
Reply health_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
