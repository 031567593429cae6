#pragma once
// The project report, the seventh step of a workshop: the supplementary facts,
// the evidence handed to the language model, and the six-chapter Markdown
// report written either by the model or from the fixed local template.
#include <string>
#include <string_view>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/flow/flow_engine.h"

namespace velk {

inline constexpr const char* REPORT_FACT_PLACEHOLDER = "待补";
inline constexpr const char* REPORT_DEFAULT_TITLE = "设计思维工作坊";
inline constexpr const char* REPORT_STEPS_UNCONFIRMED_ERROR = "请先完成并确认前六步，再生成项目报告。";

// The report opens only once each of the first six steps is confirmed.
bool six_steps_confirmed(const Json& doc);

// The text stored under `id` in `report.facts`, unchanged (also when empty);
// "待补" when the id is missing or holds something other than a text.
std::string report_fact_or_placeholder(const Json& doc, std::string_view id);

// The 27-key object the language model writes the report from.
Json build_report_evidence(const Json& doc);

// The instruction line, a line feed, then the evidence in the two-space file form.
std::string build_report_prompt(const Json& evidence);

// A model reply counts as a report only when it holds the first and the last
// chapter headings; anything else is replaced by the local report.
bool report_reply_accepted(std::string_view reply);

// REPORT_TEMPLATE filled from the confirmed steps and the facts.
std::string local_project_report(const Json& doc);

struct ProjectReport {
  std::string markdown;
  bool ai_powered = false;
};

// Fails only with REPORT_STEPS_UNCONFIRMED_ERROR; a model that fails or
// answers off-shape falls back to the local report.
Outcome<ProjectReport> generate_project_report(const Json& doc, bool use_local_model, const FlowEngine& engine);

}  // namespace velk
