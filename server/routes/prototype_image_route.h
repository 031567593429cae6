#pragma once
// POST /api/workshops/:id/steps/4/generate-image (generate_image_handler): the
// local image engine draws the main picture of the group's prototype, and the
// picture and its prompt are kept in step 05.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply generate_image_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
