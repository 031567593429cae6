#include "server/flow/generators_steps_01_02.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_chat.h"

namespace velk {
namespace {

using testing::ScriptedChat;
using Texts = std::vector<std::string>;

// The blanks around A are deliberate: they show up again in the local candidates and in the
// prompt, which proves that neither trims the fields.
const Json kFields = {{"目标用户", " A "}, {"具体场景", "B"}, {"遇到的问题", "C"}};
// Also the expected fallback whenever a model answer is rejected further down.
const Texts kLocalCandidates = {" A 在B时，如何应对「C」？", "在B中， A 需要哪些信息来判断如何处理「C」？",
                                "当「C」发生时， A 如何协调各方并决定先处理什么？"};

TEST(TopicCandidates, LocalTemplatesUseTheFieldsUntrimmed) {
  // A tab with an ideographic space is as blank as an empty name, so both rounds stay local.
  for (const char* model : {"", " \t\u3000"}) {
    ScriptedChat chat;
    auto result = generate_topic_candidates(kFields, FlowEngine(&chat, model, 11434));
    EXPECT_EQ(result.value, kLocalCandidates);
    EXPECT_FALSE(result.aiPowered);
    EXPECT_TRUE(chat.requests().empty()) << "a blank model asks nothing";
  }
  ScriptedChat chat;
  // Fields that cannot be read count as empty text, so the templates come out with gaps instead of
  // failing.
  auto empty = generate_topic_candidates(Json("not an object"), FlowEngine(&chat, "", 11434));
  EXPECT_EQ(empty.value, (Texts{"在时，如何应对「」？", "在中，需要哪些信息来判断如何处理「」？",
                                "当「」发生时，如何协调各方并决定先处理什么？"}));
}

TEST(TopicCandidates, ModelAnswerNeedsThreeUsableTexts) {
  struct Case {
    const char* what;
    Json answer;
    bool error;
    Texts expected;
    bool ai;
  };
  const Case cases[] = {
      {"mixed list", Json{{"candidates", {"  x ", "", 7, "二", "三", "四"}}}, false, {"x", "二", "三"}, true},
      {"two usable", Json{{"candidates", {"一", " ", "二"}}}, false, kLocalCandidates, false},
      {"not a list", Json{{"candidates", "一二三"}}, false, kLocalCandidates, false},
      {"not an object", Json::array({"一", "二", "三"}), false, kLocalCandidates, false},
      {"chat error", Json(), true, kLocalCandidates, false},
  };
  for (const Case& c : cases) {
    ScriptedChat chat;
    if (c.error)
      chat.then_error();
    else
      chat.then_json(c.answer);
    auto result = generate_topic_candidates(kFields, FlowEngine(&chat, "qwen", 1234));
    EXPECT_EQ(result.value, c.expected) << c.what;
    EXPECT_EQ(result.aiPowered, c.ai) << c.what;
    ASSERT_EQ(chat.requests().size(), 1u) << c.what;
  }
}

TEST(TopicCandidates, PromptAndSettings) {
  ScriptedChat chat;
  // Only the request is inspected here, so a failed answer is enough.
  chat.then_error();
  generate_topic_candidates(kFields, FlowEngine(&chat, "qwen", 1234));
  const ChatRequest& r = chat.requests().at(0);
  EXPECT_EQ(r.user,
            "请根据以下小组讨论材料，从三个不同的设计研究角度，生成 3 个简洁、可实地研究的设计思维候选命题（每个 18-40 "
            "字，以问号结尾）：\n- 目标用户： A \n- 具体场景：B\n- 遇到的问题：C");
  EXPECT_EQ(r.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_FLOAT_EQ(r.temperature, 0.4f);
  EXPECT_EQ(r.num_predict, 400);
  EXPECT_EQ(to_wire_text(*r.format),
            "{\"additionalProperties\":false,\"properties\":{\"candidates\":{\"items\":{\"type\":\"string\"},"
            "\"type\":\"array\"}},\"required\":[\"candidates\"],\"type\":\"object\"}");
}

const char* kLocalFollowups =
    "有哪些特殊情况会让你改变原来的做法？\n当时还有哪些人参与？如果信息不够，你会向谁确认？\n"
    "如果回看那次经历，你最希望提前知道什么信息？";

TEST(InterviewGuide, LocalGuideWithAndWithoutTheStudentsQuestion) {
  ScriptedChat chat;
  auto plain = generate_interview_guide("", "店员", "怎么排班", "", FlowEngine(&chat, "", 11434));
  EXPECT_EQ(
      plain.value.main_questions,
      "请回忆一次与「本轮命题」相关的实际经历，当时发生了什么？\n关于「怎么排班」，你当时依据什么做出判断并采取行动？\n"
      "整个过程中最让你犹豫或费力的环节是什么？");
  EXPECT_EQ(plain.value.followup_questions, kLocalFollowups);
  EXPECT_FALSE(plain.aiPowered);

  auto asked = generate_interview_guide("命题", "店员", "排班", "你几点上班？", FlowEngine(&chat, "", 11434));
  EXPECT_EQ(asked.value.main_questions.rfind("你几点上班？\n请回忆一次与「命题」相关的实际经历", 0), 0u);
  EXPECT_TRUE(chat.requests().empty());
  EXPECT_EQ(to_wire_text(asked.value.to_json()).rfind("{\"主要问题\":", 0), 0u);
}

TEST(InterviewGuide, ModelAnswerNeedsTwoQuestionsPerColumn) {
  struct Case {
    const char* what;
    Json answer;
    const char* question;
    bool ai;
    const char* main;
  };
  const Case cases[] = {
      {"two and two", Json{{"main_questions", {" 甲 ", "乙"}}, {"followup_questions", {"丙", 1, "丁"}}}, "", true,
       "甲\n乙"},
      {"students' question first, untrimmed",
       Json{{"main_questions", {"甲", "乙", "戊"}}, {"followup_questions", {"丙", "丁"}}}, " 问？", true,
       " 问？\n甲\n乙\n戊"},
      {"one follow-up", Json{{"main_questions", {"甲", "乙", "戊"}}, {"followup_questions", {"丙", "  "}}}, "", false,
       nullptr},
      {"missing column", Json{{"main_questions", {"甲", "乙"}}}, "", false, nullptr},
  };
  for (const Case& c : cases) {
    ScriptedChat chat;
    chat.then_json(c.answer);
    auto result = generate_interview_guide("命题", "店员", "排班", c.question, FlowEngine(&chat, "qwen", 11434));
    EXPECT_EQ(result.aiPowered, c.ai) << c.what;
    if (c.ai) {
      EXPECT_EQ(result.value.main_questions, c.main) << c.what;
      EXPECT_EQ(result.value.followup_questions, "丙\n丁") << c.what;
    } else {
      EXPECT_EQ(result.value.followup_questions, kLocalFollowups) << c.what;
    }
  }
}

TEST(InterviewGuide, PromptCarriesTheTopicAsGivenAndTheQuestionLineOnlyWhenAsked) {
  ScriptedChat chat;
  chat.then_error().then_error();
  FlowEngine engine(&chat, "qwen", 11434);
  generate_interview_guide("", "店员", "排班", "", engine);
  generate_interview_guide("命题", "店员", "排班", "问？", engine);
  EXPECT_EQ(
      chat.requests().at(0).user,
      "请为设计思维共情访谈拟定两栏访谈提纲：\n- 本轮命题：\n- 访谈对象：店员\n- 想了解什么：排班\n"
      "要求：main_questions 给出 3 条开放式主要问题，followup_questions 给出 3 条深入追问的扩展问题，均不带编号前缀。");
  EXPECT_NE(
      chat.requests().at(1).user.find("\n- 想了解什么：排班\n- 学生拟题（请保留并融入主要问题第一条）：问？\n要求："),
      std::string::npos);
  EXPECT_FLOAT_EQ(chat.requests().at(0).temperature, 0.35f);
  EXPECT_EQ(chat.requests().at(0).num_predict, 600);
  EXPECT_EQ(chat.requests().at(0).format->at("required"), Json::array({"main_questions", "followup_questions"}));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The frame as the text-turn generators use it (no schema).
TEST(CardGeneratorFrame, TextTurnsFallBackToTheLocalValue) {
  const AnswerReader<std::string> non_empty = [](const Json& answer) -> std::optional<std::string> {
    if (!answer.is_string() || answer.get<std::string>().empty()) return std::nullopt;
    return answer.get<std::string>();
  };
  const ModelAsk ask{"问题", 0.5f, 160, std::nullopt};
  struct Case {
    const char* what;
    const char* model;
    std::optional<std::string> answer;  // nothing: a chat error
    std::string value;
    bool ai;
    std::size_t requests;
  };
  const Case cases[] = {
      {"blank model", " ", std::string("模型"), "本地", false, 0},
      {"chat error", "m", std::nullopt, "本地", false, 1},
      {"answer fails the check", "m", std::string(""), "本地", false, 1},
      {"answer passes", "m", std::string("模型"), "模型", true, 1},
  };
  for (const Case& c : cases) {
    testing::ScriptedChat chat;
    if (c.answer)
      chat.then_text(*c.answer);
    else
      chat.then_error();
    auto result = generate_card<std::string>(FlowEngine(&chat, c.model, 11434), "本地", ask, non_empty);
    EXPECT_EQ(result.value, c.value) << c.what;
    EXPECT_EQ(result.aiPowered, c.ai) << c.what;
    ASSERT_EQ(chat.requests().size(), c.requests) << c.what;
    if (c.requests > 0) {
      EXPECT_FALSE(chat.requests()[0].format) << c.what;
    }
  }
  auto no_chat = generate_card<std::string>(FlowEngine(nullptr, "m", 11434), "本地", ask, non_empty);
  EXPECT_FALSE(no_chat.aiPowered);
}

}  // namespace
}  // namespace velk
