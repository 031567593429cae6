/*
 * Runs the page's actions for steps 04 to 06, which sit at indexes 3 to 5 of `steps`, against a
 * workshop document. Each test prepares a document with workshop_at, sends an action body through
 * act, and then inspects the same document, which act changes in place. An empty result text means
 * success, while a refusal reads "400 " and its reason. Where an engine with a ScriptedChat is
 * passed, the queued reply decides whether model output or the local text is stored.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/flow/scamper_storyboard.h"
#include "tests/unit/steps_04_06/steps_04_06_fixtures.h"

namespace velk::testing {
namespace {

// Reads through a const reference, so a check cannot add a missing key to the document as the
// non-const operator[] would.
const Json& ideas(const Json& doc) { return doc["steps"][3]["ideas"]; }

// The phase starts at "vote" to prove that a new seed moves the board back to "scamper", while the
// method chosen earlier stays and goes into the prompt. The seed is trimmed before it is stored
// and sent. No note is written.
TEST(IdeasSeed, AsksAboutTheSeedAndOpensScamper) {
  ScriptedChat chat;
  chat.then_text("能否让阿姨读菜名？");
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"]["phase"] = "vote";
  doc["steps"][3]["ideas"]["method"] = "C · 组合";
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_seed"}, {"seed", "  语音点餐\n"}}, model_of(chat)), "");
  EXPECT_EQ(ideas(doc)["seed"], "语音点餐");
  EXPECT_EQ(ideas(doc)["phase"], "scamper");
  EXPECT_EQ(ideas(doc)["scamperQuestion"], "能否让阿姨读菜名？");
  EXPECT_EQ(doc["steps"][3]["notes"], Json::array());
  ASSERT_EQ(chat.requests().size(), 1u);
  EXPECT_NE(chat.requests()[0].user.find(
                "本轮 HMW：我们如何帮助老人快速点餐？\n当前改造起点点子：「语音点餐」\n所选 SCAMPER 维度：C · 组合"),
            std::string::npos);
}

// A missing method falls back to S · 替换 and a null HMW becomes an empty text. The rfind from
// position 0 is a prefix test, so the first prompt line must be exactly the label with nothing
// after it.
TEST(IdeasSeed, WithoutMethodOrHmwUsesTheDefaults) {
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"].erase("method");
  doc["steps"][2]["hmwChoice"] = nullptr;
  ScriptedChat chat;
  chat.then_error();
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_seed"}, {"seed", "语音点餐"}}, model_of(chat)), "");
  EXPECT_EQ(ideas(doc)["scamperQuestion"], "S · 替换：可以换掉哪一个人、工具或环节？");
  EXPECT_EQ(chat.requests()[0].user.rfind("本轮 HMW：\n", 0), 0u);

  // Only one reply was queued, and the first call used it. The request count staying at 1 shows
  // that the emptied seed stops the action before the chat.
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_seed"}, {"seed", 5}}, model_of(chat)), "");
  EXPECT_EQ(ideas(doc)["seed"], "") << "a seed that is not a text is empty";
  EXPECT_EQ(chat.requests().size(), 1u) << "and asks nothing";
}

// The method is kept as sent, and that affects the question: with its leading space " E · 去除" no
// longer matches the known method, so the general wording replaces the hint for E. Only a value
// that is not a text gives the default method.
TEST(IdeasScamperMethod, StoresAnyMethodTextAndAsksAgainKeepingThePhase) {
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"]["seed"] = "语音点餐";
  doc["steps"][3]["ideas"]["phase"] = "scamper";
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_scamper_method"}, {"method", " E · 去除"}}), "");
  EXPECT_EQ(ideas(doc)["method"], " E · 去除") << "not trimmed";
  EXPECT_EQ(ideas(doc)["scamperQuestion"], " E · 去除：可以从这个角度怎么改造当前点子？");
  EXPECT_EQ(ideas(doc)["phase"], "scamper");

  ASSERT_EQ(act(doc, 3, {{"action", "ideas_scamper_method"}, {"method", Json::array()}}), "");
  EXPECT_EQ(ideas(doc)["method"], "S · 替换");
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_scamper_method"}, {"method", ""}}), "");
  EXPECT_EQ(ideas(doc)["method"], "") << "an empty text is a method text";
}

TEST(IdeasVote, CountsNeverBelowZero) {
  struct Case {
    Json delta;  // null: no delta key
    std::int64_t expected;
  };
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"]["votes"] = Json{{"语音点餐", "很多"}, {"大字菜单", 3}};
  // The rows share one document, so each count builds on the row before. The stored text 很多 counts
  // as 0, two votes without delta give 1 and 2, and -5 stops at 0. Neither 2.5 nor "3" is an
  // integer, so each adds the default 1, giving 1 and 2; then 4 gives 6. Reordering the rows would
  // change the expected values.
  const std::vector<Case> steps = {{nullptr, 1}, {nullptr, 2}, {-5, 0}, {2.5, 1}, {"3", 2}, {4, 6}};
  for (const Case& c : steps) {
    Json body{{"action", "ideas_vote"}, {"text", "语音点餐"}};
    if (!c.delta.is_null()) body["delta"] = c.delta;
    ASSERT_EQ(act(doc, 3, body), "");
    EXPECT_EQ(ideas(doc)["votes"]["语音点餐"], c.expected) << to_wire_text(c.delta);
    EXPECT_TRUE(ideas(doc)["votes"]["语音点餐"].is_number_integer());
  }
  EXPECT_EQ(ideas(doc)["votes"]["大字菜单"], 3);

  // Slash and tilde have a special meaning in JSON Pointer paths. The idea text must be used as a
  // plain key, or this vote would land somewhere else.
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_vote"}, {"text", "a/b~c"}, {"delta", 2}}), "");
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_vote"}}), "");
  EXPECT_EQ(ideas(doc)["votes"]["a/b~c"], 2);
  EXPECT_EQ(ideas(doc)["votes"][""], 1) << "the empty text is a valid idea";

  // Adding 5 here would overflow a signed 64-bit integer, which is undefined behaviour in C++, so
  // the count has to stay at the maximum. At the other end, 3 plus INT64_MIN is still
  // representable but negative, and becomes 0.
  doc["steps"][3]["ideas"]["votes"]["满票"] = INT64_MAX;
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_vote"}, {"text", "满票"}, {"delta", 5}}), "");
  EXPECT_EQ(ideas(doc)["votes"]["满票"], INT64_MAX);
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_vote"}, {"text", "大字菜单"}, {"delta", INT64_MIN}}), "");
  EXPECT_EQ(ideas(doc)["votes"]["大字菜单"], 0);
}

// With nowhere to count, the action still reports success. Comparing whole documents shows that
// the array is neither replaced nor filled.
TEST(IdeasVote, BoardWithoutVotesObjectIsLeftAlone) {
  Json doc = workshop_at(3);
  doc["steps"][3]["ideas"]["votes"] = Json::array();
  const Json before = doc;
  EXPECT_EQ(act(doc, 3, {{"action", "ideas_vote"}, {"text", "语音点餐"}}), "");
  EXPECT_EQ(doc, before);
}

// The phase is not checked against a list of known phases, nor trimmed; a value that is not a text
// becomes "start". When `ideas` is null, a new object is made that holds the phase and nothing
// else.
TEST(IdeasPhase, StoresTheTextAsItComes) {
  Json doc = workshop_at(3);
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_phase"}, {"phase", " Vote "}}), "");
  EXPECT_EQ(ideas(doc)["phase"], " Vote ");
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_phase"}, {"phase", 1}}), "");
  EXPECT_EQ(ideas(doc)["phase"], "start");
  doc["steps"][3]["ideas"] = nullptr;
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_phase"}, {"phase", "vote"}}), "");
  EXPECT_EQ(ideas(doc), (Json{{"phase", "vote"}}));
}

TEST(IdeasSelectWinner, TakesTheIdeaAndAsksForTheUsage) {
  Json doc = workshop_at(3);
  ASSERT_EQ(act(doc, 3, {{"action", "ideas_select_winner"}, {"text", " 语音点餐 "}}), "");
  EXPECT_EQ(doc["steps"][3]["fields"]["一句话点子"], "语音点餐");
  EXPECT_EQ(ideas(doc)["phase"], "usage");
  const Json& note = last_note(doc, 3);
  EXPECT_EQ(note["value"], "选定胜出点子：语音点餐");
  EXPECT_EQ(note["reply"],
            "已选定「语音点餐」作为本轮收敛方案！接下来请直接描述用户的「使用过程」（3-4 步核心操作即可）。");
  EXPECT_EQ(note["aiPowered"], false);

  // An idea of blanks is not refused: trimming U+3000 leaves an empty text, which is stored, and
  // the phase moves on to "usage" all the same.
  Json blank = workshop_at(3);
  blank["steps"][3]["fields"] = nullptr;
  ASSERT_EQ(act(blank, 3, {{"action", "ideas_select_winner"}, {"text", "\u3000"}}), "");
  EXPECT_EQ(blank["steps"][3]["fields"], (Json{{"一句话点子", ""}})) << "fields made when null";
  EXPECT_EQ(ideas(blank)["phase"], "usage");
}

// Fills the two fields that `canConfirm` depends on in step 05. Tests take one away, or start
// without them, to see the flag stay false.
Json with_prototype_fields() {
  Json doc = workshop_at(4);
  doc["steps"][4]["fields"] = Json{{"原型用途", "验证点餐"}, {"展示图说明", "菜单界面"}};
  return doc;
}

// The index is stored as sent, even when it is out of range. 7 and -1 are named like the
// storyboard, yet only an exact 2 generates panels. A missing or non-integer index counts as 0.
TEST(SelectPrototypeType, NamesTheFormAndGeneratesPanelsOnlyForTheStoryboard) {
  struct Case {
    Json type_index;  // null: no key
    std::int64_t stored;
    const char* form;
    bool storyboard;
  };
  const std::vector<Case> cases = {
      {0, 0, "界面草图原型", false},     {1, 1, "实物/服务流程原型", false},  {2, 2, "九宫格故事板原型", true},
      {7, 7, "九宫格故事板原型", false}, {-1, -1, "九宫格故事板原型", false}, {nullptr, 0, "界面草图原型", false},
      {"2", 0, "界面草图原型", false},
  };
  // Panels and an approval from an earlier choice are put in place for each row. The other forms
  // must leave those panels alone, but any choice withdraws the approval.
  const Json earlier_panels = Json::array({Json{{"title", "旧"}, {"desc", "旧"}}});
  for (const Case& c : cases) {
    Json doc = workshop_at(4);
    doc["steps"][4]["storyboardPanels"] = earlier_panels;
    doc["steps"][4]["storyApproved"] = true;
    Json body{{"action", "select_prototype_type"}};
    if (!c.type_index.is_null()) body["typeIndex"] = c.type_index;
    ASSERT_EQ(act(doc, 4, body), "") << to_wire_text(c.type_index);
    const Json& step = doc["steps"][4];
    EXPECT_EQ(step["prototypeImage"], c.stored);
    EXPECT_EQ(step["storyApproved"], false);
    EXPECT_EQ(step["storyboardPanels"], c.storyboard ? local_storyboard_panels() : earlier_panels);
    EXPECT_EQ(step["canConfirm"], false) << "fields are missing";
    const std::string hint =
        c.storyboard ? "已生成九宫格故事板分镜草稿，请核对并点击「确认故事板」或用本地 SD 1.5 + LCM 生成分镜图。"
                     : "可点击「用本地 SD 1.5 + LCM 生成原型主图」或上传手绘原型照片，完成后点击确认本步。";
    EXPECT_EQ(last_note(doc, 4)["value"], std::string("选定原型形式：") + c.form);
    EXPECT_EQ(last_note(doc, 4)["reply"], std::string("已选定「") + c.form + "」。" + hint);
    EXPECT_FALSE(step["fields"].contains("原型形式"));
  }
}

// Nine panels are enough for the answer to be taken, even though these lack `desc` and carry an
// extra key; they are stored unchanged. The note reports aiPowered as false even so, because its
// own text does not come from the model. With both fields filled, the step can be confirmed
// without waiting for the storyboard's approval.
TEST(SelectPrototypeType, ModelPanelsAreStoredButTheNoteStaysLocal) {
  Json panels = Json::array();
  for (int i = 0; i < 9; ++i) panels.push_back(Json{{"title", "格"}, {"extra", i}});
  ScriptedChat chat;
  chat.then_json({{"panels", panels}});
  Json doc = with_prototype_fields();
  ASSERT_EQ(act(doc, 4, {{"action", "select_prototype_type"}, {"typeIndex", 2}}, model_of(chat)), "");
  EXPECT_EQ(doc["steps"][4]["storyboardPanels"], panels);
  EXPECT_EQ(doc["steps"][4]["canConfirm"], true);
  EXPECT_EQ(last_note(doc, 4)["aiPowered"], false);
}

// Unlike panels written by the model, edited ones are cleaned: titles are trimmed and the number 5
// turns into an empty title. Of the twelve sent, the first nine stay, so the last one stored is
// 第8格, counted from 0. Any such edit takes back the approval.
TEST(UpdateStoryboardPanels, NormalisesUpToNineAndWithdrawsApproval) {
  Json doc = workshop_at(4);
  doc["steps"][4]["storyApproved"] = true;
  Json edited = Json::array();
  for (int i = 0; i < 12; ++i) edited.push_back(Json{{"title", " 第" + std::to_string(i) + "格 "}, {"desc", "说明"}});
  edited[0]["title"] = 5;
  ASSERT_EQ(act(doc, 4, {{"action", "update_storyboard_panels"}, {"panels", edited}}), "");
  const Json& stored = doc["steps"][4]["storyboardPanels"];
  ASSERT_EQ(stored.size(), 9u);
  EXPECT_EQ(stored[0], (Json{{"title", ""}, {"desc", "说明"}}));
  EXPECT_EQ(stored[8], (Json{{"title", "第8格"}, {"desc", "说明"}}));
  EXPECT_EQ(doc["steps"][4]["storyApproved"], false);
  EXPECT_EQ(doc["steps"][4]["notes"], Json::array());

  // An empty array is a valid edit that clears the storyboard. A missing key or an object, even
  // one with index-like keys, is refused and must leave the document untouched.
  ASSERT_EQ(act(doc, 4, {{"action", "update_storyboard_panels"}, {"panels", Json::array()}}), "");
  EXPECT_EQ(doc["steps"][4]["storyboardPanels"], Json::array());

  for (const Json& body : {Json{{"action", "update_storyboard_panels"}},
                           Json{{"action", "update_storyboard_panels"}, {"panels", Json{{"0", "x"}}}}}) {
    Json untouched = workshop_at(4);
    const Json before = untouched;
    EXPECT_EQ(act(untouched, 4, body), "400 缺少故事板分镜数组");
    EXPECT_EQ(untouched, before);
  }
}

// Approval and confirmation are separate: the storyboard counts as approved even when a field is
// missing, but `canConfirm` turns true only with both fields present.
TEST(ApproveStoryboard, ApprovesAndOffersConfirmationOnlyWithBothFields) {
  Json doc = with_prototype_fields();
  ASSERT_EQ(act(doc, 4, {{"action", "approve_storyboard"}}), "");
  EXPECT_EQ(doc["steps"][4]["storyApproved"], true);
  EXPECT_EQ(doc["steps"][4]["canConfirm"], true);
  EXPECT_EQ(last_note(doc, 4)["value"], "确认九宫格故事板");
  EXPECT_EQ(last_note(doc, 4)["reply"],
            "九宫格故事板已定稿并同步至右侧原型说明卡（5-1），核对无误后即可点击「确认本步成果」进入第 06 步测试！");

  Json half = with_prototype_fields();
  half["steps"][4]["fields"].erase("展示图说明");
  ASSERT_EQ(act(half, 4, {{"action", "approve_storyboard"}}), "");
  EXPECT_EQ(half["steps"][4]["storyApproved"], true);
  EXPECT_EQ(half["steps"][4]["canConfirm"], false);
}

// The photo list is removed first, so the first upload has to create it. Each upload appends a
// photo and replaces the current picture. The name and caption in the body are ignored in favour
// of fixed texts.
TEST(UploadPrototypeImage, KeepsEveryUploadAsAPhotoAndTheLatestAsThePicture) {
  Json doc = workshop_at(4);
  doc["steps"][4].erase("boardPhotos");
  ASSERT_EQ(act(doc, 4,
                {{"action", "upload_prototype_image"},
                 {"dataUrl", " data:image/png;base64,AA"},
                 {"name", "别的名字.png"},
                 {"caption", "别的说明"}}),
            "");
  ASSERT_EQ(act(doc, 4, {{"action", "upload_prototype_image"}, {"dataUrl", "data:image/png;base64,BB"}}), "");
  const Json& step = doc["steps"][4];
  EXPECT_EQ(step["customPrototypeImage"], "data:image/png;base64,BB");
  ASSERT_EQ(step["boardPhotos"].size(), 2u);
  const Json& first = step["boardPhotos"][0];
  EXPECT_EQ(first["dataUrl"], " data:image/png;base64,AA") << "stored untrimmed";
  EXPECT_EQ(first["name"], "第05步-原型草图.jpg");
  EXPECT_EQ(first["caption"], "原型展示图");
  EXPECT_EQ(first.size(), 5u);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(first["id"], step["boardPhotos"][1]["id"]);
  EXPECT_EQ(step["notes"], Json::array());

  // `step` refers into `doc`, so the checks after this call see its result. An empty picture
  // clears the current one but keeps the photos already collected.
  ASSERT_EQ(act(doc, 4, {{"action", "upload_prototype_image"}, {"dataUrl", ""}}), "");
  EXPECT_EQ(step["customPrototypeImage"], "");
  EXPECT_EQ(step["boardPhotos"].size(), 2u) << "an empty picture adds no photo";
}

// Without a goal the action is refused before anything is written. A single space is enough to
// pass, since the goal is tested for being empty without trimming.
TEST(ConfirmTestMaterials, NeedsATestGoalWhichIsNotTrimmed) {
  Json doc = workshop_at(5);
  const Json before = doc;
  EXPECT_EQ(act(doc, 5, {{"action", "confirm_test_materials"}}), "400 请先确认测试目标");
  EXPECT_EQ(doc, before);

  doc["steps"][5]["fields"]["测试目标"] = " ";
  ASSERT_EQ(act(doc, 5, {{"action", "confirm_test_materials"}}), "");
  EXPECT_EQ(doc["steps"][5]["ready"], true);
  EXPECT_EQ(last_note(doc, 5)["value"], "确认并导出测试材料");
  EXPECT_EQ(last_note(doc, 5)["reply"],
            "右侧已生成测试问题清单（6-1）与空白四格反馈表（6-2）。完成现场测试后，请提交「现场反馈」与「本轮改进」。");
}

// The first run has no model and quotes the feedback in the local grid; the second replaces that
// grid as a whole. The model's two keys are therefore all that remains, with no local texts filled
// in for the others. Here the note does follow the source, in both its wording and its `aiPowered`
// flag.
TEST(ResynthesizeFeedback, RebuildsTheGridAndSaysWhoDidIt) {
  Json doc = workshop_at(5);
  doc["steps"][5]["fields"] = Json{{"现场反馈", "字太小"}};
  ASSERT_EQ(act(doc, 5, {{"action", "resynthesize_feedback"}}), "");
  EXPECT_EQ(doc["steps"][5]["feedbackGrid"]["positive"], "现场记录：字太小");
  EXPECT_EQ(last_note(doc, 5)["value"], "重新整理四格反馈表");
  EXPECT_EQ(last_note(doc, 5)["reply"], "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。");
  EXPECT_EQ(last_note(doc, 5)["aiPowered"], false);

  ScriptedChat chat;
  chat.then_json({{"positive", "认可"}, {"negative", "字小"}});
  ASSERT_EQ(act(doc, 5, {{"action", "resynthesize_feedback"}}, model_of(chat)), "");
  EXPECT_EQ(doc["steps"][5]["feedbackGrid"], (Json{{"positive", "认可"}, {"negative", "字小"}}));
  EXPECT_EQ(last_note(doc, 5)["reply"], "已由本地模型重新整理四格反馈表，右侧卡片已同步更新。");
  EXPECT_EQ(last_note(doc, 5)["aiPowered"], true);
}

TEST(StepsFourToSixActions, BelongToTheirOwnStepAndNeedItsObject) {
  struct Case {
    const char* action;
    std::size_t step;
  };
  const std::vector<Case> cases = {
      {"ideas_seed", 3},
      {"ideas_scamper_method", 3},
      {"ideas_vote", 3},
      {"ideas_phase", 3},
      {"ideas_select_winner", 3},
      {"select_prototype_type", 4},
      {"update_storyboard_panels", 4},
      {"approve_storyboard", 4},
      {"upload_prototype_image", 4},
      {"confirm_test_materials", 5},
      {"resynthesize_feedback", 5},
  };
  for (const Case& c : cases) {
    Json doc = workshop_at(6);
    // Picks a neighbouring step that exists: 3 gives 4, 4 gives 5, and 5 gives 4. The refusal must
    // then come from the action belonging elsewhere, not from a missing step.
    const std::size_t other = c.step == 5 ? 4 : c.step + 1;
    // The panels are sent with every action so that update_storyboard_panels cannot fail for lack
    // of them and hide the error under test.
    EXPECT_EQ(act(doc, other, {{"action", c.action}, {"panels", Json::array()}}),
              std::string("400 不支持的操作：") + c.action);

    Json short_doc = workshop_at(6);
    // The index still exists, but a step that is not an object is reported as missing. This check
    // comes before the actions' own ones: confirm_test_materials gives this error and not the one
    // about the test goal.
    short_doc["steps"][c.step] = "不是对象";
    EXPECT_EQ(act(short_doc, c.step, {{"action", c.action}, {"panels", Json::array()}}), "400 步骤不存在") << c.action;
  }
}

}  // namespace
}  // namespace velk::testing
