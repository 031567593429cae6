/*
 * Maps the model manager's requests onto the catalog and the download engine. Starting and
 * deleting look the body's id up in the catalog and answer 400 when it has no row, while pausing
 * passes the id on without that lookup.
 */
#include "server/routes/model_routes.h"

#include "server/base/json_read.h"
#include "server/engines/engine_ports.h"
#include "server/engines/hub_download.h"
#include "server/engines/model_catalog.h"
#include "server/engines/model_downloads.h"
#include "server/engines/ollama_engine.h"

namespace velk {
namespace {

constexpr const char* kUnknownModel = "未找到模型：";

std::string body_id(const Json& body) { return text_at(body, "/id"); }

Reply task_reply(const std::string& id, const char* status) {
  return json_reply(Json{{"ok", true}, {"task", {{"id", id}, {"status", status}}}});
}

}  // namespace

Reply model_catalog_handler(const AppState& state, const RouteInput& input) {
  return json_reply(build_model_catalog(state, query_port(input.query, OLLAMA_DEFAULT_PORT)));
}

Reply start_model_download_handler(const AppState& state, const RouteInput& input) {
  const std::string id = body_id(input.body);
  const std::uint16_t port = body_port(input.body, OLLAMA_DEFAULT_PORT);
  const ModelCatalogEntry* row = find_model(id);
  if (row == nullptr) return json_error_response(400, kUnknownModel + id);
  // A bundled model is reported as completed at once, and no download is started for it.
  if (row->provider == ModelProvider::bundled) return task_reply(id, "completed");
  start_model_download(state, *row, id, port, std::string(hub_endpoint_for(string_at(input.body, "/mirror"))));
  return task_reply(id, "downloading");
}

Reply pause_model_download_handler(const AppState& state, const RouteInput& input) {
  return json_reply(Json{{"ok", true}, {"task", pause_model_download(*state.downloads, body_id(input.body))}});
}

Reply delete_model_handler(const AppState& state, const RouteInput& input) {
  const std::string id = body_id(input.body);
  const std::uint16_t port = body_port(input.body, OLLAMA_DEFAULT_PORT);
  // The pause comes before the lookup, so a download under this id is asked to stop even when the
  // id has no catalog row and the answer is 400. For a known model it also comes before the
  // deletion begins.
  pause_model_download(*state.downloads, id);
  const ModelCatalogEntry* row = find_model(id);
  if (row == nullptr) return json_error_response(400, kUnknownModel + id);
  delete_model(state, *row, id, port);
  return json_reply(Json{{"deleted", true}, {"id", id}, {"ok", true}});
}

}  // namespace velk
