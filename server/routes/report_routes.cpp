#include "server/routes/report_routes.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_engine.h"
#include "server/flow/report.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_saving.h"
#include "server/store/engine_config.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* STEPS_UNCONFIRMED_ERROR = "请先确认前六步。";
constexpr const char* FACT_ID_MISSING_ERROR = "缺少报告补充项编号";
constexpr const char* REPORT_NOT_GENERATED_ERROR = "尚未生成项目报告";
// The system itself never writes these shapes; refusing keeps a hand-edited
// file as it is rather than overwriting what it holds.
constexpr const char* REPORT_NOT_OBJECT_ERROR = "工作坊的 report 不是对象，无法写入项目报告";
constexpr const char* FACTS_NOT_OBJECT_ERROR = "工作坊的 report.facts 不是对象，无法记录补充项";

constexpr const char* MARKDOWN_CONTENT_TYPE = "text/markdown; charset=utf-8";
constexpr const char* MARKDOWN_DISPOSITION = "attachment; filename=\"project-report.md\"";
constexpr const char* NO_STORE = "no-store";

// A missing or null member can be created; any other non-object cannot.
bool can_hold_object(const Json& parent, const char* key) {
  auto member = parent.find(key);
  return member == parent.end() || member->is_null() || member->is_object();
}

Json& object_member(Json& parent, const char* key) {
  Json& member = parent[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Callers pass an object: the six-step rule, or an explicit check, comes first.
std::optional<Reply> refuse_unwritable_report(const Json& doc) {
  if (!can_hold_object(doc, "report")) return json_error_response_static(500, REPORT_NOT_OBJECT_ERROR);
  return std::nullopt;
}

}  // namespace

Reply set_report_fact_handler(const AppState& state, const RouteInput& input) {
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT);
  Json doc = std::move(*loaded);
  if (!six_steps_confirmed(doc)) return json_error_response_static(403, STEPS_UNCONFIRMED_ERROR);

  const std::string id = trim(text_at(input.body, "/id"));
  if (id.empty()) return json_error_response_static(400, FACT_ID_MISSING_ERROR);
  std::string value = string_at(input.body, "/value").value_or(REPORT_FACT_PLACEHOLDER);

  if (std::optional<Reply> refusal = refuse_unwritable_report(doc)) return *refusal;
  Json& report = object_member(doc, "report");
  if (!can_hold_object(report, "facts")) return json_error_response_static(500, FACTS_NOT_OBJECT_ERROR);
  object_member(report, "facts")[id] = std::move(value);
  return save_and_answer(state, doc, Json::object(), AfterSave::reply_only);
}

Reply generate_report_handler(const AppState& state, const RouteInput& input) {
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT);
  Json doc = std::move(*loaded);

  const Json* use_local_model_at = value_at(input.body, "/useLocalModel");
  const bool use_local_model = use_local_model_at == nullptr || !use_local_model_at->is_boolean() ||
                               use_local_model_at->get<bool>();
  const EngineChoice choice = resolve_engine_config(input.body, doc);
  // Checked before the model is asked, so a damaged file does not cost a
  // model turn of up to three minutes.
  if (doc.is_object()) {
    if (std::optional<Reply> refusal = refuse_unwritable_report(doc)) return *refusal;
  }

  Outcome<ProjectReport> generated =
      generate_project_report(doc, use_local_model, FlowEngine(state.chat.get(), choice.model, choice.port));
  if (!generated) return json_error_response(403, generated.error());

  Json& report = object_member(doc, "report");
  report["markdown"] = generated.value().markdown;
  report["confirmed"] = false;
  return save_and_answer(state, doc, Json{{"aiPowered", generated.value().ai_powered}}, AfterSave::export_outputs);
}

Reply download_report_markdown_handler(const AppState& state, const RouteInput& input) {
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT);
  std::optional<std::string> markdown = string_at(*loaded, "/report/markdown");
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
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id);
  if (!loaded) return json_error_response_static(404, WORKSHOP_NOT_FOUND_TEXT);
  Json doc = std::move(*loaded);
  if (!six_steps_confirmed(doc)) return json_error_response_static(403, STEPS_UNCONFIRMED_ERROR);
  if (std::optional<Reply> refusal = refuse_unwritable_report(doc)) return *refusal;

  Json& report = object_member(doc, "report");
  if (std::optional<std::string> markdown = string_at(input.body, "/markdown")) report["markdown"] = *markdown;
  const Json* confirmed = value_at(input.body, "/confirmed");
  if (confirmed != nullptr && confirmed->is_boolean()) report["confirmed"] = confirmed->get<bool>();

  return save_and_answer(state, doc, Json::object(), AfterSave::export_outputs_named);
}

}  // namespace velk
