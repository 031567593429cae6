#pragma once
// The one outbound HTTP client of the server. Every engine call (Ollama, the
// image and voice engines, model pulls and hub downloads) goes through a client
// built here, so the rules towards other programs live in one place: no proxy
// of any kind and no silent redirect following unless a caller asks for it.
// The one exception is the public model hub, reached through the proxy of the
// user's environment when one is set.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/json_text.h"
#include "server/base/outcome.h"

namespace velk {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  std::string body;     // empty when the body went to a streaming callback

  const std::string* header(std::string_view lower_case_name) const;
};

// Receives the body piece by piece as it arrives; returning false aborts the
// transfer (the request then fails with a transport error).
using BodyChunkSink = std::function<bool(std::string_view chunk)>;

// Called once the headers of the final answer are in (not for an interim
// answer or a redirect being followed), before any of its body; returning
// false stops the transfer there (it then fails as stopped by the receiver).
using ResponseStartSink = std::function<bool(long status, const HttpHeaders& headers)>;

// "http://127.0.0.1:<port><path>": the address of a program on this machine,
// which is always reached on the loopback address, never by name.
std::string loopback_url(std::uint16_t port, std::string_view path);

struct HttpClientSettings {
  // From the start of the connection to the last byte of the body; none means
  // no limit (long downloads that are paused by cancelling instead).
  std::optional<long> timeout_seconds;
  // 0: a 3xx answer is handed to the caller like any other answer.
  long max_redirects = 0;
  // false: an answer outside 2xx ends the transfer as soon as its headers are
  // in. Callers that look only at the status then report that status even when
  // the error body is slow, cut off or never ends.
  bool read_error_bodies = true;
  // Asks the server for the body from this byte offset on (resumed downloads).
  std::optional<std::uint64_t> resume_from;
  // When set, the body is handed here instead of being collected.
  BodyChunkSink on_body_chunk;
  ResponseStartSink on_response_start;
  // Asked about once a second and whenever data moves, also while the peer
  // sends nothing; true stops the transfer (it then fails as stopped by the
  // receiver). A download that stalls can thus still be paused.
  std::function<bool()> should_stop;
  // true: the proxy variables of the environment (https_proxy, all_proxy,
  // no_proxy and the rest) apply, as for any ordinary HTTP client. Only the
  // public model hub asks for that; the local engines never go through one.
  bool environment_proxies = false;
  // TLS peers are always verified against the system's roots; there is no
  // setting to turn that off.
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

  // One request. The error is the client's description of a transport failure
  // (refused, reset, timed out, aborted by the sink); an answered request is a
  // success whatever its status.
  Outcome<HttpResponse> request(std::string_view method, const std::string& url, const HttpHeaders& headers = {},
                                std::string_view body = {}) const;

  const HttpClientSettings& settings() const { return settings_; }

 private:
  HttpClientSettings settings_;
};

// The client for the local engines: a total limit of `seconds`, no proxy, no
// redirects, and the body of an answer outside 2xx is not read.
HttpClient build_http_client(long seconds);
HttpClient build_client(HttpClientSettings settings);

// "404 Not Found"; "299 <unknown status code>" for codes without a standard
// reason phrase.
std::string status_line_text(long status);

// The body read as one JSON document, or the client's description of the
// decoding failure.
Outcome<Json> json_body(const HttpResponse& response);

}  // namespace velk
