#pragma once
// The five workshop routes: list, create, get, update and delete.
#include "server/base/route_input.h"

namespace velk {

Reply list_workshops_handler(const AppState& state, const RouteInput& input);
Reply create_workshop_handler(const AppState& state, const RouteInput& input);
Reply get_workshop_handler(const AppState& state, const RouteInput& input);
Reply update_workshop_handler(const AppState& state, const RouteInput& input);
Reply delete_workshop_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
