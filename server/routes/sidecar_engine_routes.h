#pragma once
// The image and voice engines as the web page sees them:
//   GET  /api/voice/status   voice_status_handler        (query "port")
//   POST /api/voice/start    start_voice_engine_handler  (body "port")
//   GET  /api/image/status   image_status_handler        (query "port")
//   POST /api/image/start    start_image_engine_handler  (body "port")
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply voice_status_handler(const AppState& state, const RouteInput& input);
Reply start_voice_engine_handler(const AppState& state, const RouteInput& input);
Reply image_status_handler(const AppState& state, const RouteInput& input);
Reply start_image_engine_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
