/*
 * Reads a port from a query or a JSON body and returns the caller's fallback when it is absent or
 * unusable.
 */
#include "server/engines/engine_ports.h"

#include "server/base/json_read.h"
#include "server/base/port_text.h"

namespace velk {

std::uint16_t query_port(const QueryMap& query, std::uint16_t fallback) {
  auto it = query.find("port");
  if (it == query.end()) return fallback;
  return parse_port_text(it->second).value_or(fallback);
}

std::uint16_t body_port(const Json& body, std::uint16_t fallback) { return body_port(body, "/port", fallback); }

std::uint16_t body_port(const Json& body, std::string_view pointer, std::uint16_t fallback) {
  auto port = unsigned_at(body, pointer);
  // The range is checked before the cast, because narrowing 65536 to 16 bits would give 0.
  if (!port || *port > 65535) return fallback;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace velk
