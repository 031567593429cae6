/*
 * Takes the port from the query for a status and from the body for a start, with the engine's own
 * default as the fallback. A status is answered as it comes, while both starts can fail and share
 * one helper for their reply.
 */
#include "server/routes/sidecar_engine_routes.h"

#include "server/engines/engine_ports.h"
#include "server/engines/sidecar_status.h"

namespace velk {
namespace {

// A failed start answers 500 with the error text it carries.
Reply started_or_error(const Outcome<Json>& started) {
  if (!started) return json_error_response(500, started.error());
  return json_reply(started.value());
}

}  // namespace

Reply voice_status_handler(const AppState& state, const RouteInput& input) {
  return json_reply(voice_engine_status(query_port(input.query, VOICE_ENGINE_DEFAULT_PORT), state.root_dir));
}

Reply start_voice_engine_handler(const AppState& state, const RouteInput& input) {
  return started_or_error(start_voice_engine(body_port(input.body, VOICE_ENGINE_DEFAULT_PORT), state.root_dir));
}

Reply image_status_handler(const AppState&, const RouteInput& input) {
  return json_reply(image_engine_status(query_port(input.query, IMAGE_ENGINE_DEFAULT_PORT)));
}

Reply start_image_engine_handler(const AppState& state, const RouteInput& input) {
  return started_or_error(start_image_engine(body_port(input.body, IMAGE_ENGINE_DEFAULT_PORT), state.root_dir));
}

}  // namespace velk
