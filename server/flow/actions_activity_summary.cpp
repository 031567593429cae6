// summarize_activity: the end of a timed group discussion. A summary (by the
// model or a local template), empty fields filled from what was said, the
// step's first card where it becomes possible, an ActivityLog and a note.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/field_extraction.h"
#include "server/flow/flow_text.h"
#include "server/flow/generators_steps_01_02.h"
#include "server/flow/step_actions.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kDefaultActivityTitle = "小组限时讨论";
constexpr std::uint64_t kDefaultDurationSeconds = 300;
// Seven placeholders, filled by position in summarize: step title, activity title, minutes, focus,
// transcript, focus again, photo count. Moving one in the text means moving its argument too.
constexpr const char* kSummaryPrompt =
    "当前环节：{}（{}，限时约 {} "
    "分钟）。\n本步核心产物关注点：{}。\n以下是小组讨论的语音转录原文：\n「{}"
    "」\n\n请作为现场引导师输出一段简洁清晰的结构化总结（150-260 字，使用中文要点列表）：\n1. 提炼出 3-4 "
    "条小组讨论核心共识或关键发现（贴合本步关注点：{}）；\n2. 指出 1 条下一步可以直接填入本步卡片的建议内容；\n3. "
    "最后用一句话提醒小组成员把线下白板/便利贴拍照上传（当前已上传 {} "
    "张）。\n严格基于转录原文，不要编造原文中未提及的事实。";
constexpr float kSummaryTemperature = 0.35f;
constexpr std::int32_t kSummaryTokens = 512;
constexpr const char* kNoTranscriptSummary =
    "【{} 计时结束】本次计时未捕获到语音转录内容。你可以直接在下方输入框补充小组讨论要点，或重新开启录音。\n\n{}";
constexpr const char* kTranscriptSummary =
    "【{} 讨论自动总结】\n• 讨论记录要点：{}{}\n• "
    "本步聚焦建议：请对照「{}」核对以上要点，确认无误后即可生成并确认本步卡片。\n• {}";
constexpr const char* kPhotosReceivedLine = "已收到 {} 张线下白板/便利贴照片，欢迎继续补充或直接确认本步产物。";
constexpr const char* kPhotoReminderLine =
    "📸 "
    "提醒：别忘了拍下小组白板和便利贴上的讨论成果并点击上传，方便后续沉淀到项目报告中。";
constexpr const char* kFilledFieldsLine = "\n\n✓ 已自动从讨论中提取并回填字段：{}";
// The zero is part of the text and the number put after it is context.n + 1, so index 1 reads as
// step 02. This holds for one-digit step numbers.
constexpr const char* kExtractionTitle = "第 0{} 步小组讨论转录抽取";
constexpr const char* kTranscriptNote = "🎙 「{}」小组讨论录音转录：\n{}";
constexpr const char* kTimerOnlyNote = "⏱ 完成「{}」（计时结束）";
// Counted in characters, not bytes, since the transcript is mostly multi-byte Chinese text.
constexpr std::size_t kExcerptChars = 180;
constexpr const char* kEllipsis = "…";

// ai_powered is true only for text the model wrote; both local templates leave it false. The flag
// ends up in the activity log and in the note.
struct Summary {
  std::string text;
  bool ai_powered = false;
};

// Tries three sources in order: the model's answer, a template quoting the start of the
// transcript, and, when nothing was said, a template that only reports the end of the timer. It
// therefore has a text to give even when the model fails, and the model is not asked about an
// empty transcript.
Summary summarize(ActionContext& context, const std::string& transcript, const std::string& title,
                  std::uint64_t minutes, std::size_t photos, const std::string& photo_line) {
  const std::string focus = join_names(step_fields(context.n));
  if (!transcript.empty()) {
    const std::string minutes_text = std::to_string(minutes);
    const std::string photos_text = std::to_string(photos);
    ModelAsk ask{fill_placeholders(kSummaryPrompt,
                                   {step_title(context.n), title, minutes_text, focus, transcript, focus, photos_text}),
                 kSummaryTemperature, kSummaryTokens, std::nullopt};
    // A failed turn and an answer of nothing but whitespace are treated alike: both fall through
    // to the transcript template below.
    if (auto answer = context.engine.text_turn(ask)) {
      std::string text = trim(answer.value());
      if (!text.empty()) return {std::move(text), true};
    }
    // The ellipsis marks a real cut only. A transcript of 180 characters is quoted whole; one of
    // 181 loses its last character and gains the mark.
    const bool longer = char_count(transcript) > kExcerptChars;
    return {fill_placeholders(kTranscriptSummary, {title, first_chars(transcript, kExcerptChars),
                                                   longer ? kEllipsis : "", focus, photo_line}),
            false};
  }
  return {fill_placeholders(kNoTranscriptSummary, {title, photo_line}), false};
}

// Prefers the model's extraction and falls back to parsing labels in the transcript when there is
// no model, the extraction fails or it finds no field. The result is only a proposal:
// fill_empty_fields decides what is written.
std::vector<LabeledField> candidate_fields(ActionContext& context, const std::string& transcript) {
  const std::vector<std::string>& names = step_fields(context.n);
  if (context.engine.has_model()) {
    const Json* fields = value_at(context.doc, step_pointer(context.n) + "/fields");
    // A copy that is sure to be an object, so the extraction gets {} when the step has no usable
    // `fields`.
    const Json current = fields != nullptr && fields->is_object() ? *fields : Json::object();
    const std::string title = fill_placeholders(kExtractionTitle, {std::to_string(context.n + 1)});
    auto extraction = extract_fields_with_llm(transcript, names, title, current, context.engine);
    if (extraction && !extraction->fields.empty()) return std::move(extraction->fields);
  }
  return parse_labeled_fields(transcript, names);
}

// Fills only fields that hold no text at all; answers the names filled.
std::vector<std::string> fill_empty_fields(ActionContext& context, const std::vector<LabeledField>& candidates) {
  std::vector<std::string> filled;
  Json* step = context.step();
  if (step == nullptr) return filled;
  for (const LabeledField& candidate : candidates) {
    std::string value = trim(candidate.value);
    // What the group already wrote wins over what was heard. The test reads the step afresh for
    // each candidate, so if a name comes twice the first non-empty value is kept and the second is
    // skipped.
    if (!step_field_text(*step, candidate.name).empty() || value.empty()) continue;
    set_step_field(*step, candidate.name, std::move(value));
    // set_step_field leaves out a write into a missing `fields`.
    if (!step_field_text(*step, candidate.name).empty()) filled.push_back(candidate.name);
  }
  return filled;
}

// Acts on steps 01 and 02 only and does nothing for the others. The caller has already checked
// that the step exists, which is why context.step() is dereferenced here without a test.
void generate_first_card(ActionContext& context) {
  Json& doc = context.doc;
  if (context.n == STEP_02) {
    const Json* draft = value_at(doc, "/steps/1/guideDraft");
    const std::string topic = text_at(doc, "/steps/0/chosen");
    // A guide is drafted only when the step is not ready, holds no draft yet and a topic was
    // chosen in step 01. Without the first two tests, a second discussion would overwrite a guide
    // the group is already working with.
    if (is_true_at(doc, "/steps/1/ready") || (draft != nullptr && !draft->is_null()) || topic.empty()) return;
    auto guide = generate_interview_guide(topic, text_at(doc, "/steps/1/fields/访谈对象"),
                                          text_at(doc, "/steps/1/fields/想了解什么"),
                                          text_at(doc, "/steps/1/studentQuestion"), context.engine);
    Json& step = *context.step();
    step["guideDraft"] = guide.value.to_json();
    step["guideVersion"] = 1;
  } else if (context.n == STEP_01) {
    // Candidates already on offer stay as they are; replacing them is left to
    // regenerate_candidates.
    if (count_at(doc, "/steps/0/candidates") > 0) return;
    const Json* fields = value_at(doc, "/steps/0/fields");
    auto candidates = generate_topic_candidates(fields != nullptr ? *fields : Json::object(), context.engine);
    (*context.step())["candidates"] = candidates.value;
  }
}

}  // namespace

// Works in a fixed order: refuse early, summarize, fill fields, perhaps generate a card, then
// write the log and the note. The summary comes before the field filling because the names of the
// filled fields are added to its end, and the log and note both store that finished text.
ActionResult summarize_activity(ActionContext& context) {
  const std::string transcript = context.payload.trimmed_text("transcript");
  const std::uint64_t duration = context.payload.count("durationSeconds", kDefaultDurationSeconds);
  const std::string title = context.payload.trimmed_text_or("activityTitle", kDefaultActivityTitle);
  if (context.step() == nullptr) return missing_step_refusal();
  // Taken before anything is written, so a failure to make an id leaves the document unchanged.
  auto log_id = context.sources.new_id();
  if (!log_id) return refuse(500, log_id.error());

  const std::size_t photos = count_at(context.doc, step_pointer(context.n) + "/boardPhotos");
  // Whole minutes, rounded down but at least one: 300 seconds give 5, 119 give 1, and 20 give 1
  // instead of 0.
  const std::uint64_t minutes = std::max<std::uint64_t>(duration / 60, 1);
  const std::string photo_line =
      photos > 0 ? fill_placeholders(kPhotosReceivedLine, {std::to_string(photos)}) : std::string(kPhotoReminderLine);
  Summary summary = summarize(context, transcript, title, minutes, photos, photo_line);

  if (!transcript.empty()) {
    const std::vector<std::string> filled = fill_empty_fields(context, candidate_fields(context, transcript));
    const Json* step = context.step();
    const auto& names = step_fields(context.n);
    // Looks at all fields of the step, not just those filled now, so a discussion can also set off
    // the card when the group had typed everything beforehand.
    const bool complete = std::all_of(names.begin(), names.end(),
                                      [&](const std::string& name) { return !step_field_text(*step, name).empty(); });
    if (complete) generate_first_card(context);
    if (!filled.empty()) summary.text += fill_placeholders(kFilledFieldsLine, {join_names(filled)});
  }

  // Looked up again after the model calls and field writes above. An empty transcript is stored
  // too, which clears an earlier live transcript.
  Json& step = *context.step();
  step["liveTranscript"] = transcript;
  Json& logs = step["activityLogs"];
  // A missing key has just been created as null by the lookup above, and push_back needs a list.
  // Any other value that is not an array is replaced as well.
  if (!logs.is_array()) logs = Json::array();
  logs.push_back(Json{{"aiPowered", summary.ai_powered},
                      {"durationSeconds", duration},
                      {"id", log_id.value()},
                      {"summary", summary.text},
                      {"timestamp", context.sources.now()},
                      {"title", title},
                      {"transcript", transcript}});
  // The transcript goes into the note whole, unlike the excerpt in the template summary. Without
  // one, the note says only that the timer ran out.
  const std::string note = transcript.empty() ? fill_placeholders(kTimerOnlyNote, {title})
                                              : fill_placeholders(kTranscriptNote, {title, transcript});
  append_action_note(context, note, summary.text, summary.ai_powered);
  return action_done();
}

}  // namespace velk
