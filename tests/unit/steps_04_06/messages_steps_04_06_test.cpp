/*
 * Feeds messages to handle_step_message for step 04 (index 3) and step 06 (index 5) and checks the
 * reply, the aiPowered flag and the JSON left in the document. The call edits the document in
 * place, so tests that send several messages to one document depend on their order, and tests that
 * expect no change compare with a copy taken beforehand. With no_model() the replies are fixed
 * local texts; with model_of() the answers queued in ScriptedChat are used up one request at a
 * time, across turns.
 */
#include <gtest/gtest.h>

#include "server/flow/step_message.h"
#include "tests/unit/steps_04_06/steps_04_06_fixtures.h"

namespace velk::testing {
namespace {

// Compared as the reply, as the reply kept in the note, and as the status hint inside the model
// prompt, so new wording has to match in all three places.
constexpr const char* kSketchNoted = "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。";
constexpr const char* kNotAnIdeaPhase = "请先在下方卡片中点击选择方案或投票操作。";
constexpr const char* kTestNoted = "资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。";
constexpr const char* kGridDone =
    "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 步生成项目报告。";

// Overrides only the phase. The template's method and empty lists stay, so a test can enter a
// phase without playing the ones before it.
Json at_phase(const char* phase) {
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"]["phase"] = phase;
  return doc;
}

// Returns a reference into the document, so the document must outlive it. The lookup is const and
// cannot create the path, which has to exist already.
const Json& ideas(const Json& doc) { return doc["steps"][3]["ideas"]; }

TEST(IdeasBoard, FreshBoardStartsSketchingAndKeepsTheWholeMessageInTheNote) {
  Json doc = workshop_at(3);
  auto turn = handle_step_message(doc, 3, "  速写点子：语音点餐 \n", no_model());
  ASSERT_TRUE(turn.ok()) << turn.error();
  EXPECT_EQ(turn.value().reply, kSketchNoted);
  EXPECT_FALSE(turn.value().aiPowered);
  // The template's phase is "start"; the first message already counts as a sketch and moves the
  // board to "sketch".
  EXPECT_EQ(ideas(doc)["phase"], "sketch");
  EXPECT_EQ(ideas(doc)["sketches"], Json::array({"语音点餐"}));
  const Json& note = last_note(doc, 3);
  // The note keeps the label and loses only the outer whitespace, while the sketch list above
  // holds just the content behind the label.
  EXPECT_EQ(note["value"], "速写点子：语音点餐");
  EXPECT_EQ(note["reply"], kSketchNoted);
  EXPECT_EQ(note["aiPowered"], false);
  EXPECT_EQ(doc["steps"][3]["fields"], Json::object()) << "step 04 takes no fields from a sketch";
}

TEST(IdeasBoard, LabelPrefixesWithEitherColonAreCutOff) {
  struct Case {
    const char* message;
    const char* stored;  // nullptr: fails with "请输入具体内容。"
  };
  // A label is cut only when a colon follows it directly: a space before the colon, an unknown
  // label or a label with no colon leaves the message whole. Whitespace after the colon is
  // trimmed, including the ideographic space U+3000, so a label followed only by that counts as
  // empty.
  const std::vector<Case> cases = {
      {"速写点子：大字菜单", "大字菜单"},
      {"速写点子:大字菜单", "大字菜单"},
      {"速写点子： \u3000大字菜单 ", "大字菜单"},
      {"速写点子 ：大字菜单", "速写点子 ：大字菜单"},
      {"大字菜单：配图", "大字菜单：配图"},
      {"速写点子", "速写点子"},
      {"速写点子：", nullptr},
      {"速写点子:\u3000", nullptr},
  };
  for (const Case& c : cases) {
    // Each row gets a new board, so the list holds exactly one entry or none.
    Json doc = at_phase("sketch");
    const Json before = doc;
    auto turn = handle_step_message(doc, 3, c.message, no_model());
    if (c.stored == nullptr) {
      ASSERT_FALSE(turn.ok()) << c.message;
      EXPECT_EQ(turn.error(), "请输入具体内容。");
      EXPECT_EQ(doc, before) << "nothing is stored for an empty content";
    } else {
      ASSERT_TRUE(turn.ok()) << c.message;
      EXPECT_EQ(ideas(doc)["sketches"], Json::array({c.stored})) << c.message;
    }
  }
}

TEST(IdeasBoard, EachPhaseStoresItsContentAndMovesOn) {
  struct Case {
    const char* phase;
    const char* message;
    const char* next_phase;
    const char* reply;
  };
  // A variant leaves the phase at "scamper" so that more can follow; "usage" leads to "test", and
  // "test" to "ready".
  const std::vector<Case> cases = {
      {"scamper", "改造点子：让阿姨读菜名", "scamper",
       "已记录「M · 调整」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。"},
      {"usage", "使用过程：进门、说菜名、确认", "test",
       "已记录使用过程。请再提交一个「最想验证什么」，说明原型要验证的核心问题。"},
      {"test", "最想验证什么:老人能否独立点餐", "ready", kTestNoted},
  };
  for (const Case& c : cases) {
    Json doc = at_phase(c.phase);
    // Set for every row, though only the "scamper" reply quotes it.
    doc["steps"][3]["ideas"]["method"] = "M · 调整";
    auto turn = handle_step_message(doc, 3, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.phase;
    EXPECT_EQ(turn.value().reply, c.reply);
    EXPECT_EQ(ideas(doc)["phase"], c.next_phase);
    EXPECT_EQ(doc["steps"][3]["notes"].size(), 1u);
  }

  Json doc = at_phase("scamper");
  doc["steps"][3]["ideas"]["method"] = "M · 调整";
  ASSERT_TRUE(handle_step_message(doc, 3, "改造点子：让阿姨读菜名", no_model()).ok());
  EXPECT_EQ(ideas(doc)["variants"], Json::array({Json{{"detail", "让阿姨读菜名"}, {"method", "M · 调整"}}}));
  // A method that is not a string falls back to "S · 替换". The phase is still "scamper", so this
  // second message is appended at index 1, and the first variant keeps the method it was stored
  // with.
  doc["steps"][3]["ideas"]["method"] = 7;
  auto fallback = handle_step_message(doc, 3, "再加一个语音键", no_model());
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(ideas(doc)["variants"][1], (Json{{"detail", "再加一个语音键"}, {"method", "S · 替换"}}));
  EXPECT_EQ(fallback.value().reply,
            "已记录「S · 替换」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。");
}

TEST(IdeasBoard, UsageThenTestFillTheFieldsAndOfferConfirmation) {
  Json doc = at_phase("usage");
  // Both flags are set by hand to show that filling the fields of step 04 clears neither its own
  // confirmation nor that of the next step.
  doc["steps"][3]["confirmed"] = true;
  doc["steps"][4]["confirmed"] = true;
  ASSERT_TRUE(handle_step_message(doc, 3, "进门、说菜名、确认", no_model()).ok());
  // Lands in "test" because the message before it moved the phase on; swapping the two would store
  // each text under the other field.
  ASSERT_TRUE(handle_step_message(doc, 3, "最想验证什么：老人能否独立点餐", no_model()).ok());
  // A reference, not a copy: the note count at the end of the test reads the document as the third
  // message left it.
  const Json& step = doc["steps"][3];
  EXPECT_EQ(step["fields"], (Json{{"使用过程", "进门、说菜名、确认"}, {"最想验证什么", "老人能否独立点餐"}}));
  EXPECT_EQ(step["canConfirm"], true);
  EXPECT_EQ(step["confirmed"], true) << "the board leaves confirmation alone";
  EXPECT_EQ(doc["steps"][4]["confirmed"], true) << "and invalidates nothing";

  auto third = handle_step_message(doc, 3, "还有一个想法", no_model());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value().reply, kNotAnIdeaPhase);
  EXPECT_EQ(step["notes"].size(), 2u) << "the fixed answer appends no note";
}

TEST(IdeasBoard, OtherPhasesAnswerTheFixedTextAndChangeNothing) {
  ScriptedChat chat;
  // "Sketch" with a capital is not the phase "sketch": phase names are matched exactly.
  for (const char* phase : {"vote", "ready", "Sketch"}) {
    Json doc = at_phase(phase);
    const Json before = doc;
    auto turn = handle_step_message(doc, 3, "速写点子：大字菜单", model_of(chat));
    ASSERT_TRUE(turn.ok()) << phase;
    EXPECT_EQ(turn.value().reply, kNotAnIdeaPhase);
    EXPECT_FALSE(turn.value().aiPowered);
    EXPECT_EQ(doc, before) << phase;
  }
  // The model was available but never asked, so the fixed answer costs no request.
  EXPECT_TRUE(chat.requests().empty());
}

TEST(IdeasBoard, ModelCommentReplacesTheLocalReplyOnlyWhenNotBlank) {
  ScriptedChat chat;
  // One answer for each of the three turns below: a comment with outer spaces, a text of
  // whitespace only, and an error.
  chat.then_text("  这个点子很贴心！接着想想谁来读菜名。 ").then_text(" \u3000\n").then_error();
  Json doc = at_phase("sketch");
  auto commented = handle_step_message(doc, 3, "速写点子：大字菜单", model_of(chat));
  ASSERT_TRUE(commented.ok());
  EXPECT_EQ(commented.value().reply, "这个点子很贴心！接着想想谁来读菜名。");
  EXPECT_TRUE(commented.value().aiPowered);
  EXPECT_EQ(last_note(doc, 3)["aiPowered"], true);
  EXPECT_EQ(last_note(doc, 3)["reply"], "这个点子很贴心！接着想想谁来读菜名。");

  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& asked = chat.requests()[0];
  // The prompt quotes the content without its label and passes the local reply along as the status
  // hint.
  EXPECT_EQ(asked.user,
            std::string("当前环节：第 04 步 创意发散（阶段：速写点子）。\n学生刚刚提交：「大字菜单」\n系统状态提示：") +
                kSketchNoted + "\n请用 2 句亲切、敏锐的中文回应并点评这个点子的亮点，同时自然衔接下一步操作。");
  EXPECT_EQ(asked.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_FLOAT_EQ(asked.temperature, 0.35f);
  EXPECT_EQ(asked.num_predict, 160);
  EXPECT_FALSE(asked.format.has_value());

  // The first message meets the blank answer and the second the error; both fall back to the local
  // reply and count as not model-made.
  for (const char* message : {"语音点餐", "扫码点餐"}) {
    auto local = handle_step_message(doc, 3, message, model_of(chat));
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local.value().reply, kSketchNoted) << message;
    EXPECT_FALSE(local.value().aiPowered);
  }
  EXPECT_EQ(ideas(doc)["sketches"], Json::array({"大字菜单", "语音点餐", "扫码点餐"}))
      << "written whatever the model says";
}

TEST(IdeasBoard, LockAndMissingBoardPieces) {
  // Only indexes 0 and 1 are confirmed, so step 03 (index 2) is the one the refusal names.
  Json locked = workshop_at(2);
  auto refused = handle_step_message(locked, 3, "速写点子：大字菜单", no_model());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "请先完成并确认第 03 步，再进入当前步骤。");

  Json no_board = workshop_at(3);
  no_board["steps"][3].erase("ideas");
  ASSERT_TRUE(handle_step_message(no_board, 3, "大字菜单", no_model()).ok());
  // A missing phase is taken as "sketch". The turn succeeds, but without a sketches list the text
  // is not put on the board.
  EXPECT_EQ(ideas(no_board), (Json{{"phase", "sketch"}})) << "the board is made for its phase; no list to append to";

  Json short_doc = workshop_at(3);
  // Each erase shifts the later steps down, so erasing index 3 three times removes steps 04 to 06
  // and leaves indexes 0 to 2.
  short_doc["steps"].erase(3);
  short_doc["steps"].erase(3);
  short_doc["steps"].erase(3);
  auto missing = handle_step_message(short_doc, 3, "大字菜单", no_model());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "步骤不存在");
}

// The goal is one of the three fields step 06 needs; 现场反馈 and 本轮改进 are left for the tests to
// supply.
Json at_step_06_with_goal() {
  Json doc = workshop_at(5);
  doc["steps"][5]["fields"] = Json{{"测试目标", "老人能否独立点餐"}};
  return doc;
}

TEST(FeedbackKeywords, MarkTheStepReadyOnlyWithAGoalAndWhileUnconfirmed) {
  struct Case {
    const char* message;
    bool with_goal;
    bool confirmed;
    bool ready_after;
  };
  // The first five rows differ only in wording, and the sixth has nothing that counts as feedback.
  // The last two repeat the first message, once without a goal and once on a confirmed step, so
  // each condition fails alone.
  const std::vector<Case> cases = {
      {"用户说字太小", true, false, true},   {"测试者都很喜欢", true, false, true},
      {"我们觉得可以", true, false, true},   {"要改进配色", true, false, true},
      {"收到很多反馈", true, false, true},   {"今天天气不错", true, false, false},
      {"用户说字太小", false, false, false}, {"用户说字太小", true, true, false},
  };
  for (const Case& c : cases) {
    Json doc = c.with_goal ? at_step_06_with_goal() : workshop_at(5);
    doc["steps"][5]["confirmed"] = c.confirmed;
    auto turn = handle_step_message(doc, 5, c.message, no_model());
    ASSERT_TRUE(turn.ok()) << c.message;
    EXPECT_EQ(doc["steps"][5]["ready"], c.ready_after) << c.message << " goal " << c.with_goal;
    EXPECT_EQ(doc["steps"][5]["notes"].size(), 1u) << "the turn goes on to field filling";
  }
}

TEST(FeedbackGridCompletion, WritesTheLocalGridOnceEveryFieldIsThere) {
  Json doc = at_step_06_with_goal();
  doc["steps"][5]["ready"] = true;
  // One message with two labelled lines fills both open fields; with the goal already there, the
  // grid is written in the same turn.
  auto turn = handle_step_message(doc, 5, "现场反馈：老人说字太小\n本轮改进：放大字号", no_model());
  ASSERT_TRUE(turn.ok()) << turn.error();
  EXPECT_EQ(turn.value().reply, kGridDone);
  EXPECT_FALSE(turn.value().aiPowered);
  const Json& step = doc["steps"][5];
  EXPECT_EQ(step["feedbackGrid"]["positive"], "现场记录：老人说字太小");
  EXPECT_EQ(step["feedbackGrid"]["newIdea"], "改进方向：放大字号");
  EXPECT_EQ(step["canConfirm"], true);
  EXPECT_EQ(step["ready"], true) << "step 06 keeps its readiness";
  EXPECT_EQ(last_note(doc, 5)["reply"], kGridDone);

  // With one field still open the reply names just that field and no grid is made.
  Json partial = at_step_06_with_goal();
  auto missing = handle_step_message(partial, 5, "现场反馈：老人说字太小", no_model());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value().reply, "已检查本轮材料。还需要补充：本轮改进。请先提交「本轮改进：具体内容」。");
  EXPECT_EQ(partial["steps"][5]["feedbackGrid"], nullptr);
}

TEST(FeedbackGridCompletion, ModelExtractionAndGridMakeTheReplyAndFlag) {
  ScriptedChat chat;
  // The first answer serves field extraction, the second the grid, so they must be queued in this
  // order.
  chat.then_json({{"fields", {{"现场反馈", "老人说字太小"}, {"本轮改进", "放大字号"}}}, {"reply", "记下了"}})
      .then_json({{"positive", "字号问题明确"}});
  Json doc = at_step_06_with_goal();
  auto turn = handle_step_message(doc, 5, "老人说字太小，我们准备放大字号", model_of(chat));
  ASSERT_TRUE(turn.ok()) << turn.error();
  EXPECT_EQ(turn.value().reply, "记下了\n\n✓ 已汇总现场反馈并整理四格表与迭代记录卡，核对后请点击「确认本步成果」。");
  EXPECT_TRUE(turn.value().aiPowered);
  // The model's grid is stored as it came; keys it left out are not filled in from the local grid.
  EXPECT_EQ(doc["steps"][5]["feedbackGrid"], (Json{{"positive", "字号问题明确"}}));

  // A local parse (the command word skips the model) with a model grid still counts as model work.
  chat.then_json({{"positive", "认可"}});
  // The copy already has all its fields, so the command word alone leads to a new grid.
  Json again = doc;
  auto confirmed_word = handle_step_message(again, 5, "确认", model_of(chat));
  ASSERT_TRUE(confirmed_word.ok());
  EXPECT_TRUE(confirmed_word.value().aiPowered);
  EXPECT_EQ(confirmed_word.value().reply, kGridDone);
  // Two requests from the first turn plus one for this grid; an extraction request for the command
  // word would make four.
  EXPECT_EQ(chat.requests().size(), 3u);
}

}  // namespace
}  // namespace velk::testing
