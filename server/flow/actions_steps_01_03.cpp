// The buttons of steps 01 to 03: choosing the topic, the interview guide, the
// interview transcript and the discovery card, the persona focus and the HMW.
#include <string>
#include <vector>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/card_generator.h"
#include "server/flow/flow_text.h"
#include "server/flow/generators_steps_01_02.h"
#include "server/flow/persona_card.h"
#include "server/flow/step_actions.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kNoCandidate = "候选命题不存在";
constexpr const char* kTopicChosenValue = "选用命题 {}";
constexpr const char* kTopicChosenReply = "已确认本轮命题，右侧已生成问题方向卡（1-1），并解锁第 02 步「共情用户」。";
constexpr const char* kRegeneratedValue = "重新生成候选命题";
constexpr const char* kRegeneratedByModel = "已由本地模型重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。";
constexpr const char* kRegeneratedLocally = "已根据当前信息重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。";

constexpr const char* kNoGuideDraft = "尚未生成访谈提纲草稿";
constexpr const char* kGuideConfirmedValue = "确认访谈提纲 V{}";
constexpr const char* kGuideConfirmedReply =
    "右侧已生成访谈提纲（2-1）。现在可以开启现场访谈录音并提交，再点选受访者引言并补充情境描述。";

constexpr const char* kEmptyTranscript = "访谈录音记录不能为空";
constexpr const char* INTERVIEW_QUOTES_PROMPT =
    "请从以下真实访谈记录中提炼 3 到 5 句最具代表性的受访者原话（严格忠实于原文，不要编造未说过的句子）：\n- "
    "本轮命题：{}\n- 受访对象：{}\n- 访谈记录：{}";
constexpr float kQuotesTemperature = 0.2f;
constexpr std::int32_t kQuotesTokens = 500;
constexpr std::size_t kMostQuotes = 5;
constexpr const char* kTranscriptValue = "提交访谈录音记录";
constexpr const char* kTranscriptReply =
    "已从访谈记录中提炼出 {} 条代表性受访者原话。请在下方点选最打动你的一句引言，再补充当时情境描述。";

constexpr const char* kEmptyQuote = "请选择一句有效的受访者引言";
constexpr const char* kQuoteValue = "选用受访者引言：「{}」";
constexpr const char* kQuoteReply = "已将该引言填入右侧人物发现卡（2-2）。请继续补充或核对「当时情境」与现场照片。";
constexpr const char* kDescriptionValue = "更新当时情境与行为描述";
constexpr const char* kDescriptionReply = "右侧人物发现卡（2-2）已实时更新！核对无误后可点击「确认本步成果」。";

constexpr const char* kPersonaValue = "确认画像侧重点 · {}";
constexpr const char* kPersonaReply = "已生成 A1 横版用户画像卡（3-1）。请继续核对字段并发送「HMW 原稿：……」。";
constexpr const char* kHmwValue = "选定本轮 HMW：{}";
constexpr const char* kHmwReply =
    "已定稿本轮 HMW：「{}」。右侧已同步 HMW 卡（3-2），核对无误后点击「确认本步成果」解锁第 04 步创意发散！";

constexpr const char* kTopicField = "本轮命题";
// Points at the field that kTopicField names. choose_topic writes through one and reads through
// the other, so the two must change together or a changed topic is no longer noticed.
constexpr const char* kTopicFieldPointer = "/fields/本轮命题";
constexpr const char* kQuoteField = "一句原话";
constexpr const char* kSituationField = "当时情境";
constexpr const char* kBehaviourField = "观察到的行为";

// The key must stay the same as the one quotes_by_model reads from the answer.
Json interview_quotes_schema() { return object_schema({{"quotes", string_list_schema()}}); }

// A field write into `fields` of the action's step; a `fields` of another
// type than an object is left alone, as every field write of the flow does.
void write_field(ActionContext& context, const char* name, std::string value) {
  if (Json* fields = fields_for_writing(context)) (*fields)[name] = std::move(value);
}

// Looks inside `fields`, where the quote and the situation are kept, not at the step's own keys.
bool holds_non_empty_text(const Json& step, const char* field) { return !step_field_text(step, field).empty(); }

// Starts at STEP_02 because the question is whether anything was built on the topic; step 01's own
// flag is tested separately by choose_topic.
bool later_step_confirmed(const Json& doc) {
  for (std::size_t n = STEP_02; n < STEP_COUNT; ++n) {
    if (is_true_at(doc, step_pointer(n) + "/confirmed")) return true;
  }
  return false;
}

// Answers an empty list when the turn fails, which the caller takes as the sign to use the
// transcript's own sentences. At most five quotes are kept, even if the model sends more.
std::vector<std::string> quotes_by_model(ActionContext& context, const std::string& transcript) {
  const std::string topic = text_at(context.doc, "/steps/0/chosen");
  const std::string interviewee = text_at(context.doc, "/steps/1/fields/访谈对象");
  const ModelAsk ask{fill_placeholders(INTERVIEW_QUOTES_PROMPT, {topic, interviewee, transcript}), kQuotesTemperature,
                     kQuotesTokens, interview_quotes_schema()};
  auto answer = context.engine.json_turn(ask);
  if (!answer) return {};
  return trimmed_texts_of(answer.value(), "quotes", kMostQuotes);
}

}  // namespace

// The index counts from zero and a missing one means the first candidate. Index 1 reads
// /candidates/1, while the note calls it number 2, as people count.
ActionResult choose_topic(ActionContext& context) {
  const std::uint64_t index = context.payload.count("index", 0);
  const std::string number = std::to_string(index);
  Json* found = context.step();
  // A missing step, an index past the end and a candidate that is not a string all end in the same
  // refusal, before anything is written.
  auto candidate = found != nullptr ? string_at(*found, "/candidates/" + number) : std::nullopt;
  if (!candidate) return refuse(400, kNoCandidate);
  Json& step = *found;
  // Must be read before `confirmed` is set to true further down, or each choice would look like a
  // change to a confirmed step.
  const bool was_confirmed = is_true_at(step, "/confirmed");
  // Rechoosing unconfirms step 01 but keeps the old topic in its field, so a
  // different choice after it is recognised by that text.
  const std::optional<std::string> kept_topic = string_at(step, kTopicFieldPointer);
  // Example: topic A was chosen, step 02 confirmed, then rechoose_topic cleared step 01. Choosing
  // A again keeps the later work; choosing B differs from the kept text and invalidates it. The
  // old text has to be read before write_field replaces it.
  const bool replaces_built_on_topic = kept_topic && *kept_topic != *candidate && later_step_confirmed(context.doc);
  step["chosen"] = *candidate;
  write_field(context, kTopicField, *candidate);
  step["ready"] = true;
  step["confirmed"] = true;
  step["needsReview"] = false;
  // A new topic undoes everything built on the old one.
  if (was_confirmed || replaces_built_on_topic) invalidate_later_steps(context.doc, STEP_01);
  append_action_note(context, fill_placeholders(kTopicChosenValue, {std::to_string(index + 1)}), kTopicChosenReply);
  return action_done();
}

// Takes back the choice and its flags but leaves the later steps alone, because the group may
// return to the same topic. Whether their work must be undone is decided in choose_topic.
ActionResult rechoose_topic(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["ready"] = false;
  (*step)["confirmed"] = false;
  (*step)["chosen"] = nullptr;
  return action_done();
}

// Replaces only the list on offer. The chosen topic and the step's flags stay as they were until
// choose_topic is called.
ActionResult regenerate_candidates(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const Json* fields = value_at(*step, "/fields");
  // A copy, so the generator does not depend on a pointer into the document. A step without
  // `fields` gives it an empty object.
  const Json fields_copy = fields != nullptr ? *fields : Json::object();
  GeneratorResult<TopicCandidates> generated = generate_topic_candidates(fields_copy, context.engine);
  (*context.step())["candidates"] = Json(generated.value);
  append_action_note(context, kRegeneratedValue, generated.aiPowered ? kRegeneratedByModel : kRegeneratedLocally,
                     generated.aiPowered);
  return action_done();
}

// Copies the draft's entries into the step's fields and marks the step ready. It does not set
// `confirmed`, which is left to confirm_step.
ActionResult confirm_guide(ActionContext& context) {
  Json* step = context.step();
  const Json* stored = step != nullptr ? value_at(*step, "/guideDraft") : nullptr;
  if (stored == nullptr || stored->is_null()) return refuse(400, kNoGuideDraft);
  const Json draft = *stored;
  auto fields = step->find("fields");
  if (draft.is_object() && fields != step->end() && fields->is_object()) {
    // Draft entries overwrite fields of the same name; fields the draft does not mention are kept.
    for (const auto& [key, value] : draft.items()) (*fields)[key] = value;
  }
  (*step)["ready"] = true;
  // Used only for the note. A guide without a stored version is shown as V1.
  const std::int64_t version = integer_at(*step, "/guideVersion").value_or(1);
  append_action_note(context, fill_placeholders(kGuideConfirmedValue, {std::to_string(version)}), kGuideConfirmedReply);
  return action_done();
}

// Keeps the transcript and offers quotes from it, which select_interview_quote later takes one of.
// Submitting again replaces both the transcript and the quotes.
ActionResult submit_interview_recording(ActionContext& context) {
  const std::string transcript = context.payload.trimmed_text("transcript");
  if (transcript.empty()) return refuse(400, kEmptyTranscript);
  if (context.step() == nullptr) return missing_step_refusal();
  std::vector<std::string> quotes;
  if (context.engine.has_model()) quotes = quotes_by_model(context, transcript);
  // The model's error, if any, is dropped: the transcript's own sentences
  // stand in for its quotes.
  const bool ai_powered = !quotes.empty();
  // Covers three cases at once: no model, a failed turn and a model that found no quotes. The
  // note's ai_powered flag is settled before this line, so local sentences are not credited to the
  // model.
  if (!ai_powered) quotes = extract_key_sentences(transcript);
  Json& step = *context.step();
  step["interviewTranscript"] = transcript;
  step["interviewQuotes"] = Json(quotes);
  append_action_note(context, kTranscriptValue, fill_placeholders(kTranscriptReply, {std::to_string(quotes.size())}),
                     ai_powered);
  return action_done();
}

// The quote comes as text, not as an index, and is not compared with the stored interviewQuotes,
// so a sentence the group has edited is accepted too.
ActionResult select_interview_quote(ActionContext& context) {
  const std::string quote = context.payload.trimmed_text("quote");
  if (quote.empty()) return refuse(400, kEmptyQuote);
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  // The quote is known to be non-empty here, so canConfirm below depends only on whether the
  // situation has been filled in.
  write_field(context, kQuoteField, quote);
  (*step)["canConfirm"] = holds_non_empty_text(*step, kSituationField);
  append_action_note(context, fill_placeholders(kQuoteValue, {quote}), kQuoteReply);
  return action_done();
}

ActionResult submit_discovery_description(ActionContext& context) {
  const std::string scene = context.payload.trimmed_text("scene");
  const std::string behaviour = context.payload.trimmed_text("behavior");
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  // An empty text leaves the field as it is, so the page can send the scene or the behaviour alone
  // without wiping the other.
  if (!scene.empty()) write_field(context, kSituationField, scene);
  if (!behaviour.empty()) write_field(context, kBehaviourField, behaviour);
  (*step)["canConfirm"] = holds_non_empty_text(*step, kQuoteField) && holds_non_empty_text(*step, kSituationField);
  append_action_note(context, kDescriptionValue, kDescriptionReply);
  return action_done();
}

// Stores the text as it comes, and a missing dataUrl stores an empty one. That removes the
// picture, after which upload_board_photo may fill the place again with the next board photo.
ActionResult upload_discovery_photo(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["discoveryPhoto"] = context.payload.text("dataUrl");
  return action_done();
}

ActionResult choose_persona_focus(ActionContext& context) {
  const std::string focus = context.payload.trimmed_text("focus");
  if (context.step() == nullptr) return missing_step_refusal();
  // The persona is generated before the focus is written to the step, so the generator gets the
  // new focus as an argument, not from the document.
  GeneratorResult<PersonaCard> generated = generate_persona_card(context.doc, focus, context.engine);
  Json& step = *context.step();
  step["personaChosen"] = focus;
  step["personaDetails"] = std::move(generated.value);
  append_action_note(context, fill_placeholders(kPersonaValue, {focus}), kPersonaReply, generated.aiPowered);
  return action_done();
}

// Saves the wording in every case, but opens the step for confirming only when a persona focus was
// chosen before. The saved hmwChoice is what the idea questions of step 04 are built from.
ActionResult choose_hmw(ActionContext& context) {
  const std::string text = context.payload.trimmed_text("text");
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["hmwChoice"] = text;
  const Json* persona = value_at(*step, "/personaChosen");
  // Without a focus or with an empty text the flags stay as they were; they are not set back to
  // false. Choosing the HMW first and the focus second therefore needs the HMW to be sent again.
  if (persona != nullptr && persona->is_string() && !text.empty()) {
    (*step)["ready"] = true;
    (*step)["canConfirm"] = true;
  }
  append_action_note(context, fill_placeholders(kHmwValue, {text}), fill_placeholders(kHmwReply, {text}));
  return action_done();
}

}  // namespace velk
