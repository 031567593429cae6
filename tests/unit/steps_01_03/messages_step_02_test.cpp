/*
 * Sends messages to the step at index 1 and checks the reply, the aiPowered flag and the step's
 * JSON afterwards. handle_step_message changes the document in place, so the results are read back
 * from doc["steps"][1]. The tests follow the step's stages: two fields are collected until a guide
 * can be drafted, the draft's two columns are then edited by prefix or by the model, and once the
 * guide is confirmed a quote and its situation are collected. ScriptedChat hands out its queued
 * answers in order, so a turn that asks the model twice needs both answers queued in the order of
 * the calls.
 */
#include <gtest/gtest.h>

#include "server/flow/step_message.h"
#include "tests/unit/steps_01_03/steps_01_03_fixtures.h"

namespace velk::testing {
namespace {

// The hint for a turn that leaves the guide as it was. It is the same without a model, after a
// chat error and after an answer with no usable column, so the reply alone does not tell these
// cases apart.
constexpr const char* kPointToColumn =
    "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。";

// The fields are emptied so that 访谈对象 and 想了解什么 can come only from the test's message. With both
// already stored, the missing reply could not be tested.
Json with_topic_and_no_guide() {
  Json doc = with_topic();
  doc["steps"][1]["fields"] = Json::object();
  return doc;
}

// The question is stored with the space after the colon trimmed, while the note keeps the message
// as it was typed. Once the guide is confirmed the same prefix stores nothing.
TEST(StudentQuestion, RecordedBeforeTheGuideIsReady) {
  Json doc = with_topic_and_no_guide();
  auto turn = handle_step_message(doc, 1, "学生拟题： 你们高峰期怎么分工？", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "已记录学生拟题，将随主要问题一起核对。");
  EXPECT_EQ(doc["steps"][1]["studentQuestion"], "你们高峰期怎么分工？");
  EXPECT_EQ(last_note(doc, 1)["value"], "学生拟题： 你们高峰期怎么分工？");
  // The flag is optional: it has no value at this stage, while the discovery stage sets it to true
  // or false.
  EXPECT_FALSE(turn.value().generateDiscoveryCard.has_value());

  Json ready = with_confirmed_guide();
  auto later = handle_step_message(ready, 1, "学生拟题:另一个问题", no_model());
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(ready["steps"][1]["studentQuestion"], "");
  EXPECT_EQ(later.value().reply, "请继续提交「一句原话：具体内容」。");  // the discovery stage took it
}

// The messages bring one field, both fields and none. All get the same answer, so the topic check
// comes before the missing reply; otherwise the first message would be asked for 想了解什么.
TEST(GuideCompletion, NeedsAChosenTopicWhateverIsMissing) {
  for (const char* message : {"访谈对象：阿姨", "访谈对象：阿姨，想了解什么：分工", "随便说说"}) {
    Json doc = fresh_workshop();
    doc["steps"][0]["confirmed"] = true;  // open, but no topic was chosen
    auto turn = handle_step_message(doc, 1, message, no_model());
    ASSERT_TRUE(turn.ok());
    EXPECT_EQ(turn.value().reply, "请先返回总览进入第 01 步，选择并确认本轮命题。") << message;
    EXPECT_EQ(doc["steps"][1]["guideDraft"], nullptr);
  }
}

// A field that arrives is stored even though the guide cannot be drafted yet, and the reply names
// just the one still missing.
TEST(GuideCompletion, MissingFieldsAnswerTheMissingReply) {
  Json doc = with_topic_and_no_guide();
  auto turn = handle_step_message(doc, 1, "访谈对象：食堂阿姨", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "还需要补充：想了解什么。例如「想了解什么：具体内容」。");
  EXPECT_EQ(doc["steps"][1]["fields"]["访谈对象"], "食堂阿姨");
  EXPECT_EQ(doc["steps"][1]["guideDraft"], nullptr);
}

TEST(GuideCompletion, LocalGuideLeadsWithTheStudentsQuestion) {
  Json doc = with_topic_and_no_guide();
  doc["steps"][1]["studentQuestion"] = "你最忙的时候是几点？";
  // A version other than 1 shows that a new draft starts the count again: 5 becomes 1, not 6.
  doc["steps"][1]["guideVersion"] = 5;
  auto turn = handle_step_message(doc, 1, "访谈对象：食堂阿姨，想了解什么：高峰期分工", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "已为「食堂阿姨」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。");
  EXPECT_FALSE(turn.value().aiPowered);
  const Json& guide = doc["steps"][1]["guideDraft"];
  // The student's question comes first, followed by three local questions, one per line. The
  // chosen topic is quoted in the second line and the value of 想了解什么 in the third.
  EXPECT_EQ(guide["主要问题"],
            "你最忙的时候是几点？\n请回忆一次与「社区老人如何在食堂点餐？」相关的实际经历，当时发生了什么？\n"
            "关于「高峰期分工」，你当时依据什么做出判断并采取行动？\n整个过程中最让你犹豫或费力的环节是什么？");
  EXPECT_EQ(doc["steps"][1]["guideVersion"], 1);
  EXPECT_EQ(doc["steps"][1]["ready"], false);
}

TEST(GuideCompletion, ModelGuideWithTheExtractionReply) {
  Json doc = with_topic_and_no_guide();
  ScriptedChat chat;
  // This turn asks the model twice, first to extract the fields and then to write the guide. Each
  // list of the second answer becomes one column, its items joined by line breaks.
  chat.then_json({{"fields", {{"访谈对象", "食堂阿姨"}, {"想了解什么", "分工"}}}, {"reply", "收到"}})
      .then_json({{"main_questions", {"主一", "主二"}}, {"followup_questions", {"追一", "追二"}}});
  auto turn = handle_step_message(doc, 1, "我们想访谈食堂阿姨，了解分工", model_of(chat));
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "收到\n\n✓ 已为「食堂阿姨」拟好两栏访谈提纲草稿，核对满意后点击「确认访谈提纲」。");
  EXPECT_TRUE(turn.value().aiPowered);
  EXPECT_EQ(doc["steps"][1]["guideDraft"], Json({{"主要问题", "主一\n主二"}, {"扩展问题", "追一\n追二"}}));
  ASSERT_EQ(chat.requests().size(), 2u);
  // Index 1 is the guide request. It has to carry the chosen topic, which the student's message
  // does not mention.
  EXPECT_NE(chat.requests()[1].user.find("- 本轮命题：社区老人如何在食堂点餐？"), std::string::npos);
}

struct ColumnEditCase {
  const char* message;
  Json version_before;  // null: the key is removed
  const char* column;
  const char* text;
  // Kept as Json because one row expects 9223372036854775808, which is one more than a signed
  // 64-bit integer can hold.
  Json version_after;
  const char* reply;
};

// An integer version goes up by one, so 4 gives 5. An absent version, the text "7" and the
// fraction 2.5 all count as 1 and give 2. INT64_MAX must go on as an unsigned number instead of
// overflowing. An edit with nothing after the colon is still an edit: it empties the column and
// raises the version.
TEST(GuideEdits, ColumnEditsRaiseTheVersion) {
  const std::vector<ColumnEditCase> cases = {
      {"修改主要问题：", 1, "主要问题", "", 2, "已更新主要问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
      {"修改主要问题: 新主\n第二行 ", 4, "主要问题", "新主\n第二行", 5,
       "已更新主要问题（V5）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
      {"修改扩展问题：新追问", nullptr, "扩展问题", "新追问", 2,
       "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
      {"修改扩展问题:新追问", "7", "扩展问题", "新追问", 2,
       "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
      {"修改扩展问题:新追问", 2.5, "扩展问题", "新追问", 2,
       "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
      {"修改扩展问题:新追问", INT64_MAX, "扩展问题", "新追问", static_cast<std::uint64_t>(INT64_MAX) + 1,
       "已更新扩展问题（V9223372036854775808）。请核对两栏问题，满意后点击「确认访谈提纲」。"},
  };
  for (const ColumnEditCase& c : cases) {
    Json doc = with_guide(c.version_before);
    if (c.version_before.is_null()) doc["steps"][1].erase("guideVersion");
    // Copied before the turn, because the handler writes into doc. A reference would compare the
    // column with itself and could not show that the edit touched the wrong one.
    const Json other_column =
        doc["steps"][1]["guideDraft"][std::string(c.column) == "主要问题" ? "扩展问题" : "主要问题"];
    auto turn = handle_step_message(doc, 1, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.message;
    EXPECT_EQ(turn.value().reply, c.reply) << c.message;
    EXPECT_FALSE(turn.value().aiPowered);
    const Json& guide = doc["steps"][1]["guideDraft"];
    EXPECT_EQ(guide[c.column], c.text) << c.message;
    EXPECT_EQ(guide[std::string(c.column) == "主要问题" ? "扩展问题" : "主要问题"], other_column);
    EXPECT_EQ(doc["steps"][1]["guideVersion"], c.version_after) << c.message;
    EXPECT_EQ(last_note(doc, 1)["reply"], c.reply);
  }
}

// Once there is a draft, a message without a column prefix needs the model. Without one, the guide
// and its version 3 stay as they are.
TEST(GuideEdits, WithoutAModelAnyOtherMessageGetsTheHint) {
  Json doc = with_guide(3);
  const Json before = doc["steps"][1];
  auto turn = handle_step_message(doc, 1, "第二个问题太长了", no_model());
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, kPointToColumn);
  EXPECT_EQ(doc["steps"][1]["guideDraft"], before["guideDraft"]);
  EXPECT_EQ(doc["steps"][1]["guideVersion"], 3);
  EXPECT_EQ(doc["steps"][1]["fields"], before["fields"]);  // no field filling either
}

// The guide is plain text here, so there is no column to write to and the turn ends in an error
// instead of a reply.
TEST(GuideEdits, GuideOfAnotherShapeFailsTheTurn) {
  Json doc = with_guide();
  doc["steps"][1]["guideDraft"] = "手改的文本";
  auto turn = handle_step_message(doc, 1, "修改主要问题：新", no_model());
  ASSERT_FALSE(turn.ok());
  EXPECT_EQ(turn.error(), "步骤不存在");
}

// A guide of another shape is refused only by a turn that would write into it;
// a turn that leaves the guide alone answers as it does for any guide.
TEST(GuideEdits, GuideOfAnotherShapeRefusesOnlyTheTurnsThatWriteIntoIt) {
  // Selects what the turn is given: no model at all, a chat that reports an error, or a chat whose
  // answer changes a column.
  enum class Model { none, failing, revising };
  struct Case {
    const char* what;
    const char* message;
    Model model;
    bool refused;
  };
  // Each row runs against a text, an array and a number. What decides is whether a column is about
  // to be written: a failing model ends in the hint, while a revising one is refused only after
  // its answer has arrived.
  const Case cases[] = {
      {"column edit", "修改扩展问题：新追问", Model::none, true},
      {"hint without a model", "第二个问题太长了", Model::none, false},
      {"model that fails", "改一改", Model::failing, false},
      {"model that revises", "改一改", Model::revising, true},
  };
  for (const Json& shape : {Json("手改的文本"), Json::array({"主要问题"}), Json(7)}) {
    for (const Case& c : cases) {
      Json doc = with_guide();
      doc["steps"][1]["guideDraft"] = shape;
      ScriptedChat chat;
      if (c.model == Model::failing) chat.then_error("模型超时");
      // One filled column is enough to make this a write; the empty one asks for no change.
      if (c.model == Model::revising) chat.then_json({{"主要问题", "新主一"}, {"扩展问题", ""}, {"reply", "好"}});
      auto turn = handle_step_message(doc, 1, c.message, c.model == Model::none ? no_model() : model_of(chat));
      const std::string what = std::string(c.what) + " on " + to_wire_text(shape);
      if (c.refused) {
        ASSERT_FALSE(turn.ok()) << what;
        EXPECT_EQ(turn.error(), "步骤不存在") << what;
        continue;
      }
      ASSERT_TRUE(turn.ok()) << what << ": " << turn.error();
      EXPECT_EQ(turn.value().reply, kPointToColumn) << what;
      EXPECT_EQ(doc["steps"][1]["guideDraft"], shape) << what;
      EXPECT_EQ(doc["steps"][1]["guideVersion"], 1) << what;
      EXPECT_EQ(last_note(doc, 1)["reply"], kPointToColumn) << what;
    }
  }
}

// A blank column in the answer means no change, so 扩展问题 keeps its two questions. The other text
// loses its outer spaces but keeps its line break. The model's own reply is used, with the new
// version added in brackets.
TEST(GuideRevision, ModelRevisesTheColumnsItReturns) {
  Json doc = with_guide();
  ScriptedChat chat;
  chat.then_json({{"主要问题", "  新主一\n新主二 "}, {"扩展问题", " "}, {"reply", "已精简主要问题"}});
  auto turn = handle_step_message(doc, 1, "主要问题太啰嗦", model_of(chat));
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "已精简主要问题（已更新为 V2，核对满意后可点击「确认访谈提纲」）");
  EXPECT_TRUE(turn.value().aiPowered);
  EXPECT_EQ(doc["steps"][1]["guideDraft"], Json({{"主要问题", "新主一\n新主二"}, {"扩展问题", "追问一\n追问二"}}));
  EXPECT_EQ(doc["steps"][1]["guideVersion"], 2);
  EXPECT_EQ(last_note(doc, 1)["aiPowered"], true);

  // With a draft in place the revision is the turn's only request; no field extraction goes before
  // it.
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& request = chat.requests()[0];
  EXPECT_EQ(request.user,
            "当前是第 02 步访谈提纲修订。\n当前主要问题：\n问题一\n问题二\n\n当前扩展问题：\n追问一\n追问二\n\n"
            "学生刚刚提出修订意见：「主要问题太啰嗦」\n请根据学生意见智能修订「主要问题」或「扩展问题」（每行一条问题，"
            "未要求改动的一栏保持原样），并用 1-2 句友好中文回复说明改动点。");
  EXPECT_FLOAT_EQ(request.temperature, 0.25f);
  EXPECT_EQ(request.num_predict, 600);
  EXPECT_EQ(request.system, FACILITATOR_SYSTEM_PROMPT);
  ASSERT_TRUE(request.format.has_value());
  // Compared as text, so the order counts: reply comes first among the properties but last in the
  // required list.
  EXPECT_EQ(to_wire_text(*request.format),
            R"({"additionalProperties":false,"properties":{"reply":{"type":"string"},"主要问题":{"type":"string"},)"
            R"("扩展问题":{"type":"string"}},"required":["主要问题","扩展问题","reply"],"type":"object"})");
}

// The reply is the number 3 and not a text, so a fixed sentence with the version takes its place.
// The column missing from the answer stays unchanged.
TEST(GuideRevision, VersionRuleAndReplyWithoutModelText) {
  Json doc = with_guide("V7");  // not an integer: counts as version 1
  ScriptedChat chat;
  chat.then_json({{"扩展问题", "新追问"}, {"reply", 3}});
  auto turn = handle_step_message(doc, 1, "追问再深入一点", model_of(chat));
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn.value().reply, "已按你的意见更新访谈提纲（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。");
  EXPECT_EQ(doc["steps"][1]["guideDraft"]["扩展问题"], "新追问");
  EXPECT_EQ(doc["steps"][1]["guideDraft"]["主要问题"], "问题一\n问题二");
  EXPECT_EQ(doc["steps"][1]["guideVersion"], 2);
}

// An answer counts only if at least one column holds non-blank text. In the blank row even the
// model's 好的 is dropped, because nothing was changed that it could describe.
TEST(GuideRevision, UnusableAnswersLeaveTheGuideAndGiveTheHint) {
  struct Case {
    const char* name;
    bool error;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"chat error", true, nullptr},
      {"blank columns", false, {{"主要问题", " "}, {"扩展问题", ""}, {"reply", "好的"}}},
      {"columns of another type", false, {{"主要问题", Json::array({"甲"})}, {"扩展问题", 1}}},
      {"not an object", false, Json::array({"主要问题"})},
  };
  for (const Case& c : cases) {
    Json doc = with_guide(1);
    const Json guide = doc["steps"][1]["guideDraft"];
    ScriptedChat chat;
    if (c.error)
      chat.then_error("模型超时");
    else
      chat.then_json(c.answer);
    auto turn = handle_step_message(doc, 1, "改一改", model_of(chat));
    ASSERT_TRUE(turn.ok()) << c.name;
    EXPECT_EQ(turn.value().reply, kPointToColumn) << c.name;
    EXPECT_FALSE(turn.value().aiPowered) << c.name;
    EXPECT_EQ(doc["steps"][1]["guideDraft"], guide) << c.name;
    EXPECT_EQ(doc["steps"][1]["guideVersion"], 1) << c.name;
  }
}

// The two fields arrive in separate turns. canConfirm and generateDiscoveryCard stay false after
// the quote and turn true once the situation is stored too.
TEST(DiscoveryStage, QuoteThenSituationCompletesTheCard) {
  Json doc = with_confirmed_guide();
  auto first = handle_step_message(doc, 1, "一句原话：忙起来根本顾不上看", no_model());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().reply, "请继续提交「当时情境：具体内容」。");
  EXPECT_EQ(first.value().generateDiscoveryCard, false);
  EXPECT_EQ(doc["steps"][1]["canConfirm"], false);
  // A flag set to false is written to the JSON and not left out.
  EXPECT_EQ(first.value().to_json()["generateDiscoveryCard"], false);

  doc["steps"][1]["confirmed"] = true;  // a change of content takes the confirmation back
  doc["steps"][2]["confirmed"] = true;
  auto second = handle_step_message(doc, 1, "当时情境：午饭高峰", no_model());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().reply,
            "访谈原话与情境已齐备（还可上传现场照片）。右侧已生成人物发现卡（2-2），核对后请确认本步。");
  EXPECT_EQ(second.value().generateDiscoveryCard, true);
  EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
  EXPECT_EQ(doc["steps"][1]["confirmed"], false);
  EXPECT_EQ(doc["steps"][2]["confirmed"], true);  // no later step is invalidated here
  EXPECT_EQ(doc["steps"][1]["fields"]["当时情境"], "午饭高峰");

  // Both flags are set by hand to tell two rules apart: canConfirm is worked out again on a turn
  // without new content, while confirmed falls only when content changes.
  doc["steps"][1]["confirmed"] = true;
  doc["steps"][1]["canConfirm"] = false;
  auto third = handle_step_message(doc, 1, "确认", no_model());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value().reply, "访谈材料已齐，可核对右侧人物发现卡并确认本步。");
  EXPECT_EQ(third.value().generateDiscoveryCard, true);
  EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
  EXPECT_EQ(doc["steps"][1]["confirmed"], true);  // nothing new was applied
  EXPECT_EQ(doc["steps"][1]["notes"].size(), 3u);
}

// The empty 当时情境 in the first answer counts as missing, so that turn gives the model's reply
// alone. When the second answer completes the pair, the completion sentence follows the model's
// text after a blank line.
TEST(DiscoveryStage, ModelExtractionWithItsOwnTitleAndReply) {
  Json doc = with_confirmed_guide();
  ScriptedChat chat;
  chat.then_json({{"fields", {{"一句原话", "顾不上"}, {"当时情境", ""}}}, {"reply", "记下了原话"}})
      .then_json({{"fields", {{"当时情境", "午饭高峰"}}}, {"reply", "情境也有了"}});
  auto first = handle_step_message(doc, 1, "阿姨说顾不上", model_of(chat));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().reply, "记下了原话");
  EXPECT_TRUE(first.value().aiPowered);
  EXPECT_EQ(first.value().generateDiscoveryCard, false);
  const ChatRequest& request = chat.requests()[0];
  EXPECT_NE(request.user.find("当前环节：02 共情用户 · 人物发现卡。"), std::string::npos);
  // The schema requires this stage's two fields, not the pair collected for the guide.
  EXPECT_EQ(request.format->at("properties").at("fields").at("required"), Json::array({"一句原话", "当时情境"}));

  auto second = handle_step_message(doc, 1, "当时是午饭高峰", model_of(chat));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().reply,
            "情境也有了\n\n✓ 访谈原话与情境已齐备，右侧已生成人物发现卡（2-2），核对后请确认本步。");
  EXPECT_EQ(second.value().generateDiscoveryCard, true);
  EXPECT_EQ(last_note(doc, 1)["aiPowered"], true);
}

}  // namespace
}  // namespace velk::testing
