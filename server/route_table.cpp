#include "server/route_table.h"

#include "server/health.h"
#include "server/store/workshop_routes.h"

namespace velk {

// Registration order decides the Allow lists (a path's methods in this
// order), so new routes go in at their place in the list, one line each.
const std::vector<RouteSpec>& route_table() {
  static const std::vector<RouteSpec> table = {
      {"GET", "/api/health", RouteTakes::nothing, health_handler},
      // engine, voice, image, model and PDF export routes, in that order
      {"GET", "/api/workshops", RouteTakes::nothing, list_workshops_handler},
      {"POST", "/api/workshops", RouteTakes::body, create_workshop_handler},
      {"GET", "/api/workshops/:id", RouteTakes::nothing, get_workshop_handler},
      {"PATCH", "/api/workshops/:id", RouteTakes::body, update_workshop_handler},
      {"DELETE", "/api/workshops/:id", RouteTakes::nothing, delete_workshop_handler},
      // step, artifact and report routes of one workshop, in that order
  };
  return table;
}

}  // namespace velk
