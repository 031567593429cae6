#pragma once
// Matches a request against the route table, decodes what the handler takes,
// and produces the framework's plain-text refusals. Knows nothing of sockets:
// the HTTP layer asks `route` once the head is in, reads the body only when
// the dispatch says so, then hands the body to `take_body`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/reply.h"
#include "server/route_table.h"

namespace velk {

inline constexpr std::size_t REQUEST_BODY_LIMIT = 31457280;

// Answers every GET or HEAD whose path has no route.
using FallbackHandler = std::function<Reply(const AppState&, std::string_view target)>;

// What the router needs of a request head.
struct RequestHead {
  std::string_view method;
  std::string_view target;                  // path and query, as received
  std::optional<std::string> content_type;  // first Content-Type header, raw bytes
  std::vector<std::string> hosts;           // every Host header
  std::vector<std::string> origins{};       // every Origin header
  std::uint16_t own_port = 0;               // the port the server listens on
};

struct Dispatch {
  // Set when the request is answered without any handler.
  std::optional<Reply> refusal;
  const Handler* handler = nullptr;  // null: the fallback
  RouteInput input;
  std::string target;
  bool takes_body = false;
  bool head = false;   // answer without a body
  bool quick = false;  // a quick route or the fallback: runs apart from blocking work
};

class Router {
 public:
  Router(std::vector<RouteSpec> routes, FallbackHandler fallback);

  Dispatch route(const RequestHead& request) const;
  // Parses the body of a dispatch that takes one; a refusal on failure.
  std::optional<Reply> take_body(Dispatch& dispatch, std::string_view body) const;
  // Runs the handler (or the fallback). May block; call it off the I/O threads.
  Reply run(const AppState& state, const Dispatch& dispatch) const;

  // Refusals that the HTTP layer itself produces while reading a body.
  static Reply body_too_large();
  static Reply body_read_failed(std::string_view error);

 private:
  struct PathEntry {
    std::string pattern;
    std::vector<std::string> segments;  // ":name" for parameters
    std::vector<std::size_t> routes;    // indexes into routes_, registration order
    std::string allow;
  };
  const PathEntry* match(std::string_view path, std::vector<std::string_view>& params) const;

  std::vector<RouteSpec> routes_;
  std::vector<PathEntry> paths_;
  FallbackHandler fallback_;
};

// True for a Host header value that names this machine's loopback:
// 127.0.0.1 or localhost, optionally with a port.
bool is_loopback_host(std::string_view host);

// True for an Origin header value that names the page this server serves
// itself on `port`: http://127.0.0.1:<port> or http://localhost:<port>.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// application/json, or application/<anything>+json, with any parameters.
bool is_json_media_type(std::string_view content_type);

// Decimal u64 with an optional leading "+".
std::optional<std::uint64_t> parse_index_text(std::string_view text);

}  // namespace velk
