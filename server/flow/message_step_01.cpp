// Step 01 messages: the group edits the topic candidates by hand, adds its own
// topic, and gets three candidates once the three core fields are filled.
#include <array>
#include <string>
#include <string_view>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_text.h"
#include "server/flow/generators_steps_01_02.h"
#include "server/flow/message_stages.h"

namespace velk {
namespace {

constexpr std::size_t kEditableCandidates = 3;
// "{}" is the candidate's digit.
constexpr std::array<std::string_view, 6> kEditPrefixes = {"修改命题 {}：", "修改命题 {}:",      "修改命题{}：",
                                                           "修改命题{}:",   "修改候选命题 {}：", "修改候选命题{}："};
constexpr std::array<std::string_view, 2> kOwnTopicPrefixes = {"自拟命题：", "自拟命题:"};
// The group's own topic takes the fourth place and keeps it.
constexpr std::size_t kOwnTopicPosition = 3;

constexpr const char* kCandidateEdited = "已更新候选命题 {}。请比较后点击下方按钮选定本轮命题。";
constexpr const char* kOwnTopicStored = "已更新候选命题。请点击下方按钮选定要确认的本轮命题。";
constexpr const char* kCandidatesWithReply =
    "{}\n\n✓ 三项核心信息已齐备，我已为你们生成 3 个不同研究角度的候选命题，请比较后点选一个作为本轮命题。";
constexpr const char* kCandidatesByModel =
    "本地模型已结合小组材料给出 3 个不同研究角度的候选命题。请比较后点选一个作为本轮命题。";
constexpr const char* kCandidatesLocal = "可以从三个角度研究。请比较后点选一个作为本轮命题。";

// The trimmed rest after `prefix`, or nothing when the message does not start
// with it or nothing but blanks follows.
std::optional<std::string> text_after(std::string_view message, std::string_view prefix) {
  if (!starts_with(message, prefix)) return std::nullopt;
  std::string rest = trim(message.substr(prefix.size()));
  if (rest.empty()) return std::nullopt;
  return rest;
}

struct CandidateEdit {
  std::size_t number;  // 1 to 3
  std::string text;
};

std::optional<CandidateEdit> candidate_edit_of(std::string_view message) {
  for (std::size_t number = 1; number <= kEditableCandidates; ++number) {
    const std::string digit = std::to_string(number);
    for (std::string_view prefix : kEditPrefixes) {
      if (auto text = text_after(message, fill_placeholders(prefix, {digit}))) return CandidateEdit{number, *text};
    }
  }
  return std::nullopt;
}

std::optional<std::string> own_topic_of(std::string_view message) {
  for (std::string_view prefix : kOwnTopicPrefixes) {
    if (auto text = text_after(message, prefix)) return text;
  }
  return std::nullopt;
}

Json* candidates_of(MessageTurn& turn) {
  Json* candidates = value_at(turn.doc, "/steps/0/candidates");
  return candidates != nullptr && candidates->is_array() ? candidates : nullptr;
}

}  // namespace

StageOutcome topic_edits_stage(MessageTurn& turn) {
  // An edit of a candidate that does not exist yet is no edit; the message may
  // still be the group's own topic or plain field text.
  if (auto edit = candidate_edit_of(turn.message)) {
    Json* candidates = candidates_of(turn);
    if (candidates != nullptr && candidates->size() >= edit->number) {
      (*candidates)[edit->number - 1] = edit->text;
      return end_turn_with_note(turn, fill_placeholders(kCandidateEdited, {std::to_string(edit->number)}), false);
    }
  }
  if (auto topic = own_topic_of(turn.message)) {
    if (Json* candidates = candidates_of(turn)) {
      if (candidates->size() <= kOwnTopicPosition) {
        candidates->push_back(*topic);
      } else {
        (*candidates)[kOwnTopicPosition] = *topic;
      }
      return end_turn_with_note(turn, kOwnTopicStored, false);
    }
  }
  return StageOutcome::go_on();
}

Outcome<std::string> topic_candidates_completion(MessageTurn& turn) {
  Json* step = turn.step();
  if (step == nullptr) return Outcome<std::string>::failure(step_not_found_error());
  const Json* fields = value_at(*step, "/fields");
  const Json fields_copy = fields != nullptr ? *fields : Json::object();
  GeneratorResult<TopicCandidates> generated = generate_topic_candidates(fields_copy, turn.engine);
  (*step)["candidates"] = Json(generated.value);
  if (generated.aiPowered) turn.ai_powered = true;
  if (!turn.extraction_reply.empty()) {
    return Outcome<std::string>::success(fill_placeholders(kCandidatesWithReply, {turn.extraction_reply}));
  }
  return Outcome<std::string>::success(generated.aiPowered ? kCandidatesByModel : kCandidatesLocal);
}

}  // namespace velk
