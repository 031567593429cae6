/*
 * Holds the one list that joins each HTTP method and path pattern to its handler, to what that
 * handler takes from the request, and to its pace. main copies the list into a Router, which
 * merges entries with equal patterns into one path and builds matching and the Allow lists from
 * them. The handlers come from the included headers; nothing is called here, only stored.
 */
#include "server/route_table.h"

#include "server/health.h"
#include "server/routes/artifact_routes.h"
#include "server/routes/engine_routes.h"
#include "server/routes/model_routes.h"
#include "server/routes/pdf_export_routes.h"
#include "server/routes/prototype_image_route.h"
#include "server/routes/report_routes.h"
#include "server/routes/sidecar_engine_routes.h"
#include "server/routes/speech_routes.h"
#include "server/routes/step_routes.h"
#include "server/routes/voice_duplex_route.h"
#include "server/routes/workshop_routes.h"

namespace velk {

// Registration order decides the Allow lists (a path's methods in this
// order), so new routes go in at their place in the list, one line each.
const std::vector<RouteSpec>& route_table() {
  // Built once, on the first call, and never changed after. An entry without a fifth field gets
  // RoutePace::may_block from RouteSpec; only health asks for quick. The router passes a parameter
  // called ":id" on as text and parses one of any other name as an unsigned number into a single
  // index field, so a new text parameter has to be called ":id" and a pattern can carry just one
  // number. RouteTakes::body makes a JSON Content-Type mandatory.
  static const std::vector<RouteSpec> table = {
      {"GET", "/api/health", RouteTakes::nothing, health_handler, RoutePace::quick},
      {"GET", "/api/engine/status", RouteTakes::query, engine_status_handler},
      {"POST", "/api/engine/start", RouteTakes::body, start_engine_handler},
      {"GET", "/api/voice/status", RouteTakes::query, voice_status_handler},
      {"POST", "/api/voice/start", RouteTakes::body, start_voice_engine_handler},
      {"POST", "/api/voice/tts", RouteTakes::body, tts_handler},
      {"GET", "/api/image/status", RouteTakes::query, image_status_handler},
      {"POST", "/api/image/start", RouteTakes::body, start_image_engine_handler},
      {"GET", "/api/models/catalog", RouteTakes::query, model_catalog_handler},
      {"POST", "/api/models/download", RouteTakes::body, start_model_download_handler},
      {"POST", "/api/models/pause", RouteTakes::body, pause_model_download_handler},
      {"POST", "/api/models/delete", RouteTakes::body, delete_model_handler},
      {"POST", "/api/export/pdf", RouteTakes::body, export_pdf_handler},
      {"GET", "/api/workshops", RouteTakes::nothing, list_workshops_handler},
      {"POST", "/api/workshops", RouteTakes::body, create_workshop_handler},
      {"GET", "/api/workshops/:id", RouteTakes::nothing, get_workshop_handler},
      {"PATCH", "/api/workshops/:id", RouteTakes::body, update_workshop_handler},
      {"DELETE", "/api/workshops/:id", RouteTakes::nothing, delete_workshop_handler},
      // step, artifact and report routes of one workshop, in that order
      {"POST", "/api/workshops/:id/steps/:idx/enter", RouteTakes::nothing, enter_step_handler},
      {"POST", "/api/workshops/:id/steps/:idx/message", RouteTakes::body, step_message_handler},
      {"POST", "/api/workshops/:id/steps/:idx/action", RouteTakes::body, step_action_handler},
      {"POST", "/api/workshops/:id/steps/:idx/voice-duplex", RouteTakes::body, voice_duplex_handler},
      {"POST", "/api/workshops/:id/steps/4/generate-image", RouteTakes::body, generate_image_handler},
      {"PUT", "/api/workshops/:id/artifacts/:card_idx", RouteTakes::body, save_artifact_handler},
      {"POST", "/api/workshops/:id/report/fact", RouteTakes::body, set_report_fact_handler},
      {"POST", "/api/workshops/:id/report/generate", RouteTakes::body, generate_report_handler},
      {"GET", "/api/workshops/:id/report/markdown", RouteTakes::nothing, download_report_markdown_handler},
      {"PUT", "/api/workshops/:id/report", RouteTakes::body, update_report_handler},
  };
  // The reference stays valid until static objects are destroyed. A Router works on its own copy.
  return table;
}

}  // namespace velk
