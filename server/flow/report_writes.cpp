#include "server/flow/report_writes.h"

#include "server/flow/report.h"

namespace velk {
namespace {

constexpr const char* STEPS_UNCONFIRMED_ERROR = "请先确认前六步。";
constexpr const char* FACT_ID_MISSING_ERROR = "缺少报告补充项编号";
// The system itself never writes these shapes; refusing keeps a hand-edited
// file as it is rather than overwriting what it holds.
constexpr const char* REPORT_NOT_OBJECT_ERROR = "工作坊的 report 不是对象，无法写入项目报告";
constexpr const char* FACTS_NOT_OBJECT_ERROR = "工作坊的 report.facts 不是对象，无法记录补充项";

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
FlowResult refuse_unwritable_report(const Json& doc) {
  if (!can_hold_object(doc, "report")) return FlowRefusal{500, REPORT_NOT_OBJECT_ERROR};
  return std::nullopt;
}

}  // namespace

FlowResult record_report_fact(Json& doc, std::string_view id, std::string value) {
  if (!six_steps_confirmed(doc)) return FlowRefusal{403, STEPS_UNCONFIRMED_ERROR};
  if (id.empty()) return FlowRefusal{400, FACT_ID_MISSING_ERROR};
  if (FlowResult refusal = refuse_unwritable_report(doc)) return refusal;
  Json& report = object_member(doc, "report");
  if (!can_hold_object(report, "facts")) return FlowRefusal{500, FACTS_NOT_OBJECT_ERROR};
  object_member(report, "facts")[std::string(id)] = std::move(value);
  return std::nullopt;
}

FlowOutcome<bool> write_generated_report(Json& doc, bool use_local_model, const FlowEngine& engine) {
  using Result = FlowOutcome<bool>;
  // Checked before the model is asked, so a damaged file does not cost a
  // model turn of up to three minutes.
  if (doc.is_object()) {
    if (FlowResult refusal = refuse_unwritable_report(doc)) return Result::refused(refusal->status, refusal->message);
  }
  Outcome<ProjectReport> generated = generate_project_report(doc, use_local_model, engine);
  if (!generated) return Result::refused(403, generated.error());

  Json& report = object_member(doc, "report");
  report["markdown"] = std::move(generated.value().markdown);
  report["confirmed"] = false;
  return Result::success(generated.value().ai_powered);
}

FlowResult edit_report(Json& doc, const std::optional<std::string>& markdown, std::optional<bool> confirmed) {
  if (!six_steps_confirmed(doc)) return FlowRefusal{403, STEPS_UNCONFIRMED_ERROR};
  if (FlowResult refusal = refuse_unwritable_report(doc)) return refusal;
  Json& report = object_member(doc, "report");
  if (markdown) report["markdown"] = *markdown;
  if (confirmed) report["confirmed"] = *confirmed;
  return std::nullopt;
}

}  // namespace velk
