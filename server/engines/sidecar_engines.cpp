/*
 * Sends one JSON request at a time to an engine on this machine and sorts what comes back into an
 * EngineAnswer. The health check and the two work calls differ in method, path and time limit, but
 * read_answer judges the result of each, so callers see the same failure kinds throughout. The two
 * slot accessors hand out one process-wide slot per engine.
 */
#include "server/engines/sidecar_engines.h"

#include "server/engines/http_client.h"

namespace velk {
namespace {

constexpr long kHealthTimeoutSeconds = 3;
// Drawing a picture or hearing and answering a turn takes a model many
// seconds on a laptop.
constexpr long kWorkTimeoutSeconds = 120;

// Checks run from the outside in: delivery, status, then body. A 503 with an HTML page is
// therefore reported as status, and its body is not decoded.
EngineAnswer read_answer(const Outcome<HttpResponse>& sent) {
  EngineAnswer answer;
  if (!sent) {
    answer.failure = EngineAnswer::Failure::transport;
    answer.detail = sent.error();
    return answer;
  }
  const HttpResponse& response = sent.value();
  if (response.status < 200 || response.status > 299) {
    answer.failure = EngineAnswer::Failure::status;
    answer.detail = status_line_text(response.status);
    return answer;
  }
  auto body = json_body(response);
  if (!body) {
    answer.failure = EngineAnswer::Failure::not_json;
    answer.detail = body.error();
    return answer;
  }
  answer.body = std::move(body).value();
  return answer;
}

EngineAnswer post_json(std::uint16_t port, const char* path, const Json& request) {
  return read_answer(
      build_http_client(kWorkTimeoutSeconds)
          .request("POST", loopback_url(port, path), {{"Content-Type", "application/json"}}, to_wire_text(request)));
}

}  // namespace

SidecarSlot& image_engine_child() {
  static SidecarSlot slot;
  return slot;
}

SidecarSlot& voice_engine_child() {
  static SidecarSlot slot;
  return slot;
}

EngineAnswer engine_health(std::uint16_t port) {
  return read_answer(build_http_client(kHealthTimeoutSeconds).request("GET", loopback_url(port, "/health")));
}

EngineAnswer image_engine_generate(std::uint16_t port, const Json& request) {
  return post_json(port, "/api/generate", request);
}

EngineAnswer voice_engine_duplex(std::uint16_t port, const Json& request) {
  return post_json(port, "/api/duplex", request);
}

}  // namespace velk
