/*
 * Builds the grid from two fields of the document, first as a fixed local version and then,
 * through generate_card, as the model's answer when that passes the check. The document is only
 * read, so storing the result is left to the caller.
 */
#include "server/flow/feedback_grid.h"

#include <string>
#include <utility>

#include "server/base/json_read.h"
#include "server/flow/flow_text.h"

namespace velk {
namespace {

constexpr const char* kPositive = "现场记录：{}";
constexpr const char* kPositiveStandIn = "用户认可核心流程方向";
constexpr const char* kNegative = "待核对：部分状态或操作提示仍易混淆";
constexpr const char* kQuestion = "待追问：确认权限与边界条件是否清晰？";
constexpr const char* kNewIdea = "改进方向：{}";
constexpr const char* kNewIdeaStandIn = "备选：前置展示关键约束";

constexpr const char* FEEDBACK_GRID_PROMPT =
    "请将现场反馈整理进四格反馈表（严禁编造）：\n- 现场反馈：{}\n- 本轮改进：{}";
constexpr float kGridTemperature = 0.25f;
constexpr std::int32_t kGridTokens = 450;

}  // namespace

Json feedback_grid_schema() {
  return object_schema({{"positive", string_schema()},
                        {"negative", string_schema()},
                        {"question", string_schema()},
                        {"newIdea", string_schema()}});
}

GeneratorResult<Json> generate_feedback_grid(const Json& doc, const FlowEngine& engine) {
  // The index counts from zero, so /steps/5 is step 06.
  const std::string feedback = text_at(doc, "/steps/5/fields/现场反馈");
  const std::string improvement = text_at(doc, "/steps/5/fields/本轮改进");
  Json local{
      {"positive", fill_placeholders(kPositive, {feedback.empty() ? kPositiveStandIn : feedback})},
      {"negative", kNegative},
      {"question", kQuestion},
      {"newIdea", improvement.empty() ? std::string(kNewIdeaStandIn) : fill_placeholders(kNewIdea, {improvement})}};
  const ModelAsk ask{fill_placeholders(FEEDBACK_GRID_PROMPT, {feedback, improvement}), kGridTemperature, kGridTokens,
                     feedback_grid_schema()};
  // Only `positive` decides whether the answer counts as a grid; anything else falls back to the
  // local one.
  return generate_card<Json>(engine, std::move(local), ask, [](const Json& answer) -> std::optional<Json> {
    if (!answer.is_object()) return std::nullopt;
    auto positive = answer.find("positive");
    if (positive == answer.end() || !positive->is_string()) return std::nullopt;
    return answer;
  });
}

}  // namespace velk
