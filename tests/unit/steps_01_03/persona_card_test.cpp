/*
 * Checks that generate_persona_card builds its card from the fields of steps 01 to 03 and a focus
 * text, either locally or from a model's JSON answer. Each test edits a workshop from the
 * fixtures, passes it with an engine, then reads the card in `value` and its origin in
 * `aiPowered`. The engine from no_model() leads to the local card. A ScriptedChat hands out its
 * queued replies in order and records the requests, so a test can check both the prompt and the
 * fallback after a failed or misshapen answer.
 */
#include "server/flow/persona_card.h"

#include <gtest/gtest.h>

#include "tests/unit/steps_01_03/steps_01_03_fixtures.h"

namespace velk::testing {
namespace {

// The boards that hold lists of six notes. Together with the three plain texts 职位, 行业 and 区域 they
// make up the nine keys of a local card.
const std::vector<std::string> kBoards = {"用户描述", "目标和需求", "行为与偏好", "痛点和挑战", "动机", "影响因素"};

TEST(PersonaCard, LocalCardOfAFreshWorkshopUsesEveryDefault) {
  auto result = generate_persona_card(fresh_workshop(), "效率", no_model());
  const Json& card = result.value;
  EXPECT_FALSE(result.aiPowered);
  EXPECT_EQ(card["职位"], "典型用户");
  EXPECT_EQ(card["行业"], "工作坊研究场景");
  EXPECT_EQ(card["区域"], "调研现场");
  EXPECT_EQ(card["用户描述"], Json::array({"典型用户", "关注：高效完成关键任务", "侧重：效率", "依赖现场协作确认",
                                           "面临时间资源约束", "待补充访谈特征"}));
  EXPECT_EQ(card["目标和需求"][0], "高效完成关键任务");
  EXPECT_EQ(card["痛点和挑战"], Json::array({"关键信息分散", "突发变化判断紧", "沟通口径不一致", "缺少明确确认依据",
                                             "交接环节易遗漏", "临时调整影响交付"}));
  EXPECT_EQ(card["动机"][5], "改善日常体验");
  EXPECT_EQ(card["影响因素"][0], "可用资源与窗口");
  EXPECT_EQ(card["行为与偏好"][0], "先查看现状与记录");
  EXPECT_EQ(card.size(), 9u);
  for (const std::string& board : kBoards) EXPECT_EQ(card[board].size(), 6u) << board;
}

// One row of evidence: the three Json values replace the whole `fields` of their steps, so nothing
// from the template mixes in. The expected texts are the role and the first note of the three
// boards that quote the evidence.
struct EvidenceCase {
  const char* name;
  Json step01;
  Json step02;
  Json step03;
  const char* role;
  const char* first_description;
  const char* first_goal;
  const char* first_pain;
};

// A key that is present wins even when its value is useless. A step 03 user of "" hides 老人 from
// step 01, and a user of 5 gives the default 典型用户 instead of going back to step 01. Defaults
// therefore stand in for missing or non-text values, not for empty texts. The interviewee outranks
// the user for the role only; the description still starts with the user.
TEST(PersonaCard, DerivesItsValuesFromTheThreeSteps) {
  const std::vector<EvidenceCase> cases = {
      {"step 01 user when step 03 has none",
       {{"目标用户", "老人"}, {"遇到的问题", "排队久"}},
       Json::object(),
       Json::object(),
       "老人",
       "老人",
       "高效完成关键任务",
       "排队久"},
      {"step 03 user wins, even empty",
       {{"目标用户", "老人"}},
       Json::object(),
       {{"目标用户", ""}},
       "",
       "",
       "高效完成关键任务",
       "关键信息分散"},
      {"a non-text step 03 user gives the default",
       {{"目标用户", "老人"}},
       Json::object(),
       {{"目标用户", 5}},
       "典型用户",
       "典型用户",
       "高效完成关键任务",
       "关键信息分散"},
      {"the interviewee is the role, not the user",
       {{"目标用户", "老人"}},
       {{"访谈对象", "食堂阿姨"}},
       {{"核心需求", "少排队"}},
       "食堂阿姨",
       "老人",
       "少排队",
       "关键信息分散"},
      {"empty texts stay empty", {{"遇到的问题", ""}}, {{"访谈对象", ""}}, {{"核心需求", ""}}, "", "典型用户", "", ""},
  };
  for (const EvidenceCase& c : cases) {
    Json doc = fresh_workshop();
    doc["steps"][0]["fields"] = c.step01;
    doc["steps"][1]["fields"] = c.step02;
    doc["steps"][2]["fields"] = c.step03;
    const Json card = generate_persona_card(doc, "F", no_model()).value;
    EXPECT_EQ(card["职位"], c.role) << c.name;
    EXPECT_EQ(card["用户描述"][0], c.first_description) << c.name;
    EXPECT_EQ(card["目标和需求"][0], c.first_goal) << c.name;
    EXPECT_EQ(card["痛点和挑战"][0], c.first_pain) << c.name;
  }
}

TEST(PersonaCard, ToleratesStepsWithoutFields) {
  Json doc = fresh_workshop();
  doc["steps"][0]["fields"] = "不是对象";
  // Index 2 goes first: erasing 1 first would move step 03 down to index 1, and erase(2) would
  // then remove step 04.
  doc["steps"].erase(2);
  doc["steps"].erase(1);
  const Json card = generate_persona_card(doc, "", no_model()).value;
  EXPECT_EQ(card["职位"], "典型用户");
  // An empty focus gets no default, so the note keeps its label with nothing after it.
  EXPECT_EQ(card["用户描述"][2], "侧重：");
}

// The scripted error lets one test see both halves: the request is recorded, then the local card
// comes back. The fixture has no user or need in step 03, so the prompt takes the user from step
// 01 and already contains the default need.
TEST(PersonaCard, AsksTheModelWithTheEvidenceAndItsSchema) {
  Json doc = with_confirmed_guide();
  doc["steps"][1]["fields"]["一句原话"] = "忙起来顾不上";
  ScriptedChat chat;
  chat.then_error();
  auto result = generate_persona_card(doc, "高峰期", model_of(chat));
  EXPECT_FALSE(result.aiPowered);
  EXPECT_EQ(result.value["职位"], "食堂阿姨");
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& request = chat.requests()[0];
  EXPECT_EQ(request.user,
            "请根据以下调研证据生成用户画像卡 6 个便签板块（每板块 6 条，每条 4-12 字）及职位、行业、区域：\n"
            "- 画像侧重点：高峰期\n- 目标用户：社区老人\n- 核心需求：高效完成关键任务\n- 遇到的问题：看不清菜单\n"
            "- 访谈原话：忙起来顾不上");
  EXPECT_EQ(request.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_FLOAT_EQ(request.temperature, 0.35f);
  EXPECT_EQ(request.num_predict, 900);
  ASSERT_TRUE(request.format.has_value());
  const Json& schema = *request.format;
  EXPECT_EQ(schema["required"], Json::array({"职位", "行业", "区域", "用户描述", "目标和需求", "行为与偏好",
                                             "痛点和挑战", "动机", "影响因素"}));
  EXPECT_EQ(schema["properties"]["职位"], Json({{"type", "string"}}));
  EXPECT_EQ(schema["properties"]["动机"], Json({{"items", {{"type", "string"}}}, {"type", "array"}}));
  EXPECT_EQ(schema["additionalProperties"], false);
}

// Three entries under 用户描述 are enough, even if two are not texts, and missing boards, a numeric
// role or an extra key do not matter. Two entries, a plain text or an answer that is no object
// lead to the local card.
TEST(PersonaCard, ShapeCheckLooksOnlyAtTheDescriptions) {
  const Json passing = {{"用户描述", {"甲", 2, nullptr}}, {"职位", 7}, {"额外", "保留"}};
  const Json two_notes = {{"用户描述", {"甲", "乙"}}, {"职位", "x"}};
  const Json not_a_list = {{"用户描述", "甲乙丙"}};
  ScriptedChat chat;
  // The first reply serves the accepted call; the other three serve the loop below, in the order
  // of its names.
  chat.then_json(passing).then_json(two_notes).then_json(not_a_list).then_json(Json::array({1, 2, 3}));

  auto taken = generate_persona_card(fresh_workshop(), "F", model_of(chat));
  EXPECT_TRUE(taken.aiPowered);
  EXPECT_EQ(taken.value, passing);  // kept exactly as the model wrote it

  for (const char* name : {"two notes", "not a list", "not an object"}) {
    auto local = generate_persona_card(fresh_workshop(), "F", model_of(chat));
    EXPECT_FALSE(local.aiPowered) << name;
    EXPECT_EQ(local.value["行业"], "工作坊研究场景") << name;
  }
}

// The ideographic space U+3000 counts as blank too, so this name is treated as no model although a
// chat is supplied.
TEST(PersonaCard, BlankModelMakesNoRequest) {
  ScriptedChat chat;
  auto result = generate_persona_card(fresh_workshop(), "F", FlowEngine(&chat, " \u3000", 11434));
  EXPECT_FALSE(result.aiPowered);
  EXPECT_TRUE(chat.requests().empty());
}

}  // namespace
}  // namespace velk::testing
