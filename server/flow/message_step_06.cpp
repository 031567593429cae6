// Step 06 messages: a report of test feedback marks the step ready, and a
// complete step gets its feedback grid (card 6-2).
#include <array>
#include <string>
#include <string_view>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/feedback_grid.h"
#include "server/flow/flow_text.h"
#include "server/flow/message_stages.h"

namespace velk {
namespace {

// Matching is by substring, so a word counts wherever it stands in the message: 「用户说按钮太小」 matches
// on 用户说.
constexpr std::array<std::string_view, 5> kFeedbackWords = {"反馈", "改进", "觉得", "测试者", "用户说"};

constexpr const char* kGridWithReply = "{}\n\n✓ 已汇总现场反馈并整理四格表与迭代记录卡，核对后请点击「确认本步成果」。";
constexpr const char* kGridDone =
    "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 步生成项目报告。";

bool speaks_of_feedback(std::string_view message) {
  for (std::string_view word : kFeedbackWords) {
    if (contains(message, word)) return true;
  }
  return false;
}

}  // namespace

StageOutcome feedback_keywords_stage(MessageTurn& turn) {
  Json* step = turn.step();
  if (step == nullptr) return StageOutcome::go_on();
  // Without a test goal, or once the step is ready, there is nothing to mark. This stage only sets
  // the flag and never clears it, and it lets the turn go on in every case.
  if (step_field_text(*step, "测试目标").empty() || is_true_at(*step, "/ready")) return StageOutcome::go_on();
  if (speaks_of_feedback(turn.message)) (*step)["ready"] = true;
  return StageOutcome::go_on();
}

Outcome<std::string> feedback_grid_completion(MessageTurn& turn) {
  Json* step = turn.step();
  if (step == nullptr) return Outcome<std::string>::failure(step_not_found_error());
  GeneratorResult<Json> grid = generate_feedback_grid(turn.doc, turn.engine);
  (*step)["feedbackGrid"] = std::move(grid.value);
  // Raises the flag but never lowers it, so a turn whose fields came from the model stays marked
  // even when the grid did not.
  if (grid.aiPowered) turn.ai_powered = true;
  const std::string& r = turn.extraction_reply;
  // The extraction's reply, when there is one, is placed ahead of the grid notice.
  return Outcome<std::string>::success(r.empty() ? std::string(kGridDone) : fill_placeholders(kGridWithReply, {r}));
}

}  // namespace velk
