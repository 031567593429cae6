#pragma once
// POST /api/workshops/:id/steps/:idx/voice-duplex (voice_duplex_handler): the
// group's recording goes to the voice engine with the step's state; what was
// heard and answered is kept as a note of the step.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply voice_duplex_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
