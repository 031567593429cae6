// Step 02 messages: the group's own interview question, the two-column
// interview guide (drafted, edited by hand or revised by the model) and, once
// the guide is confirmed, the quote and situation of the discovery card (2-2).
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/card_generator.h"
#include "server/flow/flow_text.h"
#include "server/flow/generators_steps_01_02.h"
#include "server/flow/message_stages.h"

namespace velk {
namespace {

// Serves step 02 turns through three entry points that share the step's JSON.
// student_question_stage takes the group's own question while the step is not ready.
// interview_guide_stage then routes by state: a ready step goes to the quote and situation, an
// unready one with a draft goes to guide edits, and with neither the turn goes on to field filling
// and interview_guide_completion. That completion writes the draft and sets guideVersion to 1;
// each stored edit or revision afterwards raises the version by one.
constexpr const char* kMainColumn = "主要问题";
constexpr const char* kFollowupColumn = "扩展问题";

constexpr std::array<std::string_view, 2> kStudentQuestionPrefixes = {"学生拟题：", "学生拟题:"};
constexpr const char* kStudentQuestionStored = "已记录学生拟题，将随主要问题一起核对。";

struct ColumnPrefix {
  std::string_view prefix;
  const char* column;
};
// Both colon forms are listed because the full-width and the ASCII colon are different bytes and
// the prefix must match exactly. The column beside each prefix is also the JSON key that
// edit_column writes.
constexpr std::array<ColumnPrefix, 4> kColumnPrefixes = {{{"修改主要问题：", kMainColumn},
                                                          {"修改主要问题:", kMainColumn},
                                                          {"修改扩展问题：", kFollowupColumn},
                                                          {"修改扩展问题:", kFollowupColumn}}};
constexpr const char* kColumnEdited = "已更新{}（V{}）。请核对两栏问题，满意后点击「确认访谈提纲」。";
constexpr const char* kPointToColumn =
    "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。";

constexpr const char* GUIDE_REVISION_PROMPT =
    "当前是第 02 "
    "步访谈提纲修订。\n当前主要问题：\n{}\n\n当前扩展问题：\n{}\n\n学生刚刚提出修订意见：「{}"
    "」\n请根据学生意见智能修订「主要问题」或「扩展问题」（每行一条问题，未要求改动的一栏保持原样），并用 1-2 "
    "句友好中文回复说明改动点。";
constexpr float kRevisionTemperature = 0.25f;
constexpr std::int32_t kRevisionTokens = 600;
constexpr const char* kRevisedWithReply = "{}（已更新为 V{}，核对满意后可点击「确认访谈提纲」）";
constexpr const char* kRevised = "已按你的意见更新访谈提纲（V{}）。请核对两栏问题，满意后点击「确认访谈提纲」。";

constexpr const char* kDiscoveryTitle = "02 共情用户 · 人物发现卡";
constexpr const char* kQuoteField = "一句原话";
constexpr const char* kSituationField = "当时情境";
constexpr const char* kDiscoveryCompleteWithReply =
    "{}\n\n✓ 访谈原话与情境已齐备，右侧已生成人物发现卡（2-2），核对后请确认本步。";
constexpr const char* kDiscoveryComplete =
    "访谈原话与情境已齐备（还可上传现场照片）。右侧已生成人物发现卡（2-2），核对后请确认本步。";
constexpr const char* kDiscoveryAlreadyComplete = "访谈材料已齐，可核对右侧人物发现卡并确认本步。";
constexpr const char* kDiscoveryContinue = "请继续提交「{}：具体内容」。";

constexpr const char* kNoChosenTopic = "请先返回总览进入第 01 步，选择并确认本轮命题。";
constexpr const char* kGuideDraftedWithReply =
    "{}\n\n✓ 已为「{}」拟好两栏访谈提纲草稿，核对满意后点击「确认访谈提纲」。";
constexpr const char* kGuideDrafted = "已为「{}」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。";

// The property names are the same constants revise_by_model uses to read the answer and to write
// the draft, so schema, reader and stored columns have to change together.
Json guide_revision_schema() {
  return object_schema(
      {{kMainColumn, string_schema()}, {kFollowupColumn, string_schema()}, {"reply", string_schema()}});
}

// One more than `version`, as a JSON integer; the step past the largest signed
// value is still a whole number rather than a wrap to a negative version.
Json next_version(std::int64_t version) {
  // The cast comes before the addition, since adding to the largest signed value would overflow,
  // which is undefined. 9223372036854775807 thus becomes the unsigned 9223372036854775808, while 4
  // simply becomes 5.
  if (version == std::numeric_limits<std::int64_t>::max()) return Json(static_cast<std::uint64_t>(version) + 1);
  return Json(version + 1);
}

// A missing key, a value that is not a string and a blank string all give the empty string, so
// callers need one test for "the model offered nothing here".
std::string trimmed_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? trim(it->get_ref<const std::string&>()) : std::string();
}

std::string version_text(const Json& version) { return to_wire_text(version); }

// Only an object has columns to change; a hand-edited file holding anything
// else is refused by the turns that would write into it, rather than
// overwritten.
bool guide_takes_writes(const Json& guide) { return guide.is_object(); }

// Replaces one column with the group's text and leaves the other alone. The type check precedes
// both writes, so the version never moves without an edit.
StageOutcome edit_column(MessageTurn& turn, Json& step, Json& guide, const char* column, std::string text) {
  if (!guide_takes_writes(guide)) return StageOutcome::fail(step_not_found_error());
  guide[column] = std::move(text);
  auto version = integer_at(step, "/guideVersion");
  // A draft without an integer version counts as version 1, so its first edit makes it 2; a stored
  // 3 becomes 4.
  step["guideVersion"] = version ? next_version(*version) : Json(2);
  return end_turn_with_note(turn, fill_placeholders(kColumnEdited, {column, version_text(step["guideVersion"])}),
                            false);
}

// Sends both current columns and the message to the model, then writes back only the columns it
// filled. A failed call, an answer that is not an object or two empty columns leave the draft and
// its version untouched, and the group is told how to name a column instead.
StageOutcome revise_by_model(MessageTurn& turn, Json& step, Json& guide) {
  const std::string current_main = text_at(guide, std::string("/") + kMainColumn);
  const std::string current_followup = text_at(guide, std::string("/") + kFollowupColumn);
  const ModelAsk ask{fill_placeholders(GUIDE_REVISION_PROMPT, {current_main, current_followup, turn.message}),
                     kRevisionTemperature, kRevisionTokens, guide_revision_schema()};
  auto answer = turn.engine.json_turn(ask);
  if (!answer || !answer.value().is_object()) return end_turn_with_note(turn, kPointToColumn, false);
  const std::string revised_main = trimmed_member(answer.value(), kMainColumn);
  const std::string revised_followup = trimmed_member(answer.value(), kFollowupColumn);
  const std::string model_reply = trimmed_member(answer.value(), "reply");
  if (revised_main.empty() && revised_followup.empty()) return end_turn_with_note(turn, kPointToColumn, false);
  if (!guide_takes_writes(guide)) return StageOutcome::fail(step_not_found_error());
  // An empty column in the answer means "no change": if only 扩展问题 comes back with text, 主要问题 keeps
  // its old questions. At least one of the two writes happens, because the case of both being
  // empty has already returned.
  if (!revised_main.empty()) guide[kMainColumn] = revised_main;
  if (!revised_followup.empty()) guide[kFollowupColumn] = revised_followup;
  // Starts from 1 when no integer is stored, matching edit_column, and rises once even when both
  // columns changed.
  step["guideVersion"] = next_version(integer_at(step, "/guideVersion").value_or(1));
  const std::string version = version_text(step["guideVersion"]);
  std::string reply = model_reply.empty() ? fill_placeholders(kRevised, {version})
                                          : fill_placeholders(kRevisedWithReply, {model_reply, version});
  return end_turn_with_note(turn, std::move(reply), true);
}

// Explicit column prefixes are tried first, so editing by hand works without a model and stores
// the group's wording as typed, apart from trimming. Any other message is treated as a revision
// request, which needs the model.
StageOutcome guide_edits(MessageTurn& turn, Json& step) {
  Json& guide = step["guideDraft"];
  for (const ColumnPrefix& entry : kColumnPrefixes) {
    if (starts_with(turn.message, entry.prefix)) {
      return edit_column(turn, step, guide, entry.column,
                         trim(std::string_view(turn.message).substr(entry.prefix.size())));
    }
  }
  if (!turn.engine.has_model()) return end_turn_with_note(turn, kPointToColumn, false);
  return revise_by_model(turn, step, guide);
}

// Merges what the message supplies into the stored fields and only then checks for completeness.
// The two parts may therefore arrive in separate turns: with a quote stored earlier, a message
// giving just the situation completes the card.
StageOutcome discovery_stage(MessageTurn& turn, Json& step) {
  static const std::vector<std::string> targets = {kQuoteField, kSituationField};
  const Json* fields = value_at(step, "/fields");
  const Json current = fields != nullptr && fields->is_object() ? *fields : Json::object();
  FieldFinding finding = find_message_fields(turn, targets, kDiscoveryTitle, current);
  apply_fields(step, finding.pairs);
  // This refers into `finding`, so finding.reply must not be moved from while `r` is still read
  // below.
  const std::string& r = finding.reply;

  const bool has_quote = !step_field_text(step, kQuoteField).empty();
  const bool has_situation = !step_field_text(step, kSituationField).empty();
  std::string reply;
  if (has_quote && has_situation) {
    // New material withdraws an earlier confirmation, because the card now differs from what was
    // confirmed. A message that adds nothing leaves `confirmed` as it is and only keeps the step
    // confirmable.
    if (!finding.pairs.empty()) {
      step["confirmed"] = false;
      step["canConfirm"] = true;
      reply = r.empty() ? kDiscoveryComplete : fill_placeholders(kDiscoveryCompleteWithReply, {r});
    } else {
      step["canConfirm"] = true;
      reply = r.empty() ? kDiscoveryAlreadyComplete : r;
    }
  } else {
    // Asks for one field at a time, quote first: with neither stored it names 一句原话, with only the
    // quote stored it names 当时情境.
    reply = !r.empty() ? r : fill_placeholders(kDiscoveryContinue, {has_quote ? kSituationField : kQuoteField});
  }
  return end_turn_with_note(turn, std::move(reply), finding.ai_powered, has_quote && has_situation);
}

}  // namespace

StageOutcome student_question_stage(MessageTurn& turn) {
  // Once the step is ready, messages belong to the discovery card, so even one with this prefix
  // goes on to interview_guide_stage.
  if (is_true_at(turn.doc, "/steps/1/ready")) return StageOutcome::go_on();
  for (std::string_view prefix : kStudentQuestionPrefixes) {
    if (!starts_with(turn.message, prefix)) continue;
    std::string question = trim(std::string_view(turn.message).substr(prefix.size()));
    // A bare prefix stores nothing, so a question recorded earlier is not wiped.
    if (question.empty()) return StageOutcome::go_on();
    Json* step = turn.step();
    if (step == nullptr) return StageOutcome::fail(step_not_found_error());
    (*step)["studentQuestion"] = std::move(question);
    return end_turn_with_note(turn, kStudentQuestionStored, false);
  }
  return StageOutcome::go_on();
}

// Readiness is tested ahead of the draft, so a ready step collects discovery material even if its
// guideDraft is missing. A null guideDraft counts as no draft and lets the turn reach the
// completion that writes one.
StageOutcome interview_guide_stage(MessageTurn& turn) {
  Json* step = turn.step();
  const bool ready = is_true_at(turn.doc, "/steps/1/ready");
  const Json* guide = value_at(turn.doc, "/steps/1/guideDraft");
  const bool has_guide = guide != nullptr && !guide->is_null();
  if (!ready && !has_guide) return StageOutcome::go_on();
  if (step == nullptr) return StageOutcome::fail(step_not_found_error());
  if (ready) return discovery_stage(turn, *step);
  return guide_edits(turn, *step);
}

// The chosen topic is checked before the missing fields, so a group without one is sent back to
// step 01 whatever it has filled in. Both early replies are successes: the turn ends with
// guidance, not an error, and no draft is written.
Outcome<std::string> interview_guide_completion(MessageTurn& turn) {
  const std::string topic = text_at(turn.doc, "/steps/0/chosen");
  if (topic.empty()) return Outcome<std::string>::success(kNoChosenTopic);
  if (!turn.missing.empty()) return Outcome<std::string>::success(missing_fields_reply(turn));
  Json* step = turn.step();
  if (step == nullptr) return Outcome<std::string>::failure(step_not_found_error());
  const std::string interviewee = step_field_text(*step, "访谈对象");
  const std::string learn = step_field_text(*step, "想了解什么");
  const std::string question = text_at(*step, "/studentQuestion");
  GeneratorResult<InterviewGuide> generated =
      generate_interview_guide(topic, interviewee, learn, question, turn.engine);
  (*step)["guideDraft"] = generated.value.to_json();
  (*step)["guideVersion"] = 1;
  // Only ever raised here, never cleared, so a flag set earlier in the turn survives a locally
  // generated guide.
  if (generated.aiPowered) turn.ai_powered = true;
  if (!turn.extraction_reply.empty()) {
    return Outcome<std::string>::success(
        fill_placeholders(kGuideDraftedWithReply, {turn.extraction_reply, interviewee}));
  }
  return Outcome<std::string>::success(fill_placeholders(kGuideDrafted, {interviewee}));
}

}  // namespace velk
