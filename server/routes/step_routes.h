#pragma once
// The three step routes of the workshop flow:
//   POST /api/workshops/:id/steps/:idx/enter    enter_step_handler   (no body)
//   POST /api/workshops/:id/steps/:idx/message  step_message_handler (JSON body)
//   POST /api/workshops/:id/steps/:idx/action   step_action_handler  (JSON body)
#include "server/base/app_state.h"
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply enter_step_handler(const AppState& state, const RouteInput& input);
Reply step_message_handler(const AppState& state, const RouteInput& input);
Reply step_action_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
