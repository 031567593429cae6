#pragma once
// The route table, in registration order. Adding a route is one line in
// route_table.cpp; the router derives matching, HEAD and the 405 Allow lists
// from this table.
#include <string>
#include <vector>

#include "server/base/route_input.h"

namespace velk {

enum class RouteTakes { nothing, query, body };

// Quick routes answer from memory or a small local file and run apart from the
// handlers that may block, so that they are answered while any number of
// those wait. Every route may block unless marked quick.
enum class RoutePace { may_block, quick };

struct RouteSpec {
  std::string method;   // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string pattern;  // e.g. "/api/workshops/:id/steps/:idx/action"; ":id", ":idx", ":card_idx"
  RouteTakes takes;
  Handler handler;
  RoutePace pace = RoutePace::may_block;
};

const std::vector<RouteSpec>& route_table();

}  // namespace velk
