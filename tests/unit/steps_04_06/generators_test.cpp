/*
 * Checks the generators behind steps 04 to 06: the SCAMPER question, the storyboard panels and the
 * feedback grid. They share one pattern: ask the model if there is one, accept its answer after a
 * light check of its shape, and otherwise return a fixed local value with `aiPowered` false. The
 * question is asked for in plain text, the other two with a JSON schema. Accepted JSON is not
 * cleaned up; the separate normalize_storyboard_panels does that for panels edited by hand.
 */
#include <gtest/gtest.h>

#include "server/flow/feedback_grid.h"
#include "server/flow/scamper_storyboard.h"
#include "tests/unit/steps_04_06/steps_04_06_fixtures.h"

namespace velk::testing {
namespace {

// Numbers the titles from 1, so the panel at index 8 is 格9.
Json panels_numbered(int count) {
  Json panels = Json::array();
  for (int i = 1; i <= count; ++i) panels.push_back(Json{{"title", "格" + std::to_string(i)}, {"desc", "说明"}});
  return panels;
}

// A hint is found only by the exact method text: "M · 调整" has its own, while "M·调整" without the
// spaces gets the general wording. The method is put before the colon unchanged, so an empty one
// leaves the colon at the start.
TEST(ScamperQuestion, LocalValueNamesTheMethodAndItsHint) {
  struct Case {
    const char* method;
    const char* local;
  };
  const std::vector<Case> cases = {
      {"S · 替换", "S · 替换：可以换掉哪一个人、工具或环节？"},
      {"C · 组合", "C · 组合：可以把哪两种做法合在一起？"},
      {"A · 借鉴", "A · 借鉴：其他场景有什么做法可借来试？"},
      {"M · 调整", "M · 调整：可以改变哪个环节的时长、形式或规模？"},
      {"P · 转作他用", "P · 转作他用：已有材料还可以怎么用？"},
      {"E · 去除", "E · 去除：去掉哪一步或限制，用户仍能完成任务？"},
      {"R · 反转或重排", "R · 反转或重排：交换角色或调整顺序会怎样？"},
      {"M·调整", "M·调整：可以从这个角度怎么改造当前点子？"},
      {"", "：可以从这个角度怎么改造当前点子？"},
  };
  for (const Case& c : cases) {
    auto result = generate_scamper_question("语音点餐", c.method, "HMW", no_model());
    EXPECT_EQ(result.value, c.local) << c.method;
    EXPECT_FALSE(result.aiPowered);
  }
}

// The reply is trimmed before it becomes the question. This method is not one of the known texts,
// so the general wording also appears as the hint inside the prompt. No format is set, because the
// answer is free text and not JSON.
TEST(ScamperQuestion, AsksTheModelInPlainTextAndTakesItsReply) {
  ScriptedChat chat;
  chat.then_text("  能否让食堂阿姨代替屏幕读出菜名？ ");
  auto result = generate_scamper_question("语音点餐", "R·反转", "我们如何帮助老人？", model_of(chat));
  EXPECT_EQ(result.value, "能否让食堂阿姨代替屏幕读出菜名？");
  EXPECT_TRUE(result.aiPowered);
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& asked = chat.requests()[0];
  EXPECT_EQ(asked.user,
            "本轮 HMW：我们如何帮助老人？\n当前改造起点点子：「语音点餐」\n所选 SCAMPER "
            "维度：R·反转（思路：可以从这个角度怎么改造当前点子？）\n"
            "请针对这个点子只提出 1 个具体、有启发性的追问（30-60 字）。");
  EXPECT_EQ(asked.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_FLOAT_EQ(asked.temperature, 0.5f);
  EXPECT_EQ(asked.num_predict, 160);
  EXPECT_FALSE(asked.format.has_value());
}

TEST(ScamperQuestion, FallsBackWithoutSeedOrUsableReply) {
  ScriptedChat chat;
  auto no_seed = generate_scamper_question("", "C · 组合", "HMW", model_of(chat));
  EXPECT_EQ(no_seed.value, "C · 组合：可以把哪两种做法合在一起？");
  EXPECT_FALSE(no_seed.aiPowered);
  EXPECT_TRUE(chat.requests().empty()) << "an empty seed asks nothing";

  // One reply for each turn of the loop: the first is nothing but whitespace and counts as no
  // answer, the second is a failure. Both end in the local question, but only after a request was
  // made, since the seed " " is not trimmed before the test for emptiness.
  chat.then_text(" \n ").then_error();
  for (int i = 0; i < 2; ++i) {
    auto result = generate_scamper_question(" ", "C · 组合", "HMW", model_of(chat));
    EXPECT_EQ(result.value, "C · 组合：可以把哪两种做法合在一起？");
    EXPECT_FALSE(result.aiPowered);
  }
  EXPECT_EQ(chat.requests().size(), 2u) << "a seed of blanks is not empty";
}

// The chat pointer is null and the model name is blank, so the local panels have to be returned
// without using the chat at all.
TEST(Storyboard, LocalNinePanelsWithoutAModel) {
  auto result = generate_storyboard_panels(workshop_at(4), FlowEngine(nullptr, " \u3000", 11434));
  EXPECT_FALSE(result.aiPowered);
  ASSERT_EQ(result.value.size(), 9u);
  EXPECT_EQ(result.value[0], (Json{{"title", "01 · 场景开启"}, {"desc", "日常任务即将开始"}}));
  EXPECT_EQ(result.value[4], (Json{{"title", "05 · 核对关键项"}, {"desc", "区分优先与可调项"}}));
  EXPECT_EQ(result.value[8], (Json{{"title", "09 · 完成并复盘"}, {"desc", "结果留痕便于验证"}}));
  EXPECT_EQ(result.value, local_storyboard_panels());
}

TEST(Storyboard, SchemaDescribesEachPanel) {
  const Json panel = {{"type", "object"},
                      {"required", {"title", "desc"}},
                      {"additionalProperties", false},
                      {"properties", {{"title", {{"type", "string"}}}, {"desc", {{"type", "string"}}}}}};
  const Json expected = {{"type", "object"},
                         {"required", Json::array({"panels"})},
                         {"additionalProperties", false},
                         {"properties", {{"panels", {{"type", "array"}, {"items", panel}}}}}};
  EXPECT_EQ(storyboard_schema(), expected);
}

// Only the list and its length are checked, not the entries. A panel without `desc`, with an
// untrimmed title, and even a bare text therefore survive among the first nine; the last three of
// the twelve are cut off.
TEST(Storyboard, ModelAnswerKeepsTheFirstNinePanelsAsWritten) {
  Json doc = workshop_at(4);
  doc["steps"][3]["fields"]["一句话点子"] = "语音点餐";
  doc["steps"][4]["fields"] = Json{{"原型用途", "验证老人能否独立点餐"}};
  Json twelve = panels_numbered(12);
  twelve[1] = Json{{"title", " 没有说明 "}, {"extra", 1}};
  twelve[2] = "一段文字";

  ScriptedChat chat;
  chat.then_json({{"panels", twelve}});
  auto result = generate_storyboard_panels(doc, model_of(chat));
  EXPECT_TRUE(result.aiPowered);
  EXPECT_EQ(result.value, Json(std::vector<Json>(twelve.begin(), twelve.begin() + 9)));
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& asked = chat.requests()[0];
  // The step has no 展示图说明, so its label closes the prompt with nothing after it.
  EXPECT_EQ(asked.user,
            "请为设计思维原型撰写九宫格故事板分镜（共 9 格，每格 title 不超 12 字、desc 不超 14 字）：\n"
            "- 场景：社区食堂\n- 入选点子：语音点餐\n- 原型用途：验证老人能否独立点餐\n- 展示图说明：");
  EXPECT_FLOAT_EQ(asked.temperature, 0.35f);
  EXPECT_EQ(asked.num_predict, 700);
  EXPECT_EQ(asked.format, storyboard_schema());
}

// Eight panels are one too few, and the answer is dropped as a whole instead of being padded with
// local ones. The other answers have a text in place of the list, an array at the top level, and
// the list under an unknown key.
TEST(Storyboard, AnswersOfTheWrongShapeGiveTheLocalPanels) {
  const std::vector<Json> answers = {Json{{"panels", panels_numbered(8)}}, Json{{"panels", "九格"}},
                                     Json::array({panels_numbered(9)}), Json{{"格子", panels_numbered(9)}}};
  for (const Json& answer : answers) {
    ScriptedChat chat;
    chat.then_json(answer);
    auto result = generate_storyboard_panels(workshop_at(4), model_of(chat));
    EXPECT_FALSE(result.aiPowered) << to_wire_text(answer);
    EXPECT_EQ(result.value, local_storyboard_panels());
  }
  ScriptedChat failing;
  failing.then_error();
  EXPECT_EQ(generate_storyboard_panels(workshop_at(4), model_of(failing)).value, local_storyboard_panels());
}

// Bad entries become empty panels and are not removed, so the panels after them keep their
// positions. Keys other than the two texts, such as `image`, are dropped, and trimming covers
// U+3000 as well. The maximum only cuts: twelve panels become nine, two stay two.
TEST(StoryboardNormalizing, KeepsTwoTrimmedTextsPerPanelUpToTheMaximum) {
  Json edited = panels_numbered(12);
  edited[0] = Json{{"title", "  进门\u3000"}, {"desc", "\n看到菜单 "}, {"image", "x"}};
  edited[1] = Json{{"title", 5}, {"desc", Json::array()}};
  edited[2] = "不是对象";
  edited[3] = nullptr;
  Json kept = normalize_storyboard_panels(edited, 9);
  ASSERT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept[0], (Json{{"title", "进门"}, {"desc", "看到菜单"}}));
  for (int i : {1, 2, 3}) EXPECT_EQ(kept[i], (Json{{"title", ""}, {"desc", ""}})) << i;
  EXPECT_EQ(kept[8], (Json{{"title", "格9"}, {"desc", "说明"}}));
  EXPECT_EQ(normalize_storyboard_panels(panels_numbered(2), 9).size(), 2u) << "never padded";
  EXPECT_EQ(normalize_storyboard_panels(Json::array(), 9), Json::array());
}

// The two inputs work independently: the feedback shapes only `positive` and the improvement only
// `newIdea`, including its prefix, which changes from 备选 to 改进方向. The other two texts are fixed.
// Feedback is quoted untrimmed, and the number 3 counts as no improvement.
TEST(FeedbackGrid, LocalGridFromTheFieldTest) {
  struct Case {
    Json fields;
    const char* positive;
    const char* new_idea;
  };
  const std::vector<Case> cases = {
      {Json::object(), "现场记录：用户认可核心流程方向", "备选：前置展示关键约束"},
      {Json{{"现场反馈", "老人说字太小"}}, "现场记录：老人说字太小", "备选：前置展示关键约束"},
      {Json{{"本轮改进", "放大字号"}}, "现场记录：用户认可核心流程方向", "改进方向：放大字号"},
      {Json{{"现场反馈", " 很好 "}, {"本轮改进", 3}}, "现场记录： 很好 ", "备选：前置展示关键约束"},
      {Json("不是对象"), "现场记录：用户认可核心流程方向", "备选：前置展示关键约束"},
  };
  for (const Case& c : cases) {
    Json doc = workshop_at(5);
    doc["steps"][5]["fields"] = c.fields;
    auto result = generate_feedback_grid(doc, no_model());
    EXPECT_FALSE(result.aiPowered);
    EXPECT_EQ(result.value, (Json{{"positive", c.positive},
                                  {"negative", "待核对：部分状态或操作提示仍易混淆"},
                                  {"question", "待追问：确认权限与边界条件是否清晰？"},
                                  {"newIdea", c.new_idea}}))
        << to_wire_text(c.fields);
  }
}

// A text under `positive` is all the check asks for, so the first answer passes with three schema
// keys missing and an unknown one added. The second fails because `positive` is a list, the third
// because the whole answer is a text.
TEST(FeedbackGrid, OnlyATextPositivePassesAndTheAnswerIsKeptWhole) {
  Json doc = workshop_at(5);
  doc["steps"].erase(5);  // no step 06 at all: both inputs are empty
  ScriptedChat chat;
  chat.then_json({{"positive", "认可"}, {"extra", {1, 2}}})
      .then_json({{"positive", Json::array({"认可"})}})
      .then_json("认可");
  auto passed = generate_feedback_grid(doc, model_of(chat));
  EXPECT_TRUE(passed.aiPowered);
  EXPECT_EQ(passed.value, (Json{{"positive", "认可"}, {"extra", {1, 2}}}));
  for (int i = 0; i < 2; ++i) {
    auto failed = generate_feedback_grid(doc, model_of(chat));
    EXPECT_FALSE(failed.aiPowered);
    EXPECT_EQ(failed.value["positive"], "现场记录：用户认可核心流程方向");
  }
  // The first of the three requests is examined. With no step to read from, both labels are sent
  // with nothing after them.
  const ChatRequest& asked = chat.requests()[0];
  EXPECT_EQ(asked.user, "请将现场反馈整理进四格反馈表（严禁编造）：\n- 现场反馈：\n- 本轮改进：");
  EXPECT_FLOAT_EQ(asked.temperature, 0.25f);
  EXPECT_EQ(asked.num_predict, 450);
  const Json text = {{"type", "string"}};
  EXPECT_EQ(asked.format,
            (Json{{"type", "object"},
                  {"required", {"positive", "negative", "question", "newIdea"}},
                  {"additionalProperties", false},
                  {"properties", {{"positive", text}, {"negative", text}, {"question", text}, {"newIdea", text}}}}));
}

}  // namespace
}  // namespace velk::testing
