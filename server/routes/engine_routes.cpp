#include "server/routes/engine_routes.h"

#include "server/engines/engine_ports.h"
#include "server/engines/ollama_engine.h"

namespace velk {
namespace {

constexpr std::uint16_t kOllamaDefaultPort = 11434;

}  // namespace

Reply engine_status_handler(const AppState&, const RouteInput& input) {
  auto model = input.query.find("model");
  return json_reply(ollama_engine_status(query_port(input.query, kOllamaDefaultPort),
                                         model == input.query.end() ? std::string() : model->second));
}

Reply start_engine_handler(const AppState&, const RouteInput& input) {
  auto started = start_ollama(body_port(input.body, kOllamaDefaultPort));
  if (!started) return json_error_response(500, started.error());
  return json_reply(started.value());
}

}  // namespace velk
