/*
 * Both handlers take a port from the request, with OLLAMA_DEFAULT_PORT as the fallback, and wrap
 * what the engine call returns as JSON; neither uses the application state.
 */
#include "server/routes/engine_routes.h"

#include "server/engines/engine_ports.h"
#include "server/engines/ollama_engine.h"

namespace velk {

Reply engine_status_handler(const AppState&, const RouteInput& input) {
  // A query without `model` passes an empty string on, the same as `?model=` would.
  auto model = input.query.find("model");
  return json_reply(ollama_engine_status(query_port(input.query, OLLAMA_DEFAULT_PORT),
                                         model == input.query.end() ? std::string() : model->second));
}

Reply start_engine_handler(const AppState&, const RouteInput& input) {
  auto started = start_ollama(body_port(input.body, OLLAMA_DEFAULT_PORT));
  if (!started) return json_error_response(500, started.error());
  return json_reply(started.value());
}

}  // namespace velk
