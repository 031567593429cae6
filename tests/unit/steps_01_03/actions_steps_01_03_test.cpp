/*
 * Runs the button actions of steps 01 to 03 on a workshop document and checks the fields, flags
 * and notes they leave. Each test takes a document from the fixtures, sends an action body through
 * run_step_action, and reads the same document again, since actions change it in place. An empty
 * result means the action was carried out; a filled one holds the status and text of a refusal.
 * Indexes count from zero, so index 0 is step 01. Tests that involve the model script its answers
 * and use the recorded requests to check the prompt, while the others run with no model and get
 * the local results.
 */
#include <gtest/gtest.h>

#include "server/flow/step_action.h"
#include "server/flow/step_rules.h"
#include "tests/unit/steps_01_03/steps_01_03_fixtures.h"

namespace velk::testing {
namespace {

// The document is taken by reference and changed, the body by value so that tests can pass a
// braced list. Without an engine argument the action runs with no model and has to use its local
// path.
ActionResult act(Json& doc, std::size_t index, Json body, const FlowEngine& engine = no_model()) {
  return run_step_action(doc, index, body, engine);
}

// Takes its own copy of the document, so a caller can go on using the original after the refusal.
void expect_refused(Json doc, std::size_t index, const Json& body, const char* text) {
  const Json before = doc;
  ActionResult result = act(doc, index, body);
  ASSERT_TRUE(result.has_value()) << body;
  EXPECT_EQ(result->status, 400u) << body;
  EXPECT_EQ(result->message, text) << body;
  EXPECT_EQ(doc, before) << body;  // nothing written before a refusal
}

// The three texts differ, so a test can tell from the chosen topic which position was used.
Json with_three_candidates() {
  Json doc = fresh_workshop();
  doc["steps"][0]["candidates"] = Json::array({"命题一", "命题二", "命题三"});
  return doc;
}

TEST(ChooseTopic, TakesTheCandidateAtTheCount) {
  struct Case {
    Json index;
    const char* topic;
    const char* note_value;
  };
  // Only a whole number from zero up selects by position: 2 gives the third candidate, and the
  // note counts from one, so it says 3. A negative number, a text, a fraction and an absent index
  // all fall back to the first candidate instead of being refused.
  for (const Case& c : std::vector<Case>{{2, "命题三", "选用命题 3"},
                                         {0, "命题一", "选用命题 1"},
                                         {-1, "命题一", "选用命题 1"},
                                         {"1", "命题一", "选用命题 1"},
                                         {1.5, "命题一", "选用命题 1"},
                                         {nullptr, "命题一", "选用命题 1"}}) {
    Json doc = with_three_candidates();
    Json body = {{"action", "choose_topic"}};
    // A null in the table stands for a body without the key.
    if (!c.index.is_null()) body["index"] = c.index;
    ASSERT_FALSE(act(doc, 0, body).has_value()) << body;
    const Json& step = doc["steps"][0];
    EXPECT_EQ(step["chosen"], c.topic) << body;
    EXPECT_EQ(step["fields"]["本轮命题"], c.topic);
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["confirmed"], true);
    EXPECT_EQ(step["needsReview"], false);
    EXPECT_EQ(last_note(doc, 0)["value"], c.note_value);
    EXPECT_EQ(last_note(doc, 0)["reply"], "已确认本轮命题，右侧已生成问题方向卡（1-1），并解锁第 02 步「共情用户」。");
    EXPECT_EQ(last_note(doc, 0)["aiPowered"], false);
  }
}

TEST(ChooseTopic, RefusesWithoutATextCandidate) {
  // Index 3 is one past the last of three candidates. Unlike -1 it is a usable number, so it is
  // refused and does not fall back to 0.
  expect_refused(with_three_candidates(), 0, {{"action", "choose_topic"}, {"index", 3}}, "候选命题不存在");
  expect_refused(fresh_workshop(), 0, {{"action", "choose_topic"}}, "候选命题不存在");
  Json odd = fresh_workshop();
  // A candidate must be a text: the number 7 at position 0 is refused, while the empty text at
  // position 1 is accepted.
  odd["steps"][0]["candidates"] = Json::array({7, ""});
  expect_refused(odd, 0, {{"action", "choose_topic"}, {"index", 0}}, "候选命题不存在");
  ASSERT_FALSE(act(odd, 0, {{"action", "choose_topic"}, {"index", 1}}).has_value());  // an empty text is a candidate
  EXPECT_EQ(odd["steps"][0]["chosen"], "");
}

TEST(ChooseTopic, ReplacingAConfirmedTopicReopensLaterSteps) {
  Json first = with_three_candidates();
  first["steps"][1]["confirmed"] = true;  // stands for work built on an earlier choice
  first["report"]["confirmed"] = true;
  ASSERT_FALSE(act(first, 0, {{"action", "choose_topic"}, {"index", 0}}).has_value());
  EXPECT_EQ(first["steps"][1]["confirmed"], true);  // first choice: later steps untouched
  EXPECT_EQ(first["report"]["confirmed"], true);

  // Gives step 02 some material before the second choice. With step 01 now confirmed on the first
  // candidate, choosing the second one changes the topic under work already done, so step 02 and
  // the report lose their confirmation.
  first["steps"][1]["notes"] = Json::array({make_step_note("v", "r", false)});
  ASSERT_FALSE(act(first, 0, {{"action", "choose_topic"}, {"index", 1}}).has_value());
  EXPECT_EQ(first["steps"][1]["confirmed"], false);
  EXPECT_EQ(first["steps"][1]["needsReview"], true);
  EXPECT_EQ(first["report"]["confirmed"], false);
  EXPECT_EQ(first["steps"][0]["chosen"], "命题二");
  EXPECT_EQ(first["steps"][0]["confirmed"], true);
}

TEST(RechooseTopic, ClearsTheChoiceButKeepsTheMaterial) {
  Json doc = with_topic("社区老人如何在食堂点餐？");
  doc["steps"][0]["fields"]["本轮命题"] = "社区老人如何在食堂点餐？";
  // Copied before the action so that the list can be compared afterwards: rechoosing adds no note.
  const Json notes = doc["steps"][0]["notes"];
  ASSERT_FALSE(act(doc, 0, {{"action", "rechoose_topic"}}).has_value());
  const Json& step = doc["steps"][0];
  EXPECT_EQ(step["chosen"], nullptr);
  EXPECT_EQ(step["ready"], false);
  EXPECT_EQ(step["confirmed"], false);
  // The old topic stays in the fields although chosen is cleared. The next choice is compared with
  // it.
  EXPECT_EQ(step["fields"]["本轮命题"], "社区老人如何在食堂点餐？");
  EXPECT_EQ(step["candidates"].size(), 3u);
  EXPECT_EQ(step["notes"], notes);
  // With step 01 unconfirmed, step 02 no longer has all its earlier steps behind it.
  EXPECT_FALSE(earlier_steps_confirmed(doc, 1));
}

// Rechoosing unconfirms step 01 first, so the work built on the old topic is
// recognised by the topic it kept, not by step 01's flag.
TEST(RechooseTopic, ChoosingAnotherTopicAfterwardsReopensTheWorkBuiltOnTheOldOne) {
  struct Case {
    const char* what;
    std::size_t chosen;
    bool later_confirmed;
    bool reopened;
  };
  // The document starts on "命题一". Index 1 picks "命题二", which differs from the kept topic and
  // reopens confirmed later steps; index 0 picks the same text and leaves them confirmed. In the
  // last case nothing later was confirmed, so step 02 is not marked for review even though it has
  // a note.
  const Case cases[] = {
      {"another topic", 1, true, true},
      {"the same topic again", 0, true, false},
      {"another topic, nothing built on the old one", 1, false, false},
  };
  for (const Case& c : cases) {
    Json doc = with_topic("命题一");
    doc["steps"][0]["candidates"] = Json::array({"命题一", "命题二", "命题三"});
    doc["steps"][0]["fields"]["本轮命题"] = "命题一";
    doc["steps"][1]["confirmed"] = c.later_confirmed;
    doc["steps"][1]["notes"] = Json::array({make_step_note("v", "r", false)});
    doc["steps"][2]["confirmed"] = c.later_confirmed;
    doc["report"]["confirmed"] = c.later_confirmed;
    ASSERT_FALSE(act(doc, 0, {{"action", "rechoose_topic"}}).has_value()) << c.what;
    // This choice runs while step 01 is unconfirmed, so the flag alone would make it look like a
    // first choice and leave the later steps untouched.
    ASSERT_FALSE(act(doc, 0, {{"action", "choose_topic"}, {"index", c.chosen}}).has_value()) << c.what;
    EXPECT_EQ(doc["steps"][0]["confirmed"], true) << c.what;
    // Later work stays confirmed only if it was confirmed before and the topic did not change.
    EXPECT_EQ(doc["steps"][1]["confirmed"], c.later_confirmed && !c.reopened) << c.what;
    EXPECT_EQ(doc["steps"][1]["needsReview"], c.reopened) << c.what;
    EXPECT_EQ(doc["steps"][2]["confirmed"], c.later_confirmed && !c.reopened) << c.what;
    EXPECT_EQ(doc["report"]["confirmed"], c.later_confirmed && !c.reopened) << c.what;
  }
}

TEST(RegenerateCandidates, LocalAndModelCandidates) {
  Json doc = with_topic();
  ASSERT_FALSE(act(doc, 0, {{"action", "regenerate_candidates"}}).has_value());
  // With no model the candidates are built from the fields of step 01: the user, the place and the
  // problem all appear in the sentence.
  EXPECT_EQ(doc["steps"][0]["candidates"][0], "社区老人在社区食堂时，如何应对「看不清菜单」？");
  EXPECT_EQ(last_note(doc, 0)["value"], "重新生成候选命题");
  EXPECT_EQ(last_note(doc, 0)["reply"], "已根据当前信息重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。");
  EXPECT_EQ(last_note(doc, 0)["aiPowered"], false);
  // New candidates do not undo the earlier choice: the topic stays chosen and the step confirmed
  // until the group picks again.
  EXPECT_EQ(doc["steps"][0]["chosen"], "社区老人如何在食堂点餐？");
  EXPECT_EQ(doc["steps"][0]["confirmed"], true);

  ScriptedChat chat;
  chat.then_json({{"candidates", {"甲？", "乙？", "丙？"}}});
  ASSERT_FALSE(act(doc, 0, {{"action", "regenerate_candidates"}}, model_of(chat)).has_value());
  EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"甲？", "乙？", "丙？"}));
  EXPECT_EQ(last_note(doc, 0)["reply"], "已由本地模型重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。");
  EXPECT_EQ(last_note(doc, 0)["aiPowered"], true);
  // The fields must reach the prompt as well, or the model's candidates would have no tie to what
  // the group entered.
  EXPECT_NE(chat.requests()[0].user.find("- 遇到的问题：看不清菜单"), std::string::npos);
}

TEST(ConfirmGuide, CopiesTheDraftIntoTheFields) {
  struct Case {
    Json version;
    const char* note_value;
  };
  // The version is quoted in the note only when it is a number: 3 gives "V3", but the text "3"
  // gives "V1".
  for (const Case& c : std::vector<Case>{{1, "确认访谈提纲 V1"}, {3, "确认访谈提纲 V3"}, {"3", "确认访谈提纲 V1"}}) {
    Json doc = with_guide(c.version);
    doc["steps"][1]["guideDraft"]["主要问题"] = Json::array({"甲", "乙"});  // copied whatever its type
    ASSERT_FALSE(act(doc, 1, {{"action", "confirm_guide"}}).has_value());
    const Json& step = doc["steps"][1];
    EXPECT_EQ(step["fields"]["主要问题"], Json::array({"甲", "乙"}));
    EXPECT_EQ(step["fields"]["扩展问题"], "追问一\n追问二");
    EXPECT_EQ(step["fields"]["访谈对象"], "食堂阿姨");
    EXPECT_EQ(step["ready"], true);
    // Confirming the guide makes the step ready but not confirmable. That takes the quote and the
    // situation, which later actions fill in.
    EXPECT_EQ(step["canConfirm"], false);
    EXPECT_EQ(last_note(doc, 1)["value"], c.note_value);
    EXPECT_EQ(last_note(doc, 1)["reply"],
              "右侧已生成访谈提纲（2-1）。现在可以开启现场访谈录音并提交，再点选受访者引言并补充情境描述。");
  }
  Json text_draft = with_guide();
  // A draft that is a text has no entries to copy. The action still succeeds and sets ready, and
  // leaves the field out instead of inventing it.
  text_draft["steps"][1]["guideDraft"] = "一段文字";
  ASSERT_FALSE(act(text_draft, 1, {{"action", "confirm_guide"}}).has_value());
  EXPECT_FALSE(text_draft["steps"][1]["fields"].contains("主要问题"));
  EXPECT_EQ(text_draft["steps"][1]["ready"], true);

  // This document has a topic but no guide draft, and that alone is enough for the refusal.
  expect_refused(with_topic(), 1, {{"action", "confirm_guide"}}, "尚未生成访谈提纲草稿");
}

TEST(InterviewRecording, LocalQuotesFromTheTranscript) {
  Json doc = with_confirmed_guide();
  // Cut at the full stop, the exclamation mark and the line feed, this gives four pieces. The
  // three long ones become quotes without their end marks; the single character "好" is not taken.
  const std::string transcript = "  中午十二点最忙。我们一般提前备好菜！有时候老人看不清菜单就会问很多遍\n好\n";
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", transcript}}).has_value());
  const Json& step = doc["steps"][1];
  // The transcript is stored whole apart from the white space at its ends, including the short
  // piece that gave no quote.
  EXPECT_EQ(step["interviewTranscript"], trim(transcript));
  EXPECT_EQ(step["interviewQuotes"],
            Json::array({"中午十二点最忙", "我们一般提前备好菜", "有时候老人看不清菜单就会问很多遍"}));
  EXPECT_EQ(last_note(doc, 1)["value"], "提交访谈录音记录");
  EXPECT_EQ(last_note(doc, 1)["reply"],
            "已从访谈记录中提炼出 3 条代表性受访者原话。请在下方点选最打动你的一句引言，再补充当时情境描述。");
  EXPECT_EQ(last_note(doc, 1)["aiPowered"], false);

  // The ideographic space counts as white space too, so this text is empty once trimmed. A number
  // is treated like an empty transcript.
  expect_refused(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", " \u3000\n"}},
                 "访谈录音记录不能为空");
  expect_refused(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", 12}}, "访谈录音记录不能为空");
}

TEST(InterviewRecording, ModelQuotesAreTrimmedAndCappedAtFive) {
  Json doc = with_confirmed_guide();
  // A quote picked earlier must outlive a new recording, although the list it came from is
  // replaced.
  doc["steps"][1]["fields"]["一句原话"] = "早先选的";
  ScriptedChat chat;
  // Trimming turns the first entry into "a"; the number and the empty text are dropped. Six texts
  // remain, so "f" is cut off by the limit of five. The limit applies after the dropping: counting
  // the raw entries would stop at "c".
  chat.then_json({{"quotes", {"  a ", 7, "", "b", "c", "d", "e", "f"}}});
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", " 记录 "}}, model_of(chat)));
  EXPECT_EQ(doc["steps"][1]["interviewQuotes"], Json::array({"a", "b", "c", "d", "e"}));
  EXPECT_EQ(doc["steps"][1]["fields"]["一句原话"], "早先选的");
  EXPECT_EQ(last_note(doc, 1)["aiPowered"], true);
  EXPECT_EQ(last_note(doc, 1)["reply"],
            "已从访谈记录中提炼出 5 条代表性受访者原话。请在下方点选最打动你的一句引言，再补充当时情境描述。");
  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& request = chat.requests()[0];
  // The transcript was sent with spaces round it and appears trimmed here, on the last line of the
  // prompt.
  EXPECT_EQ(request.user,
            "请从以下真实访谈记录中提炼 3 到 5 句最具代表性的受访者原话（严格忠实于原文，不要编造未说过的句子）：\n"
            "- 本轮命题：社区老人如何在食堂点餐？\n- 受访对象：食堂阿姨\n- 访谈记录：记录");
  EXPECT_FLOAT_EQ(request.temperature, 0.2f);
  EXPECT_EQ(request.num_predict, 500);
  // The model is held to an object with one required list of texts. Answers are checked again all
  // the same, as the number in the scripted list shows.
  EXPECT_EQ(to_wire_text(*request.format),
            R"({"additionalProperties":false,"properties":{"quotes":{"items":{"type":"string"},"type":"array"}},)"
            R"("required":["quotes"],"type":"object"})");
}

TEST(InterviewRecording, UnusableModelAnswersFallBackToKeySentences) {
  // Three answers that parse but give no quote: a list without a usable text, a text where the
  // list belongs, and an array where the object belongs.
  for (Json answer : {Json{{"quotes", {" ", 3}}}, Json{{"quotes", "一句"}}, Json::array({"a"})}) {
    Json doc = with_confirmed_guide();
    ScriptedChat chat;
    chat.then_json(answer);
    ASSERT_FALSE(act(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", "短"}}, model_of(chat)));
    // A transcript of one character still gives a quote here, while the lone "好" next to longer
    // sentences was left out. A recording that is accepted therefore does not end with an empty
    // list.
    EXPECT_EQ(doc["steps"][1]["interviewQuotes"], Json::array({"短"})) << answer;
    // The model was asked, but the quotes are local, so the note must not credit it.
    EXPECT_EQ(last_note(doc, 1)["aiPowered"], false);
  }
  Json doc = with_confirmed_guide();
  ScriptedChat chat;
  chat.then_error("连接失败");
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_interview_recording"}, {"transcript", "短"}}, model_of(chat)));
  EXPECT_EQ(doc["steps"][1]["interviewQuotes"], Json::array({"短"}));
  // The model's error stays out of the note that the group reads. To them a failed call looks like
  // an ordinary local result.
  EXPECT_EQ(last_note(doc, 1)["reply"].get<std::string>().find("连接失败"), std::string::npos);
}

TEST(DiscoveryCard, QuoteAndDescriptionSetCanConfirm) {
  Json doc = with_guide();  // the guide is not even confirmed: ready is not consulted
  // The quote is stored trimmed. One of the two needed fields is still absent, so canConfirm stays
  // false.
  ASSERT_FALSE(act(doc, 1, {{"action", "select_interview_quote"}, {"quote", " 顾不上看 "}}));
  EXPECT_EQ(doc["steps"][1]["fields"]["一句原话"], "顾不上看");
  EXPECT_EQ(doc["steps"][1]["canConfirm"], false);
  EXPECT_EQ(last_note(doc, 1)["value"], "选用受访者引言：「顾不上看」");
  EXPECT_EQ(last_note(doc, 1)["reply"],
            "已将该引言填入右侧人物发现卡（2-2）。请继续补充或核对「当时情境」与现场照片。");

  // The situation completes the pair and sets canConfirm. A behaviour of blanks is not written, so
  // the field does not come into being, and it is not needed for confirming.
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_discovery_description"}, {"scene", "午饭高峰"}, {"behavior", " "}}));
  EXPECT_EQ(doc["steps"][1]["fields"]["当时情境"], "午饭高峰");
  EXPECT_FALSE(doc["steps"][1]["fields"].contains("观察到的行为"));
  EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
  EXPECT_EQ(last_note(doc, 1)["value"], "更新当时情境与行为描述");
  EXPECT_EQ(last_note(doc, 1)["reply"], "右侧人物发现卡（2-2）已实时更新！核对无误后可点击「确认本步成果」。");

  const std::size_t notes = doc["steps"][1]["notes"].size();
  // An empty text and a number are both passed over, so the situation entered before is kept and
  // not wiped.
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_discovery_description"}, {"scene", ""}, {"behavior", 3}}));
  EXPECT_EQ(doc["steps"][1]["fields"]["当时情境"], "午饭高峰");
  EXPECT_EQ(doc["steps"][1]["notes"].size(), notes + 1);  // a note even when nothing changed

  // Each field can be sent alone; a body without the scene is no error.
  ASSERT_FALSE(act(doc, 1, {{"action", "submit_discovery_description"}, {"behavior", "反复询问"}}));
  EXPECT_EQ(doc["steps"][1]["fields"]["观察到的行为"], "反复询问");

  // A situation of blanks counts as filled for these two buttons.
  Json blanks = with_guide();
  // Put into the document directly, because the description action would pass over a text of
  // blanks.
  blanks["steps"][1]["fields"]["当时情境"] = "  ";
  ASSERT_FALSE(act(blanks, 1, {{"action", "select_interview_quote"}, {"quote", "顾不上"}}));
  EXPECT_EQ(blanks["steps"][1]["canConfirm"], true);

  expect_refused(with_guide(), 1, {{"action", "select_interview_quote"}, {"quote", "\u3000"}},
                 "请选择一句有效的受访者引言");
}

TEST(DiscoveryCard, FieldsAreCreatedWhenMissing) {
  Json doc = with_guide();
  doc["steps"][1]["fields"] = nullptr;
  ASSERT_FALSE(act(doc, 1, {{"action", "select_interview_quote"}, {"quote", "顾不上"}}));
  // A null in place of the fields is replaced by an object holding just the new quote.
  EXPECT_EQ(doc["steps"][1]["fields"], Json({{"一句原话", "顾不上"}}));
}

TEST(DiscoveryPhoto, StoredAsSentWithoutANote) {
  Json doc = with_guide();
  const std::size_t notes = doc["steps"][1]["notes"].size();
  ASSERT_FALSE(act(doc, 1, {{"action", "upload_discovery_photo"}, {"dataUrl", " data:image/png;base64,AAAA "}}));
  // The spaces at both ends are kept, unlike in the text actions, which trim their input.
  EXPECT_EQ(doc["steps"][1]["discoveryPhoto"], " data:image/png;base64,AAAA ");
  // A body without the picture clears the stored one and is not refused. Neither call leaves a
  // note.
  ASSERT_FALSE(act(doc, 1, {{"action", "upload_discovery_photo"}}));
  EXPECT_EQ(doc["steps"][1]["discoveryPhoto"], "");
  EXPECT_EQ(doc["steps"][1]["notes"].size(), notes);
}

TEST(PersonaFocus, StoresTheCardAndTheFocus) {
  Json doc = at_step_03();
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_persona_focus"}, {"focus", " 高峰期效率 "}}));
  const Json& step = doc["steps"][2];
  EXPECT_EQ(step["personaChosen"], "高峰期效率");
  EXPECT_EQ(step["personaDetails"]["职位"], "食堂阿姨");
  // The local card works the trimmed focus into the third line of its description.
  EXPECT_EQ(step["personaDetails"]["用户描述"][2], "侧重：高峰期效率");
  EXPECT_EQ(last_note(doc, 2)["value"], "确认画像侧重点 · 高峰期效率");
  EXPECT_EQ(last_note(doc, 2)["reply"], "已生成 A1 横版用户画像卡（3-1）。请继续核对字段并发送「HMW 原稿：……」。");
  EXPECT_EQ(last_note(doc, 2)["aiPowered"], false);

  const Json card = {{"用户描述", {"一", "二", "三"}}};
  ScriptedChat chat;
  chat.then_json(card);
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_persona_focus"}}, model_of(chat)));
  EXPECT_EQ(doc["steps"][2]["personaChosen"], "");
  // The model's card is stored exactly as answered, even with a single key; the local values are
  // not merged in.
  EXPECT_EQ(doc["steps"][2]["personaDetails"], card);
  // A body without a focus is accepted. The focus becomes an empty text and the note ends after
  // its separator.
  EXPECT_EQ(last_note(doc, 2)["value"], "确认画像侧重点 · ");
  EXPECT_EQ(last_note(doc, 2)["aiPowered"], true);
}

TEST(ChooseHmw, ReadyOnlyWithAPersonaAndAText) {
  Json doc = at_step_03();
  // The trimmed text is stored and noted even though there is no persona yet; the two flags simply
  // stay false.
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_hmw"}, {"text", " 我们如何让老人更快点餐？ "}}));
  EXPECT_EQ(doc["steps"][2]["hmwChoice"], "我们如何让老人更快点餐？");
  EXPECT_EQ(doc["steps"][2]["ready"], false);  // no persona yet
  EXPECT_EQ(doc["steps"][2]["canConfirm"], false);
  EXPECT_EQ(last_note(doc, 2)["value"], "选定本轮 HMW：我们如何让老人更快点餐？");
  EXPECT_EQ(last_note(doc, 2)["reply"],
            "已定稿本轮 HMW：「我们如何让老人更快点餐？」。右侧已同步 HMW "
            "卡（3-2），核对无误后点击「确认本步成果」解锁第 04 步创意发散！");

  // An empty focus is enough to count as a persona: the next non-empty choice sets both flags.
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_persona_focus"}, {"focus", ""}}));
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_hmw"}, {"text", ""}}));
  EXPECT_EQ(doc["steps"][2]["hmwChoice"], "");
  EXPECT_EQ(doc["steps"][2]["ready"], false);  // an empty choice sets no flag

  ASSERT_FALSE(act(doc, 2, {{"action", "choose_hmw"}, {"text", "我们如何让老人更快点餐？"}}));
  EXPECT_EQ(doc["steps"][2]["ready"], true);
  EXPECT_EQ(doc["steps"][2]["canConfirm"], true);

  // Emptying the choice afterwards stores the empty text but leaves the flags as they were, so
  // ready does not prove that a text is still there.
  ASSERT_FALSE(act(doc, 2, {{"action", "choose_hmw"}, {"text", ""}}));
  EXPECT_EQ(doc["steps"][2]["ready"], true);  // nothing here sets them back
  EXPECT_EQ(doc["steps"][2]["canConfirm"], true);
}

TEST(StepActions, BelongToTheirOwnStep) {
  Json doc = at_step_03();
  // Each action exists but is sent to a step it does not belong to. The answer is the one for an
  // unsupported action, naming it, and the document stays as it was.
  for (const auto& [action, wrong_index] : std::vector<std::pair<const char*, std::size_t>>{
           {"choose_topic", 1}, {"confirm_guide", 0}, {"choose_hmw", 1}, {"upload_discovery_photo", 2}}) {
    const Json before = doc;
    ActionResult result = act(doc, wrong_index, {{"action", action}});
    ASSERT_TRUE(result.has_value()) << action;
    EXPECT_EQ(result->message, std::string("不支持的操作：") + action);
    EXPECT_EQ(doc, before);
  }
}

TEST(StepActions, MissingStepObjectsAreRefusedNotCreated) {
  Json doc = fresh_workshop();
  // With no step objects at all, index 0 points at nothing. The actions must refuse, not add a
  // step to write to. One document serves the whole loop because no action may change it.
  doc["steps"] = Json::array();
  for (const char* action : {"choose_topic", "rechoose_topic", "regenerate_candidates"}) {
    ActionResult result = act(doc, 0, {{"action", action}});
    ASSERT_TRUE(result.has_value()) << action;
    EXPECT_EQ(result->status, 400u) << action;
    EXPECT_EQ(doc["steps"], Json::array()) << action;
  }
}

}  // namespace
}  // namespace velk::testing
