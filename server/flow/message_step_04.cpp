// Step 04 messages: everything the group says is read by the phase of the
// ideas board, stored on the board or in a field, and answered locally; the
// model may replace the local answer with a short comment.
#include <string>
#include <string_view>
#include <utility>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_text.h"
#include "server/flow/ideas_board.h"
#include "server/flow/message_stages.h"
#include "server/flow/scamper_storyboard.h"

namespace velk {
namespace {

// Reads each message according to the board's phase and always ends or fails the turn. A sketch or
// a SCAMPER variant is appended to a list and the phase stays, so a group can add several; usage
// and test each fill a step field and move the phase on, usage to test and test to ready. The
// board is updated before the model is asked for a comment, so the model affects only the wording
// of the reply.
constexpr std::size_t kIdeasStep = 3;

// Each label is the prefix a group may type and the phase name given to the model. The last two
// are also the field names under which the text is stored.
constexpr const char* kLabelSketch = "速写点子";
constexpr const char* kLabelScamper = "改造点子";
constexpr const char* kLabelUsage = "使用过程";
constexpr const char* kLabelTest = "最想验证什么";

constexpr const char* kNotAnIdeaPhase = "请先在下方卡片中点击选择方案或投票操作。";
constexpr const char* kEmptyContent = "请输入具体内容。";
constexpr const char* kSketchNoted = "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。";
constexpr const char* kVariantNoted = "已记录「{}」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。";
constexpr const char* kUsageNoted = "已记录使用过程。请再提交一个「最想验证什么」，说明原型要验证的核心问题。";
constexpr const char* kTestNoted = "资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。";

constexpr const char* IDEA_COMMENT_PROMPT =
    "当前环节：第 04 步 创意发散（阶段：{}）。\n学生刚刚提交：「{}」\n系统状态提示：{}\n请用 2 "
    "句亲切、敏锐的中文回应并点评这个点子的亮点，同时自然衔接下一步操作。";
constexpr float kCommentTemperature = 0.35f;
constexpr std::int32_t kCommentTokens = 160;

// A null result marks a phase that takes no text, such as ready or a name not listed here;
// ideas_board_stage then points the group to the card's buttons.
const char* label_of(std::string_view phase) {
  if (phase == kIdeasPhaseSketch) return kLabelSketch;
  if (phase == kIdeasPhaseScamper) return kLabelScamper;
  if (phase == kIdeasPhaseUsage) return kLabelUsage;
  if (phase == kIdeasPhaseTest) return kLabelTest;
  return nullptr;
}

void write_phase(Json& step, const char* phase) {
  if (Json* ideas = ideas_for_writing(step)) (*ideas)["phase"] = phase;
}

// Adds only to a list that already exists. A missing or mistyped one is neither created nor
// replaced, and the element is dropped.
void append_to_board_list(Json& step, const char* key, Json element) {
  if (Json* list = value_at(step, std::string("/ideas/") + key); list != nullptr && list->is_array()) {
    list->push_back(std::move(element));
  }
}

// The colon must follow the label directly. An empty result is distinct from no match, so a label
// with nothing after it is not mistaken for plain text. The returned view points into `message`
// and is valid only as long as that text.
std::optional<std::string_view> strip_prefix(std::string_view message, std::string_view label, std::string_view colon) {
  if (!starts_with(message, label)) return std::nullopt;
  std::string_view rest = message.substr(label.size());
  if (!starts_with(rest, colon)) return std::nullopt;
  return rest.substr(colon.size());
}

std::optional<std::string_view> strip_label_prefix_ascii(std::string_view message, std::string_view label) {
  return strip_prefix(message, label, ":");
}

// What the group wrote after the label, or the whole message when it does not
// start with one.
std::string idea_content(std::string_view message, std::string_view label) {
  // Only the current phase's label is removed. In the sketch phase 速写点子：折叠伞 gives 折叠伞, while a
  // message starting with 使用过程： is kept whole.
  if (auto rest = strip_prefix(message, label, "：")) return trim(*rest);
  if (auto rest = strip_label_prefix_ascii(message, label)) return trim(*rest);
  return trim(message);
}

}  // namespace

StageOutcome ideas_board_stage(MessageTurn& turn) {
  Json* step = step_object(turn.doc, kIdeasStep);
  if (step == nullptr) return StageOutcome::fail(step_not_found_error());

  std::string phase = string_at(*step, "/ideas/phase").value_or(kIdeasPhaseStart);
  // The first message already counts as a sketch. The local copy must change along with the board,
  // because start has no label and would otherwise end the turn below.
  if (phase == kIdeasPhaseStart) {
    write_phase(*step, kIdeasPhaseSketch);
    phase = kIdeasPhaseSketch;
  }
  const char* label = label_of(phase);
  if (label == nullptr) return StageOutcome::end(StepMessageReply{kNotAnIdeaPhase, false, std::nullopt});

  const std::string content = idea_content(turn.message, label);
  // Reached with a bare label as well as with blanks, so neither adds an empty entry to the board.
  if (content.empty()) return StageOutcome::fail(kEmptyContent);

  std::string reply;
  if (phase == kIdeasPhaseSketch) {
    append_to_board_list(*step, "sketches", content);
    reply = kSketchNoted;
  } else if (phase == kIdeasPhaseScamper) {
    // The variant records the method selected at this moment, so choosing another dimension later
    // does not relabel it.
    const std::string method = string_at(*step, "/ideas/method").value_or(DEFAULT_SCAMPER_METHOD);
    append_to_board_list(*step, "variants", Json{{"detail", content}, {"method", method}});
    reply = fill_placeholders(kVariantNoted, {method});
  } else if (phase == kIdeasPhaseUsage) {
    set_step_field(*step, kLabelUsage, content);
    write_phase(*step, kIdeasPhaseTest);
    reply = kUsageNoted;
  } else {
    set_step_field(*step, kLabelTest, content);
    // This phase has no label, so further messages get the hint to use the card and no longer
    // change the stored texts.
    write_phase(*step, kIdeasPhaseReady);
    (*step)["canConfirm"] = true;
    reply = kTestNoted;
  }

  bool ai_powered = false;
  if (turn.engine.has_model()) {
    // The local reply goes into the prompt as the status hint, so the comment can lead to the same
    // next step. It also remains the answer if the call fails or returns only blanks.
    const ModelAsk ask{fill_placeholders(IDEA_COMMENT_PROMPT, {label, content, reply}), kCommentTemperature,
                       kCommentTokens, std::nullopt};
    if (auto comment = turn.engine.text_turn(ask)) {
      std::string trimmed = trim(comment.value());
      if (!trimmed.empty()) {
        reply = std::move(trimmed);
        ai_powered = true;
      }
    }
  }
  return end_turn_with_note(turn, std::move(reply), ai_powered);
}

}  // namespace velk
