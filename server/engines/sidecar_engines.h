#pragma once
// The two engines that run beside the server as programs of their own, the
// image engine and the full-duplex voice engine, as far as the server uses
// them: a health check, a drawing and a voice exchange, each one JSON request
// to 127.0.0.1, and the slot of the one child process the server may have
// started for each.
#include <cstdint>
#include <string>

#include "server/base/json_text.h"
#include "server/engines/sidecar_slot.h"

namespace velk {

inline constexpr std::uint16_t IMAGE_ENGINE_DEFAULT_PORT = 8090;
inline constexpr std::uint16_t VOICE_ENGINE_DEFAULT_PORT = 8088;

// IMAGE_ENGINE_CHILD and VOICE_ENGINE_CHILD: empty until an engine is started.
SidecarSlot& image_engine_child();
SidecarSlot& voice_engine_child();

// One call to an engine. Each caller words the three failures its own way, so
// the kind and the raw detail are kept apart.
struct EngineAnswer {
  enum class Failure {
    none,
    transport,  // not sent or not completed: refused, time limit, cut off
    status,     // answered outside 2xx
    not_json,   // a 2xx answer whose body is not one JSON document
  };
  Failure failure = Failure::none;
  // transport: the client's description; status: "503 Service Unavailable";
  // not_json: the client's description of the decoding failure.
  std::string detail;
  Json body;  // the decoded body when there is no failure

  bool ok() const { return failure == Failure::none; }
};

// GET /health within 3 seconds; any 2xx JSON answer means the engine is up.
EngineAnswer engine_health(std::uint16_t port);

// POST /api/generate with an ImageGenerateRequest, waiting up to 120 seconds.
EngineAnswer image_engine_generate(std::uint16_t port, const Json& request);

// POST /api/duplex with a DuplexRequest, waiting up to 120 seconds.
EngineAnswer voice_engine_duplex(std::uint16_t port, const Json& request);

}  // namespace velk
