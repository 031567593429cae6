/*
 * Three of the handlers change the report through a WorkshopChange: the flow writes into the
 * loaded document, and the handler either answers the flow's refusal without saving or saves and
 * answers. The Markdown download only reads, so it loads the workshop directly and opens no
 * change.
 */
#include "server/routes/report_routes.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/report.h"
#include "server/flow/report_writes.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/workshop_change.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* REPORT_NOT_GENERATED_ERROR = "尚未生成项目报告";

constexpr const char* MARKDOWN_CONTENT_TYPE = "text/markdown; charset=utf-8";
constexpr const char* MARKDOWN_DISPOSITION = "attachment; filename=\"project-report.md\"";
constexpr const char* NO_STORE = "no-store";

}  // namespace

Reply set_report_fact_handler(const AppState& state, const RouteInput& input) {
  const std::string id = trim(text_at(input.body, "/id"));
  // The placeholder stands in only when no string is found; an empty string that was sent goes on
  // to the flow as it is.
  std::string value = string_at(input.body, "/value").value_or(REPORT_FACT_PLACEHOLDER);
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  if (FlowResult refusal = record_report_fact(change.doc(), id, std::move(value))) return refusal_reply(*refusal);
  return change.save_and_answer(Json::object(), AfterSave::reply_only);
}

Reply generate_report_handler(const AppState& state, const RouteInput& input) {
  const Json* use_local_model_at = value_at(input.body, "/useLocalModel");
  // Only a JSON false turns the local model off: a missing field, a null or the string "false" all
  // count as true.
  const bool use_local_model =
      use_local_model_at == nullptr || !use_local_model_at->is_boolean() || use_local_model_at->get<bool>();
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  const FlowEngine engine = change.engine_for(input.body);
  FlowOutcome<bool> written = write_generated_report(change.doc(), use_local_model, engine);
  // This tests for a refusal, not for the bool inside: a report written with the value false is
  // still saved, and answers `aiPowered` false.
  if (!written) return refusal_reply(written.refusal());
  return change.save_and_answer(Json{{"aiPowered", written.value()}}, AfterSave::export_outputs);
}

Reply download_report_markdown_handler(const AppState& state, const RouteInput& input) {
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return workshop_not_found_reply();
  std::optional<std::string> markdown = string_at(*loaded, "/report/markdown");
  // Missing and blank Markdown answer alike, so a report of nothing but spaces gives a 404 instead
  // of an empty download.
  if (!markdown || is_blank(*markdown)) return json_error_response_static(404, REPORT_NOT_GENERATED_ERROR);

  Reply reply;
  reply.status = 200;
  reply.headers = {{"content-type", MARKDOWN_CONTENT_TYPE},
                   {"content-disposition", MARKDOWN_DISPOSITION},
                   {"cache-control", NO_STORE}};
  reply.body = std::move(*markdown);
  return reply;
}

Reply update_report_handler(const AppState& state, const RouteInput& input) {
  std::optional<std::string> markdown = string_at(input.body, "/markdown");
  // Stays unset unless the body holds a real boolean, so edit_report can tell a request that does
  // not mention confirmation from one that sends false; 1 or "true" count as not mentioned.
  std::optional<bool> confirmed;
  const Json* confirmed_at = value_at(input.body, "/confirmed");
  if (confirmed_at != nullptr && confirmed_at->is_boolean()) confirmed = confirmed_at->get<bool>();
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  if (FlowResult refusal = edit_report(change.doc(), markdown, confirmed)) return refusal_reply(*refusal);
  return change.save_and_answer(Json::object(), AfterSave::export_outputs_named);
}

}  // namespace velk
