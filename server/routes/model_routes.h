#pragma once
// The model manager's routes: the catalog, and starting, pausing and
// deleting model downloads.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply model_catalog_handler(const AppState& state, const RouteInput& input);
Reply start_model_download_handler(const AppState& state, const RouteInput& input);
Reply pause_model_download_handler(const AppState& state, const RouteInput& input);
Reply delete_model_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
