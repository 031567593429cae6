#pragma once
// POST /api/voice/tts: the facilitator's reply spoken into a WAV file.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply tts_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
