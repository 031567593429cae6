#include "tests/support/http_client.h"

#include <strings.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velk::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because a string_view need not end in a null byte, and
  // strncasecmp must stay within both.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

Json HttpResponse::json() const {
  Outcome<Json> parsed = parse_json_text(body);
  return parsed ? parsed.value() : Json();
}

HttpResponse http_request(std::uint16_t port, const HttpRequest& request) {
  HttpResponse out;
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return out;

  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    if (same_name(name, "host")) has_host = true;
    // insert keeps repeated names, so a test can send the same header twice; set would replace the
    // first.
    req.insert(name, value);
  }
  if (request.send_host && !has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set overrides a Connection header given by the caller, since the connection serves one
  // request.
  req.set(http::field::connection, "close");
  req.body() = request.body;
  // prepare_payload writes the Content-Length. An empty POST or PUT still announces a length of 0,
  // while a GET without a body goes out without the header.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    req.prepare_payload();
  }
  http::write(socket, req, ec);
  if (ec) return out;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast limits the body size by default, and a large reply would end in an error.
  parser.body_limit(boost::none);
  // A HEAD reply may state a Content-Length but has no body, so the parser would wait for bytes
  // that never come.
  parser.skip(request.method == "HEAD");
  http::read(socket, buffer, parser, ec);
  // The status is copied after this check, so a reply that broke off keeps status 0 and is not
  // taken for a complete one.
  if (!parser.is_header_done() || (ec && ec != http::error::end_of_stream)) return out;
  auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(res.body());
  return out;
}

HttpResponse http_get(std::uint16_t port, std::string target) {
  HttpRequest req;
  req.target = std::move(target);
  return http_request(port, req);
}

HttpResponse http_json(std::uint16_t port, std::string method, std::string target, const Json& body) {
  HttpRequest req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = to_wire_text(body);
  return http_request(port, req);
}

std::string http_raw(std::uint16_t port, std::string_view raw, int timeout_ms) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(raw.data(), raw.size()), ec);
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 µs. The limit
  // applies to each recv, not to the whole exchange.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string received;
  char chunk[65536];
  while (true) {
    ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
    // 0 means the server closed the connection, a negative value a timeout or an error. Either way
    // the bytes received so far are returned.
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

}  // namespace velk::testing
