/*
 * Covers the two ways of getting field values out of what a student said. parse_labeled_fields
 * works by fixed rules on names written in the text, while extract_fields_with_llm sends one
 * request, made of the prompt and the schema tested here, and filters the answer. Both deliver
 * names with values, which pairs_of makes comparable. In the model tests the answer must be queued
 * in ScriptedChat before the call, and the recorded request is examined afterwards.
 */
#include "server/flow/field_extraction.h"

#include <gtest/gtest.h>

#include "server/flow/step_rules.h"
#include "tests/support/scripted_chat.h"

namespace velk {
namespace {

using testing::ScriptedChat;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps order and repeated names, since both are part of what the tests expect.
Pairs pairs_of(const std::vector<LabeledField>& fields) {
  Pairs out;
  for (const auto& f : fields) out.emplace_back(f.name, f.value);
  return out;
}

// The order counts: the prompt lists the names in just this sequence.
const std::vector<std::string> kStep01Fields = {"目标用户", "具体场景", "遇到的问题"};

TEST(ParseLabeledFields, ReadsNameSeparatorValueSegments) {
  struct Case {
    const char* what;
    const char* text;
    Pairs expected;
  };
  // Text is cut into segments at line breaks, commas and semicolons, ASCII or full-width, but not
  // at 。. In "- 遇到的问题为找不到宿舍" the list mark is dropped, the name matches, 为 separates and 找不到宿舍 is
  // the value. A question straight after the name gives nothing, while one after a colon is kept.
  // Repeated names each give a pair, leaving the choice to the caller.
  const Case cases[] = {
      {"three separators, list marks",
       "目标用户：大一新生\n具体场景:开学报到\n- 遇到的问题为找不到宿舍",
       {{"目标用户", "大一新生"}, {"具体场景", "开学报到"}, {"遇到的问题", "找不到宿舍"}}},
      {"bullets and dashes", "--•• 目标用户是 老师", {{"目标用户", "老师"}}},
      {"commas and semicolons cut",
       "目标用户：学生，具体场景：食堂；遇到的问题：排队久",
       {{"目标用户", "学生"}, {"具体场景", "食堂"}, {"遇到的问题", "排队久"}}},
      {"ASCII comma and semicolon cut",
       "目标用户：学生,具体场景：食堂;x",
       {{"目标用户", "学生"}, {"具体场景", "食堂"}}},
      {"no separator takes the rest", "目标用户大一新生", {{"目标用户", "大一新生"}}},
      {"是什么 is a question, not a separator", "目标用户是什么？", {}},
      {"a question without separator moves on", "目标用户怎么找", {}},
      {"a separator keeps a question value", "目标用户：谁会来？", {{"目标用户", "谁会来？"}}},
      {"placeholder after a separator", "目标用户：待补", {}},
      {"end marks stripped, ASCII kept",
       "目标用户：新生。！\n具体场景：报到.",
       {{"目标用户", "新生"}, {"具体场景", "报到."}}},
      {"。 does not cut: first name takes the rest",
       "目标用户：新生。具体场景：报到",
       {{"目标用户", "新生。具体场景：报到"}}},
      {"name with nothing after it", "目标用户", {}},
      {"name with only a separator", "目标用户：", {}},
      {"later segments repeat a name", "目标用户：甲\n目标用户：乙", {{"目标用户", "甲"}, {"目标用户", "乙"}}},
      {"unknown names give nothing", "用户：学生", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pairs_of(parse_labeled_fields(c.text, kStep01Fields)), c.expected) << c.what;
}

TEST(ParseLabeledFields, AQuestionLetsALongerNameApplyAndAPlaceholderEndsTheSegment) {
  // The shorter name comes first on purpose: names are tried in the given order, and 目标 also
  // matches the start of 目标用户.
  const std::vector<std::string> names = {"目标", "目标用户"};
  EXPECT_EQ(pairs_of(parse_labeled_fields("目标如何定", names)), Pairs{}) << "a question and no further name";
  EXPECT_EQ(pairs_of(parse_labeled_fields("目标：待补", names)), Pairs{});
  // Had the search gone on to 目标, the rest "用户：待补" would have been taken as its value.
  EXPECT_EQ(pairs_of(parse_labeled_fields("目标用户：待补", {"目标用户", "目标"})), Pairs{})
      << "a placeholder ends the segment before a later name is tried";
  // "目标" sees "用户是谁？" as a question (ends in ？) and the search goes on
  // with "目标用户", whose separator "是" keeps the question as its value.
  EXPECT_EQ(pairs_of(parse_labeled_fields("目标用户是谁？", names)), (Pairs{{"目标用户", "谁？"}}));
}

TEST(FieldExtractionSchema, ListsNamesInTheGivenOrder) {
  const Json schema = field_extraction_schema({"具体场景", "目标用户"});
  // Comparing the wire text also pins the order of the keys and the lack of blanks, which
  // comparing Json values would not.
  EXPECT_EQ(to_wire_text(schema),
            "{\"additionalProperties\":false,\"properties\":{\"fields\":{\"additionalProperties\":false,"
            "\"properties\":{\"具体场景\":{\"type\":\"string\"},\"目标用户\":{\"type\":\"string\"}},"
            "\"required\":[\"具体场景\",\"目标用户\"],\"type\":\"object\"},\"reply\":{\"type\":\"string\"}},"
            "\"required\":[\"fields\",\"reply\"],\"type\":\"object\"}");
}

TEST(FieldExtractionPrompt, HasEightLinesWithTheExactPunctuation) {
  const std::string prompt =
      field_extraction_prompt("我们想帮新生", kStep01Fields, "第 01 步 · 理解与提出问题", Json{{"目标用户", "新生"}});
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits by hand so that empty lines survive, as lines[4] has to be one. The last piece has no
  // line break after it and is added after the loop.
  for (std::size_t at; (at = prompt.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(prompt.substr(start, at - start));
  }
  lines.push_back(prompt.substr(start));
  ASSERT_EQ(lines.size(), 8u) << prompt;
  EXPECT_EQ(lines[0], "当前环节：第 01 步 · 理解与提出问题。");
  EXPECT_EQ(lines[1], "已有收集字段：{\"目标用户\":\"新生\"}");
  EXPECT_EQ(lines[2], "本步所有目标字段：目标用户、具体场景、遇到的问题");
  EXPECT_EQ(lines[3], "学生刚刚说：「我们想帮新生」");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "请一次性完成两件事并以严格 JSON 返回：");
  EXPECT_EQ(lines[6].rfind("1. `fields`：", 0), 0u);
  EXPECT_NE(lines[6].find("同义表述如\u201c具体的场景\u201d\u201c遇到的困难\u201d等"), std::string::npos);
  EXPECT_NE(lines[6].find("的字段填 \"\"；不要把整句话原封不动塞进单个字段。"), std::string::npos);
  EXPECT_EQ(lines[7].rfind(
                "2. `reply`：以亲切专业的「现场引导师」口吻用 2\u20133 句自然中文回应学生\u2014\u2014先简短肯定", 0),
            0u);
  // Both sizes count bytes, so the cut falls exactly where the expected UTF-8 ending begins.
  EXPECT_EQ(lines[7].substr(lines[7].size() - std::string("下一步动作。").size()), "下一步动作。");
  // With nothing collected yet, the line shows an empty object and is not left out.
  EXPECT_NE(field_extraction_prompt("x", {"a"}, "t", Json::object()).find("\n已有收集字段：{}\n"), std::string::npos);
  EXPECT_NE(prompt.back(), '\n');
}

TEST(ExtractFieldsWithLlm, SendsOneJsonTurnAndKeepsOnlyGivenValues) {
  ScriptedChat chat;
  // One value of each kind: 大一新生 is kept once trimmed, 未提及 is a placeholder and 3 is no string, so
  // one pair of three remains.
  chat.then_json(
      {{"fields", {{"目标用户", "  大一新生 "}, {"具体场景", "未提及"}, {"遇到的问题", 3}}}, {"reply", " 明白了。 "}});
  // A port other than the 11434 used elsewhere shows that the request takes it from the engine.
  FlowEngine engine(&chat, "qwen3.5:4b", 11500);
  auto extraction = extract_fields_with_llm("目标用户是大一新生", kStep01Fields, "标题", Json::object(), engine);
  ASSERT_TRUE(extraction);
  EXPECT_EQ(pairs_of(extraction->fields), (Pairs{{"目标用户", "大一新生"}}));
  EXPECT_EQ(extraction->reply, "明白了。");
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& request = chat.requests()[0];
  EXPECT_EQ(request.port, 11500);
  EXPECT_EQ(request.model, "qwen3.5:4b");
  EXPECT_EQ(request.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_FLOAT_EQ(request.temperature, 0.2f);
  EXPECT_EQ(request.num_predict, 480);
  // ASSERT, because the optional is dereferenced next.
  ASSERT_TRUE(request.format);
  EXPECT_EQ(*request.format, field_extraction_schema(kStep01Fields));
}

TEST(ExtractFieldsWithLlm, AnswersByShapeOfTheReply) {
  struct Case {
    const char* what;
    Json answer;
    bool error;
    bool answered;
    std::size_t pairs;
  };
  // Any JSON counts as an answer, even one of the wrong shape, and then gives no fields and an
  // empty reply. Only a chat error gives no result, so a caller can tell the two apart. 不知道 passes
  // as a value here because the placeholder list for model answers differs from the label
  // parser's.
  const Case cases[] = {
      {"a JSON array is still an answer", Json::array({1, 2}), false, true, 0},
      {"fields not an object", Json{{"fields", "目标用户"}, {"reply", 1}}, false, true, 0},
      {"placeholders of the model list", Json{{"fields", {{"目标用户", "空"}, {"具体场景", "待补充"}}}}, false, true,
       0},
      {"a placeholder only the parser knows", Json{{"fields", {{"目标用户", "不知道"}}}}, false, true, 1},
      {"chat error", Json(), true, false, 0},
  };
  for (const Case& c : cases) {
    ScriptedChat chat;
    if (c.error)
      chat.then_error();
    else
      chat.then_json(c.answer);
    FlowEngine engine(&chat, "m", 11434);
    auto extraction = extract_fields_with_llm("x", kStep01Fields, "t", Json::object(), engine);
    // Stops at the first wrong row, as the checks below rely on whether there is a result.
    ASSERT_EQ(extraction.has_value(), c.answered) << c.what;
    if (extraction) {
      EXPECT_EQ(extraction->fields.size(), c.pairs) << c.what;
      EXPECT_EQ(extraction->reply, "") << c.what;
    }
  }
}

TEST(ExtractFieldsWithLlm, BlankModelAsksNothing) {
  ScriptedChat chat;
  // The name is a space and an ideographic space, so trimming ASCII blanks alone would take it for
  // a model. The labelled text is not parsed as a substitute either: the function just returns
  // nothing.
  FlowEngine engine(&chat, " \u3000", 11434);
  EXPECT_FALSE(extract_fields_with_llm("目标用户：新生", kStep01Fields, "t", Json::object(), engine));
  EXPECT_TRUE(chat.requests().empty());
}

}  // namespace
}  // namespace velk
