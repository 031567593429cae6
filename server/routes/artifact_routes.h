#pragma once
// Storing the HTML of one edited card.
#include "server/base/route_input.h"

namespace velk {

// PUT /api/workshops/:id/artifacts/:card_idx
Reply save_artifact_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
