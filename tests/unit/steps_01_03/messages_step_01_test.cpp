#include <gtest/gtest.h>

#include "server/base/text.h"
#include "server/flow/step_message.h"
#include "tests/unit/steps_01_03/steps_01_03_fixtures.h"

namespace velk::testing {
namespace {

Json with_candidates(Json candidates) {
  Json doc = fresh_workshop();
  doc["steps"][0]["candidates"] = std::move(candidates);
  return doc;
}

const Json kThree = Json::array({"甲", "乙", "丙"});

struct EditCase {
  const char* message;
  Json candidates;
  Json expected;  // the candidates after the turn
  const char* reply;
};

TEST(TopicEdits, ReplaceAppendOrFallThrough) {
  const char* edited2 = "已更新候选命题 2。请比较后点击下方按钮选定本轮命题。";
  const char* own = "已更新候选命题。请点击下方按钮选定要确认的本轮命题。";
  const std::vector<EditCase> cases = {
      {"修改命题 1：新一", kThree, {"新一", "乙", "丙"}, "已更新候选命题 1。请比较后点击下方按钮选定本轮命题。"},
      {"修改命题 2:  新二 ", kThree, {"甲", "新二", "丙"}, edited2},
      {"修改命题2：新二", kThree, {"甲", "新二", "丙"}, edited2},
      {"修改命题2:新二", kThree, {"甲", "新二", "丙"}, edited2},
      {"修改候选命题 2：新二", kThree, {"甲", "新二", "丙"}, edited2},
      {"修改候选命题3：新三", kThree, {"甲", "乙", "新三"}, "已更新候选命题 3。请比较后点击下方按钮选定本轮命题。"},
      {"自拟命题：我们的", kThree, {"甲", "乙", "丙", "我们的"}, own},
      {"自拟命题:我们的", {"甲", "乙", "丙", "旧的", "戊"}, {"甲", "乙", "丙", "我们的", "戊"}, own},
      {"自拟命题：我们的", Json::array(), {"我们的"}, own},
  };
  for (const EditCase& c : cases) {
    Json doc = with_candidates(c.candidates);
    auto turn = handle_step_message(doc, 0, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.message;
    EXPECT_EQ(turn.value().reply, c.reply) << c.message;
    EXPECT_FALSE(turn.value().aiPowered);
    EXPECT_EQ(doc["steps"][0]["candidates"], c.expected) << c.message;
    EXPECT_EQ(last_note(doc, 0)["value"], trim(c.message)) << c.message;
    EXPECT_EQ(last_note(doc, 0)["reply"], c.reply);
  }
}

// Messages that are no edit go on to field filling, which without fields
// answers the missing reply and leaves the candidates as they were.
TEST(TopicEdits, NoEditGoesToFieldFilling) {
  const char* missing = "还需要补充：目标用户、具体场景、遇到的问题。请先告诉我「目标用户」。";
  struct Case {
    const char* message;
    Json candidates;
  };
  const std::vector<Case> cases = {
      {"修改命题 4：新四", kThree},                                       // only candidates 1 to 3 can be edited
      {"修改命题 3：新三", {"甲", "乙"}},                                 // candidate 3 does not exist yet
      {"修改命题 1：\u3000 ", kThree},                                    // nothing after the prefix
      {"自拟命题：  ", kThree},           {"自拟命题：我们的", nullptr},  // no candidates to add to
      {"修改命题 1 ：新一", kThree},                                      // not one of the prefixes
  };
  for (const Case& c : cases) {
    Json doc = with_candidates(c.candidates);
    auto turn = handle_step_message(doc, 0, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.message;
    EXPECT_EQ(turn.value().reply, missing) << c.message;
    EXPECT_EQ(doc["steps"][0]["candidates"], c.candidates) << c.message;
  }
}

TEST(TopicEdits, MissingCandidateFallsBackToOwnTopic) {
  Json doc = with_candidates({"甲", "乙"});
  // Not an edit of candidate 3, so the own-topic rule still gets its look.
  auto turn = handle_step_message(doc, 0, "自拟命题：丙", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"甲", "乙", "丙"}));
}

TEST(TopicEdits, ConfirmedStepTakesNoEdits) {
  Json doc = with_topic("甲");
  auto turn = handle_step_message(doc, 0, "修改命题 1：新一", no_model());
  ASSERT_TRUE(turn.ok());
  // Field filling finds all three fields stored, so the candidates are drawn anew.
  EXPECT_EQ(doc["steps"][0]["candidates"][0], "社区老人在社区食堂时，如何应对「看不清菜单」？");
  EXPECT_EQ(turn.value().reply, "可以从三个角度研究。请比较后点选一个作为本轮命题。");
}

TEST(TopicCompletion, LocalCandidatesOnceAllThreeFieldsAreFilled) {
  Json doc = fresh_workshop();
  doc["steps"][0]["candidates"] = Json::array({"旧"});
  auto turn = handle_step_message(doc, 0, "目标用户：老人，具体场景：食堂，遇到的问题：看不清", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "可以从三个角度研究。请比较后点选一个作为本轮命题。");
  EXPECT_FALSE(turn.value().aiPowered);
  EXPECT_EQ(doc["steps"][0]["candidates"],
            Json::array({"老人在食堂时，如何应对「看不清」？", "在食堂中，老人需要哪些信息来判断如何处理「看不清」？",
                         "当「看不清」发生时，老人如何协调各方并决定先处理什么？"}));
  EXPECT_EQ(doc["steps"][0]["confirmed"], false);
  EXPECT_EQ(doc["steps"][0]["chosen"], nullptr);
  EXPECT_EQ(doc["steps"][0]["notes"].size(), 1u);
}

TEST(TopicCompletion, ModelRepliesAndCandidates) {
  const Json fields = {{"fields", {{"目标用户", "老人"}, {"具体场景", "食堂"}, {"遇到的问题", "看不清"}}},
                       {"reply", "明白了"}};
  const Json candidates = {{"candidates", {"一？", "二？", "三？"}}};

  {  // extraction reply R leads the reply
    Json doc = fresh_workshop();
    ScriptedChat chat;
    chat.then_json(fields).then_json(candidates);
    auto turn = handle_step_message(doc, 0, "我们想研究老人在食堂看不清菜单", model_of(chat));
    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(
        turn.value().reply,
        "明白了\n\n✓ 三项核心信息已齐备，我已为你们生成 3 个不同研究角度的候选命题，请比较后点选一个作为本轮命题。");
    EXPECT_TRUE(turn.value().aiPowered);
    EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"一？", "二？", "三？"}));
    EXPECT_EQ(last_note(doc, 0)["aiPowered"], true);
  }
  {  // no R: the generator's aiPowered picks the reply, and makes the turn aiPowered
    Json doc = fresh_workshop();
    doc["steps"][0]["fields"] = fields["fields"];
    ScriptedChat chat;
    chat.then_json(candidates);
    auto turn = handle_step_message(doc, 0, "确认", model_of(chat));
    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(turn.value().reply,
              "本地模型已结合小组材料给出 3 个不同研究角度的候选命题。请比较后点选一个作为本轮命题。");
    EXPECT_TRUE(turn.value().aiPowered);
    ASSERT_EQ(chat.requests().size(), 1u);  // "确认" never reaches the extraction
  }
  {  // a failing model falls back to the local reply and candidates
    Json doc = fresh_workshop();
    doc["steps"][0]["fields"] = fields["fields"];
    ScriptedChat chat;
    chat.then_error();
    auto turn = handle_step_message(doc, 0, "生成", model_of(chat));
    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(turn.value().reply, "可以从三个角度研究。请比较后点选一个作为本轮命题。");
    EXPECT_FALSE(turn.value().aiPowered);
    EXPECT_EQ(doc["steps"][0]["candidates"][0], "老人在食堂时，如何应对「看不清」？");
  }
}

}  // namespace
}  // namespace velk::testing
