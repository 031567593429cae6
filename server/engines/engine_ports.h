#pragma once
// The port an engine route works on. Anything that is not a valid port gives
// the route's default, so a page with a stale or empty field still reaches the
// usual engine.
#include <cstdint>
#include <string_view>

#include "server/base/json_text.h"
#include "server/base/route_input.h"

namespace velk {

// The query's "port": decimal digits with an optional leading "+", 0 to 65535.
std::uint16_t query_port(const QueryMap& query, std::uint16_t fallback);

// The body's "port": a JSON integer from 0 to 65535 (a text does not count).
std::uint16_t body_port(const Json& body, std::uint16_t fallback);
// The same rule for the member at `pointer` ("/voicePort", "/imagePort").
std::uint16_t body_port(const Json& body, std::string_view pointer, std::uint16_t fallback);

}  // namespace velk
