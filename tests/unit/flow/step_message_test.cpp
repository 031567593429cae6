#include "server/flow/step_message.h"

#include <gtest/gtest.h>

#include "server/flow/field_extraction.h"
#include "server/flow/step_rules.h"
#include "tests/support/scripted_chat.h"
#include "tests/unit/flow/flow_fixtures.h"

namespace velk {
namespace {

using testing::confirmed_through;
using testing::ScriptedChat;
using testing::template_workshop;

// Tests using this helper queue no chat answers, so their fields come from the message text and
// from prefilling.
FlowEngine no_model(ScriptedChat& chat) { return FlowEngine(&chat, "", 11434); }
FlowEngine with_model(ScriptedChat& chat) { return FlowEngine(&chat, "qwen3.5:4b", 11434); }

TEST(StepMessage, RefusalsComeInOrderLockThenBlankThenUnknownStep) {
  struct Case {
    const char* what;
    Json doc;
    std::size_t n;
    const char* message;
    const char* error;
  };
  Json only_step0_open = confirmed_through(5);
  only_step0_open["steps"][0]["confirmed"] = false;
  const Case cases[] = {
      {"step 2 with step 1 unconfirmed", confirmed_through(0), 2, "目标用户：甲",
       "请先完成并确认第 02 步，再进入当前步骤。"},
      {"step 4 with only step 0 unconfirmed", only_step0_open, 4, "x", "请先完成并确认第 04 步，再进入当前步骤。"},
      {"locked and blank", template_workshop(), 1, "  ", "请先完成并确认第 01 步，再进入当前步骤。"},
      {"blank message", template_workshop(), 0, " \n\u3000\t", "请输入内容后再发送。"},
      {"index past the steps", confirmed_through(5), 7, "目标用户：甲", "步骤不存在"},
      {"document without step objects", Json{{"steps", Json::array()}}, 0, "目标用户：甲", "步骤不存在"},
  };
  for (const Case& c : cases) {
    ScriptedChat chat;
    Json doc = c.doc;
    auto turn = handle_step_message(doc, c.n, c.message, no_model(chat));
    ASSERT_FALSE(turn) << c.what;
    EXPECT_EQ(turn.error(), c.error) << c.what;
  }
}

TEST(StepMessage, LocalParserFillsFieldsAndNamesTheFirstMissingOne) {
  ScriptedChat chat;
  Json doc = template_workshop();
  // The outer spaces and the last line break must be gone from the stored note, while the break
  // between the two pairs stays.
  auto turn = handle_step_message(doc, 0, "  目标用户：大一新生\n具体场景：开学报到 \n", no_model(chat));
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(turn.value().reply, "还需要补充：遇到的问题。请先告诉我「遇到的问题」。");
  EXPECT_FALSE(turn.value().aiPowered);
  // Comparing the whole object also shows that no key is written for the field still missing.
  EXPECT_EQ(doc["steps"][0]["fields"], (Json{{"目标用户", "大一新生"}, {"具体场景", "开学报到"}}));
  ASSERT_EQ(doc["steps"][0]["notes"].size(), 1u);
  const Json& note = doc["steps"][0]["notes"][0];
  EXPECT_EQ(note["value"], "目标用户：大一新生\n具体场景：开学报到");
  EXPECT_EQ(note["reply"], turn.value().reply);
  EXPECT_EQ(note["aiPowered"], false);
  EXPECT_EQ(turn.value().to_json().size(), 2u) << "reply and aiPowered only";
}

TEST(StepMessage, MissingRepliesPerStep) {
  ScriptedChat chat;
  Json doc = confirmed_through(4);
  doc["steps"][2]["fields"] = {{"画像名称", "小李"}};
  auto step03 = handle_step_message(doc, 2, "核心需求：准时", no_model(chat));
  ASSERT_TRUE(step03);
  EXPECT_EQ(step03.value().reply,
            "已检查本轮材料。还需要补充：目标用户、具体场景、核心阻碍、期望结果。请先提交「目标用户：具体内容」。");
  doc["steps"][4]["fields"] = {{"原型用途", " "}};
  auto step05 = handle_step_message(doc, 4, "随便说说", no_model(chat));
  ASSERT_TRUE(step05);
  EXPECT_EQ(step05.value().reply, "已检查本轮材料。还需要补充：展示图说明。请先提交「展示图说明：具体内容」。")
      << "a blank text counts as given here";
}

TEST(StepMessage, ModelExtractionGivesFieldsAndTheReplyText) {
  ScriptedChat chat;
  chat.then_json(
      {{"fields", {{"目标用户", "新生"}, {"具体场景", ""}, {"遇到的问题", "无"}}}, {"reply", "好的，收到。"}});
  Json doc = template_workshop();
  auto turn = handle_step_message(doc, 0, "我们关注新生", with_model(chat));
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn.value().aiPowered);
  EXPECT_EQ(turn.value().reply, "好的，收到。\n\n（还需补充：具体场景、遇到的问题）");
  EXPECT_EQ(doc["steps"][0]["fields"], (Json{{"目标用户", "新生"}}));
  ASSERT_EQ(chat.requests().size(), 1u);
  EXPECT_EQ(chat.requests()[0].user,
            field_extraction_prompt("我们关注新生", step_fields(0), step_title(0), Json::object()));
}

// aiPowered tells whether the model answered, not whether its answer was useful. An empty array
// yields no fields, so the parser fills them and the flag stays true; a failed call gives the same
// field with the flag false.
TEST(StepMessage, ModelWithoutPairsFallsBackToTheParserButStillCountsAsAnswered) {
  ScriptedChat chat;
  chat.then_json(Json::array());
  Json doc = template_workshop();
  auto turn = handle_step_message(doc, 0, "目标用户：新生", with_model(chat));
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn.value().aiPowered);
  EXPECT_EQ(doc["steps"][0]["fields"]["目标用户"], "新生");

  ScriptedChat failing;
  failing.then_error();
  Json doc2 = template_workshop();
  auto fallback = handle_step_message(doc2, 0, "目标用户：新生", with_model(failing));
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback.value().aiPowered);
  EXPECT_EQ(doc2["steps"][0]["fields"]["目标用户"], "新生");
}

// These turns need with_model: an empty request list proves something only when the engine could
// have asked the model.
TEST(StepMessage, ButtonWordsNeverReachTheModel) {
  for (const char* word : {"确认", "生成", "确认生成产物"}) {
    ScriptedChat chat;
    Json doc = template_workshop();
    ASSERT_TRUE(handle_step_message(doc, 0, word, with_model(chat)));
    EXPECT_TRUE(chat.requests().empty()) << word;
  }
}

TEST(StepMessage, CompletingStepFiveSetsCanConfirmAndReopensLaterSteps) {
  ScriptedChat chat;
  Json doc = confirmed_through(5);
  // The flags start as true and step 5 gets a note, so that each reset below is a visible change
  // and step 5 has content worth reviewing.
  doc["steps"][4]["ready"] = true;
  doc["steps"][5]["notes"] = Json::array({"已有内容"});
  doc["report"]["confirmed"] = true;
  auto turn = handle_step_message(doc, 4, "原型用途：演示流程\n展示图说明：纸面草图", no_model(chat));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn.value().reply,
            "原型用途与展示图说明已齐备。请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。");
  const Json& step = doc["steps"][4];
  EXPECT_TRUE(step["canConfirm"].get<bool>());
  EXPECT_FALSE(step["confirmed"].get<bool>());
  EXPECT_FALSE(step["ready"].get<bool>());
  EXPECT_FALSE(doc["steps"][5]["confirmed"].get<bool>());
  EXPECT_TRUE(doc["steps"][5]["needsReview"].get<bool>());
  EXPECT_FALSE(doc["report"]["confirmed"].get<bool>());
  EXPECT_TRUE(doc["steps"][3]["confirmed"].get<bool>());
}

// Counterpart of the test above: the step is complete, but the turn brings no new field, so
// confirmed and ready survive. Only a turn that changes fields may undo a confirmation.
TEST(StepMessage, ACompleteStepWithoutNewFieldsKeepsItsFlags) {
  ScriptedChat chat;
  chat.then_json({{"fields", Json::object()}, {"reply", "都齐了。"}});
  Json doc = confirmed_through(4);
  doc["steps"][4]["ready"] = true;
  doc["steps"][4]["fields"] = {{"原型用途", "演示"}, {"展示图说明", "草图"}};
  auto turn = handle_step_message(doc, 4, "我们再看看", with_model(chat));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn.value().reply,
            "都齐了。\n\n✓ 原型用途与展示图说明已齐备，请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。");
  EXPECT_TRUE(doc["steps"][4]["canConfirm"].get<bool>());
  EXPECT_TRUE(doc["steps"][4]["confirmed"].get<bool>());
  EXPECT_TRUE(doc["steps"][4]["ready"].get<bool>());
}

TEST(StepMessage, StepThreeCompletionAndStepSixKeepsReady) {
  ScriptedChat chat;
  Json doc = confirmed_through(1);
  doc["steps"][0]["fields"] = {{"目标用户", "新生"}, {"具体场景", "报到"}};
  auto turn =
      handle_step_message(doc, 2, "画像名称：小李\n核心需求：准时\n核心阻碍：路线\n期望结果：顺利", no_model(chat));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn.value().reply, "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。")
      << "the prefill from step 01 completes the step";

  Json six = confirmed_through(4);
  six["steps"][5]["ready"] = true;
  six["steps"][5]["fields"] = {{"测试目标", "t"}, {"现场反馈", "f"}};
  ASSERT_TRUE(handle_step_message(six, 5, "本轮改进：加大字号", no_model(chat)));
  EXPECT_TRUE(six["steps"][5]["ready"].get<bool>());
  EXPECT_TRUE(six["steps"][5]["canConfirm"].get<bool>());
}

}  // namespace
}  // namespace velk
