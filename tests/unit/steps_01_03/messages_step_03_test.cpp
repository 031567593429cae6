/*
 * Sends messages to the step at index 2 and checks when one is taken as the group's own HMW
 * question and how three rewrites of it are made. An accepted question is stored in hmwOriginal,
 * clears hmwChoice and fills hmwRewrites from the model or, if that yields too little, from local
 * sentences. Other messages go on to field filling and leave these values alone. The shared
 * fixture supplies the persona focus that the rewriting depends on.
 */
#include <gtest/gtest.h>

#include "server/flow/step_message.h"
#include "tests/unit/steps_01_03/steps_01_03_fixtures.h"

namespace velk::testing {
namespace {

// The reply tells who wrote the rewrites, not whether a model was asked: a failed or unusable
// answer also gets the local one.
constexpr const char* kLocalReply = "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。";
constexpr const char* kModelReply =
    "本地模型已基于你的 HMW 原稿生成 3 个不同侧重的改写候选。请对比原稿与改写版本，点选定稿本轮 HMW。";

// Sets what a rewrite needs, plus an old hmwChoice, so that a test can see whether the turn
// cleared it.
Json with_persona(Json persona = "效率") {
  Json doc = at_step_03();
  doc["steps"][2]["personaChosen"] = std::move(persona);
  doc["steps"][2]["fields"]["核心阻碍"] = "看不清菜单";
  doc["steps"][2]["fields"]["期望结果"] = "顺利点餐";
  doc["steps"][2]["hmwChoice"] = "旧的选择";
  return doc;
}

// Sentences built from user, scene, obstacle and desired result. The group's own wording is not
// used, so every accepted message gives the same three.
const Json kLocalRewrites = Json::array({"我们如何帮助社区老人在社区食堂中克服看不清菜单，从而顺利点餐？",
                                         "在社区食堂中，我们如何让社区老人更容易顺利点餐？",
                                         "面对看不清菜单，我们如何支持社区老人在社区食堂中顺利点餐？"});

// There are two ways in. A prefix, with or without the space and with either colon, is cut off and
// the rest trimmed. Otherwise 怎么, 如何, 怎样 or the letters hmw in any case make the whole message the
// question, which is why the lower-case "hmw 原稿：" stays in the stored text. A prefix with only
// blanks after it yields nothing, although it contains HMW.
TEST(HmwOriginal, DetectsTheGroupsOwnQuestion) {
  struct Case {
    const char* message;
    const char* original;  // nullptr: no 原稿, the turn goes on to field filling
  };
  const std::vector<Case> cases = {
      {"HMW 原稿：我们能否帮老人", "我们能否帮老人"},
      {"HMW 原稿:帮老人", "帮老人"},
      {"HMW原稿：  帮老人 ", "帮老人"},
      {"HMW原稿:帮老人", "帮老人"},
      {"HMW 原稿：\u3000", nullptr},
      {"确认", nullptr},
      {"生成", nullptr},
      {"确认生成产物", nullptr},
      {"老人怎么才能更快点餐", "老人怎么才能更快点餐"},
      {"如何", "如何"},
      {"怎样让老人更快", "怎样让老人更快"},
      {"hmw 原稿：让老人更快", "hmw 原稿：让老人更快"},
      {"我们的HmW是让老人更快", "我们的HmW是让老人更快"},
      {"我们想让老人更快点餐", nullptr},
      {"ＨＭＷ 让老人更快", nullptr},
  };
  for (const Case& c : cases) {
    Json doc = with_persona();
    auto turn = handle_step_message(doc, 2, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.message;
    const Json& step = doc["steps"][2];
    if (c.original == nullptr) {
      EXPECT_EQ(step["hmwOriginal"], nullptr) << c.message;
      EXPECT_EQ(step["hmwChoice"], "旧的选择") << c.message;
      EXPECT_NE(turn.value().reply, kLocalReply) << c.message;
    } else {
      EXPECT_EQ(step["hmwOriginal"], c.original) << c.message;
      // The old choice was made before these rewrites existed, so it must not outlive them.
      EXPECT_EQ(step["hmwChoice"], nullptr) << c.message;
      EXPECT_EQ(step["hmwRewrites"], kLocalRewrites) << c.message;
      EXPECT_EQ(turn.value().reply, kLocalReply) << c.message;
      EXPECT_FALSE(turn.value().aiPowered);
      EXPECT_EQ(last_note(doc, 2)["value"], trim(c.message));
    }
  }
}

// The focus has to be a text: null and 3 send the message to field filling, while an empty text
// passes. A confirmed step takes no new question.
TEST(HmwOriginal, NeedsAPersonaFocusAndAnOpenStep) {
  for (Json persona : {Json(nullptr), Json(3)}) {
    Json doc = with_persona(persona);
    auto turn = handle_step_message(doc, 2, "HMW 原稿：我们如何帮老人", no_model());
    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(doc["steps"][2]["hmwOriginal"], nullptr);
    EXPECT_EQ(turn.value().reply, "已检查本轮材料。还需要补充：画像名称、核心需求。请先提交「画像名称：具体内容」。");
  }
  Json empty_focus = with_persona("");  // a focus of any length counts
  ASSERT_TRUE(handle_step_message(empty_focus, 2, "HMW 原稿：我们如何帮老人", no_model()).ok());
  EXPECT_EQ(empty_focus["steps"][2]["hmwOriginal"], "我们如何帮老人");

  Json confirmed = with_persona();
  confirmed["steps"][2]["confirmed"] = true;
  ASSERT_TRUE(handle_step_message(confirmed, 2, "HMW 原稿：我们如何帮老人", no_model()).ok());
  EXPECT_EQ(confirmed["steps"][2]["hmwOriginal"], nullptr);
}

// A value that is absent or not a text is replaced by its field's name, so 7 becomes 目标用户. An
// empty text is used as it is, which leaves nothing between 在 and 中.
TEST(HmwOriginal, LocalRewritesUseStandInsForAbsentElements) {
  Json doc = with_persona();
  doc["steps"][2]["fields"] = Json{{"目标用户", 7}, {"具体场景", ""}};
  ASSERT_TRUE(handle_step_message(doc, 2, "怎么办", no_model()).ok());
  EXPECT_EQ(doc["steps"][2]["hmwRewrites"], Json::array({"我们如何帮助目标用户在中克服核心阻碍，从而期望结果？",
                                                         "在中，我们如何让目标用户更容易期望结果？",
                                                         "面对核心阻碍，我们如何支持目标用户在中期望结果？"}));
}

// The first row trims " 一？ ", skips 5 and the empty text, then stops after 三？. With fewer than
// three usable texts the whole list is local; the two good ones are not mixed in.
TEST(HmwRewrite, ModelRewritesNeedThreeUsableTexts) {
  struct Case {
    const char* name;
    bool error;
    Json answer;
    Json rewrites;
    bool ai_powered;
  };
  const std::vector<Case> cases = {
      {"four usable, first three kept",
       false,
       {{"rewrites", {" 一？ ", 5, "", "二？", "三？", "四？"}}},
       {"一？", "二？", "三？"},
       true},
      {"only two usable", false, {{"rewrites", {"一？", " ", "二？"}}}, kLocalRewrites, false},
      {"no rewrites list", false, {{"rewrites", "一？二？三？"}}, kLocalRewrites, false},
      {"chat error", true, nullptr, kLocalRewrites, false},
  };
  for (const Case& c : cases) {
    Json doc = with_persona();
    ScriptedChat chat;
    if (c.error)
      chat.then_error();
    else
      chat.then_json(c.answer);
    auto turn = handle_step_message(doc, 2, "HMW 原稿：我们如何帮老人", model_of(chat));
    ASSERT_TRUE(turn.ok()) << c.name;
    EXPECT_EQ(doc["steps"][2]["hmwRewrites"], c.rewrites) << c.name;
    EXPECT_EQ(turn.value().aiPowered, c.ai_powered) << c.name;
    EXPECT_EQ(turn.value().reply, c.ai_powered ? kModelReply : kLocalReply) << c.name;
    EXPECT_EQ(last_note(doc, 2)["aiPowered"], c.ai_powered) << c.name;
    ASSERT_EQ(chat.requests().size(), 1u) << c.name;  // no field extraction in this turn
    const ChatRequest& request = chat.requests()[0];
    // The original goes in without its prefix, together with the four elements.
    EXPECT_EQ(request.user,
              "学生提交了 HMW "
              "原稿：「我们如何帮老人」\n要素：用户=社区老人；场景=社区食堂；阻碍=看不清菜单；期望=顺利点餐。\n"
              "请提供 3 个开放式 HMW 改写版本（以问号结尾）。");
    EXPECT_FLOAT_EQ(request.temperature, 0.4f);
    EXPECT_EQ(request.num_predict, 400);
    // The schema sets no number of items, so the count of three has to be checked on the answer.
    EXPECT_EQ(to_wire_text(*request.format),
              R"({"additionalProperties":false,"properties":{"rewrites":{"items":{"type":"string"},"type":"array"}},)"
              R"("required":["rewrites"],"type":"object"})");
  }
}

}  // namespace
}  // namespace velk::testing
