/*
 * Turns a student's message into name and value pairs along two independent paths. The model path
 * builds a prompt and a schema from the same list of names, makes one JSON turn and filters the
 * answer. The local path cuts the message into segments, strips list marks and matches each
 * segment against the names. Both drop empty values and placeholder words, and neither keeps state
 * between calls.
 */
#include "server/flow/field_extraction.h"

#include <algorithm>
#include <array>

#include "server/base/text.h"
#include "server/flow/card_generator.h"
#include "server/flow/flow_text.h"

namespace velk {
namespace {

constexpr float kExtractionTemperature = 0.2f;
constexpr std::int32_t kExtractionTokens = 480;

constexpr const char* kPromptTitleLine = "当前环节：{}。";
constexpr const char* kPromptCurrentLine = "已有收集字段：";
constexpr const char* kPromptNamesLine = "本步所有目标字段：";
constexpr const char* kPromptTextOpen = "学生刚刚说：「";
constexpr const char* kPromptTextClose = "」";
constexpr const char* kPromptTaskLine = "请一次性完成两件事并以严格 JSON 返回：";
constexpr const char* kPromptFieldsRule =
    "1. "
    "`fields`"
    "：智能理解学生发言（支持口语化、多字段合并在一句话、同义表述如“具体的场景”“遇到的困难”等），把学生本轮明确给出的字"
    "段值精炼提取出来；未提及或只是提问的字段填 \"\"；不要把整句话原封不动塞进单个字段。";
constexpr const char* kPromptReplyRule =
    "2. `reply`：以亲切专业的「现场引导师」口吻用 2–3 "
    "句自然中文回应学生——先简短肯定并复述你理解到的核心内容（若学生有提问则直接解答），再自然引导下一步缺失的字段或下一"
    "步动作。";

// The model's way of saying "not given"; the local parser has its own list.
constexpr std::array<std::string_view, 7> kModelPlaceholders = {"无", "空", "未知", "待补", "暂无", "未提及", "待补充"};
// Compared with the whole value, like the model's list, but the entries differ: "未知" is dropped
// from a model answer and kept by the parser.
constexpr std::array<std::string_view, 6> kParserPlaceholders = {"无", "待补", "暂无", "不知道", "待补充", "未提供"};

// Segments end at these; "。", "、" and ":" deliberately do not cut.
constexpr std::array<std::string_view, 5> kSegmentEnds = {"\n", ",", ";", "，", "；"};
constexpr std::array<std::string_view, 3> kSeparators = {"：", ":", "为"};
// Kept out of kSeparators because it counts only when the text does not go on as "是什么".
constexpr std::string_view kIsSeparator = "是";
constexpr std::string_view kWhatIs = "是什么";
constexpr std::array<std::string_view, 7> kQuestionStarts = {"吗", "呢", "？", "?", "怎么", "如何", "是什么"};
constexpr std::array<std::string_view, 2> kQuestionEnds = {"？", "?"};
constexpr std::array<std::string_view, 2> kValueEndMarks = {"！", "。"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Cuts at the earliest end mark each round, so "a；b，c" gives a, b and c whatever the order of the
// list. Empty text gives one empty segment. The views point into `text`, which has to outlive
// them.
std::vector<std::string_view> segments_of(std::string_view text) {
  std::vector<std::string_view> segments;
  while (true) {
    std::size_t cut = std::string_view::npos;
    std::size_t cut_len = 0;
    for (std::string_view end : kSegmentEnds) {
      std::size_t at = text.find(end);
      // npos is the largest value, so a mark that is not found never wins.
      if (at < cut) {
        cut = at;
        cut_len = end.size();
      }
    }
    if (cut == std::string_view::npos) {
      segments.push_back(text);
      return segments;
    }
    segments.push_back(text.substr(0, cut));
    text.remove_prefix(cut + cut_len);
  }
}

// Dashes go first, then bullets, with no trimming in between: "--• x" becomes "x", but "- - x"
// becomes "- x".
std::string strip_list_marks(std::string_view segment) {
  std::string s = trim(segment);
  std::string_view view = s;
  while (starts_with(view, "-")) view.remove_prefix(1);
  while (starts_with(view, "•")) view.remove_prefix(std::string_view("•").size());
  return trim(view);
}

// Repeats until a full pass removes nothing, since the marks may be mixed: "老师！。" loses "。" in the
// first pass and "！" in the second. Each mark is several bytes long, so its own size is cut off,
// not one character.
std::string value_without_end_marks(std::string_view rest) {
  std::string value = trim(rest);
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (std::string_view mark : kValueEndMarks) {
      if (value.ends_with(mark)) {
        value.resize(value.size() - mark.size());
        stripped = true;
      }
    }
  }
  return trim(value);
}

// Used only for values without a separator, where text after a field name may be a question about
// the field instead of its content.
bool reads_as_question(std::string_view value) {
  return std::any_of(kQuestionStarts.begin(), kQuestionStarts.end(),
                     [&](std::string_view start) { return starts_with(value, start); }) ||
         std::any_of(kQuestionEnds.begin(), kQuestionEnds.end(),
                     [&](std::string_view end) { return value.ends_with(end); });
}

// At most one pair per segment: the first name that yields a value (or a
// refusal of one) ends the work on it.
std::optional<LabeledField> pair_of_segment(std::string_view s, const std::vector<std::string>& names) {
  // The order of `names` matters when one name begins with another, because the first one that
  // yields a value is taken.
  for (const std::string& name : names) {
    if (!starts_with(s, name)) continue;
    std::string rest = trim(s.substr(name.size()));
    std::string_view view = rest;
    bool separated = false;
    // At most one separator is removed, so "目标用户：为老人服务的人" keeps "为老人服务的人".
    for (std::string_view separator : kSeparators) {
      if (starts_with(view, separator)) {
        view.remove_prefix(separator.size());
        separated = true;
        break;
      }
    }
    // "目标用户是老师" yields "老师". "目标用户是什么" stays unseparated, so its value "是什么" is then recognised as
    // a question.
    if (!separated && starts_with(view, kIsSeparator) && !starts_with(view, kWhatIs)) {
      view.remove_prefix(kIsSeparator.size());
      separated = true;
    }
    std::string value = value_without_end_marks(view);
    // Without a separator the rest is still accepted, so "目标用户老师" yields "老师". A bare name ends
    // the segment, while a question moves on to the next name. After a separator no question test
    // is made, and "目标用户：谁？" keeps "谁？".
    if (!separated) {
      if (value.empty()) return std::nullopt;
      if (reads_as_question(value)) continue;
    }
    if (value.empty() || is_one_of(value, kParserPlaceholders)) return std::nullopt;
    return LabeledField{name, std::move(value)};
  }
  return std::nullopt;
}

}  // namespace

// Every name is required, so the model must answer for each one. The prompt tells it to write an
// empty text for a field not given, which extract_fields_with_llm then skips.
Json field_extraction_schema(const std::vector<std::string>& names) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const std::string& name : names) {
    properties[name] = string_schema();
    required.push_back(name);
  }
  Json fields{{"additionalProperties", false},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"type", "object"}};
  return object_schema({{"fields", std::move(fields)}, {"reply", string_schema()}});
}

std::string field_extraction_prompt(std::string_view text, const std::vector<std::string>& names,
                                    std::string_view title, const Json& current_fields) {
  // Only the title goes through a placeholder. The student's text and the current fields are
  // appended, so a "{}" inside them is left alone.
  std::string prompt = fill_placeholders(kPromptTitleLine, {title});
  prompt += "\n";
  prompt += kPromptCurrentLine;
  prompt += to_wire_text(current_fields);
  prompt += "\n";
  prompt += kPromptNamesLine;
  prompt += join_names(names);
  prompt += "\n";
  prompt += kPromptTextOpen;
  prompt += text;
  prompt += kPromptTextClose;
  prompt += "\n\n";
  prompt += kPromptTaskLine;
  prompt += "\n";
  prompt += kPromptFieldsRule;
  prompt += "\n";
  prompt += kPromptReplyRule;
  return prompt;
}

std::optional<FieldExtraction> extract_fields_with_llm(std::string_view text, const std::vector<std::string>& names,
                                                       std::string_view title, const Json& current_fields,
                                                       const FlowEngine& engine) {
  if (!engine.has_model()) return std::nullopt;
  ModelAsk ask{field_extraction_prompt(text, names, title, current_fields), kExtractionTemperature, kExtractionTokens,
               field_extraction_schema(names)};
  auto answer = engine.json_turn(ask);
  if (!answer) return std::nullopt;
  const Json& a = answer.value();
  FieldExtraction extraction;
  // An answer of the wrong shape is still an answer: the caller gets an empty extraction, not the
  // nothing that signals a failed turn.
  if (!a.is_object()) return extraction;
  auto fields = a.find("fields");
  if (fields != a.end() && fields->is_object()) {
    // Walking the names instead of the answer's members fixes the order of the pairs and ignores
    // keys that were not asked for.
    for (const std::string& name : names) {
      auto member = fields->find(name);
      if (member == fields->end() || !member->is_string()) continue;
      std::string value = trim(member->get<std::string>());
      // The match is on the whole text: "无" is dropped, "无法登录" is kept.
      if (value.empty() || is_one_of(value, kModelPlaceholders)) continue;
      extraction.fields.push_back({name, std::move(value)});
    }
  }
  auto reply = a.find("reply");
  if (reply != a.end() && reply->is_string()) extraction.reply = trim(reply->get<std::string>());
  return extraction;
}

std::vector<LabeledField> parse_labeled_fields(std::string_view text, const std::vector<std::string>& names) {
  std::vector<LabeledField> pairs;
  for (std::string_view segment : segments_of(text)) {
    // pair_of_segment works on a view of this string, so it has to live until the pair, which
    // holds its own copies, is made.
    const std::string s = strip_list_marks(segment);
    if (auto pair = pair_of_segment(s, names)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

}  // namespace velk
