#pragma once
// A small blocking HTTP/1.1 client for tests: one connection to 127.0.0.1 per
// request, the exact bytes of the reply kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/json_text.h"

namespace velk::testing {

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Host: 127.0.0.1:<port> is sent unless this is false or a Host header is
  // given in `headers`.
  bool send_host = true;
};

struct HttpResponse {
  unsigned status = 0;  // 0: no reply (connection closed or failed)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (null when it does not parse).
  Json json() const;
};

HttpResponse http_request(std::uint16_t port, const HttpRequest& request);
HttpResponse http_get(std::uint16_t port, std::string target);
// `method` with the body as compact JSON and Content-Type: application/json.
HttpResponse http_json(std::uint16_t port, std::string method, std::string target, const Json& body);

// Sends `raw` bytes as they are and returns everything the server writes
// until it closes the connection (or `timeout_ms` of silence).
std::string http_raw(std::uint16_t port, std::string_view raw, int timeout_ms = 5000);

}  // namespace velk::testing
