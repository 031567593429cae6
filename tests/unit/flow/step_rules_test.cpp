/*
 * Pins the rules that decide when a workshop step opens, when it can be confirmed, and which later
 * steps lose their confirmation after a change. The tests build a JSON workshop document from the
 * fixtures, edit steps by zero-based index, call one rule and compare the document or the answer.
 * The rules share that document: the confirmed flags that unlock a step also decide whether its
 * fields are copied forward, and the table of card owners decides whose content a saved card
 * counts as. Several cases feed wrongly typed values, which must read as absent or stay untouched.
 */
#include "server/flow/step_rules.h"

#include <gtest/gtest.h>

#include "server/base/json_text.h"
#include "tests/unit/flow/flow_fixtures.h"

namespace velk {
namespace {

using testing::confirmed_through;
using testing::template_workshop;

TEST(LockRule, OpensAStepOnlyWhenEveryEarlierStepIsConfirmed) {
  struct Case {
    const char* what;
    Json doc;
    std::size_t n;
    bool open;
  };
  // Steps 0 and 1 are confirmed, then step 0 is taken back. Step 2 must stay closed, which proves
  // that the rule looks at the whole run of earlier steps and not just at the one directly before.
  Json step0_unconfirmed = confirmed_through(1);
  step0_unconfirmed["steps"][0]["confirmed"] = false;
  Json confirmed_as_text = confirmed_through(0);
  confirmed_as_text["steps"][0]["confirmed"] = "true";
  // Removes the last of six confirmed steps. Index 7 must then stay closed, because a step that is
  // absent counts as unconfirmed.
  Json short_steps = confirmed_through(5);
  short_steps["steps"].erase(5);
  Json steps_as_object = template_workshop();
  steps_as_object["steps"] = Json{{"0", {{"confirmed", true}}}};
  // Index 6 is exempt from the lock and opens in a fresh workshop, while index 7 needs all six
  // steps: five confirmed are not enough.
  const Case cases[] = {
      {"step 0 of a fresh workshop", template_workshop(), 0, true},
      {"the report step of a fresh workshop", template_workshop(), 6, true},
      {"step 1 of a fresh workshop", template_workshop(), 1, false},
      {"step 2 after steps 0 and 1", confirmed_through(1), 2, true},
      {"step 2 with only step 1 confirmed", step0_unconfirmed, 2, false},
      {"a confirmed flag that is a text", confirmed_as_text, 1, false},
      {"index 7 with five steps confirmed", confirmed_through(4), 7, false},
      {"index 7 with all six confirmed", confirmed_through(5), 7, true},
      {"index 7 with a five-element steps array", short_steps, 7, false},
      {"a document that is not an object", Json::array(), 3, false},
      {"steps as an object keyed by position", steps_as_object, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(earlier_steps_confirmed(c.doc, c.n), c.open) << c.what;
}

TEST(CanConfirmRule, StepTwoNeedsReadinessAndTheDiscoveryCard) {
  Json doc = template_workshop();
  // The card alone is not enough for step 1: its ready flag is required as well, so the same
  // fields give false first and true once the flag is set.
  doc["steps"][1]["fields"] = {{"一句原话", "很麻烦"}, {"当时情境", "下雨天"}};
  EXPECT_FALSE(step_can_confirm(doc, 1)) << "filled discovery card but not ready";
  doc["steps"][1]["ready"] = true;
  EXPECT_TRUE(step_can_confirm(doc, 1));
  // An ideographic space and an ASCII space trim to nothing, so the field counts as empty and
  // blocks the step even though ready is still true.
  doc["steps"][1]["fields"]["当时情境"] = "\u3000 ";
  EXPECT_FALSE(step_can_confirm(doc, 1));
}

TEST(CanConfirmRule, OtherStepsNeedEveryListedFieldFilled) {
  Json doc = template_workshop();
  // Step 4 has two listed fields, and no ready flag is set here. Spoiling one of them is enough to
  // block it.
  doc["steps"][4]["fields"] = {{"原型用途", "演示"}, {"展示图说明", "草图"}};
  EXPECT_TRUE(step_can_confirm(doc, 4));
  doc["steps"][4]["fields"]["展示图说明"] = "\u3000\u3000";
  EXPECT_FALSE(step_can_confirm(doc, 4)) << "ideographic spaces only";
  doc["steps"][4]["fields"]["展示图说明"] = 5;
  EXPECT_FALSE(step_can_confirm(doc, 4)) << "a number is not a text";
  // An empty field list holds for any document, here one whose step 4 was just refused.
  EXPECT_TRUE(check_all_fields_filled({}, doc, 4));
}

TEST(StepFieldWrites, NeverCreateFieldsOrNotes) {
  // This step has no fields object, and its notes are a text. Both writers must leave it alone:
  // creating the one or replacing the other would change the stored shape.
  Json step = {{"notes", "已被替换"}};
  set_step_field(step, "目标用户", "学生");
  append_step_note(step, "消息", "回复", false);
  EXPECT_EQ(step, (Json{{"notes", "已被替换"}}));

  Json kept = {{"fields", {{"目标用户", " 学生 "}}}, {"notes", Json::array()}};
  set_step_field(kept, "具体场景", "食堂");
  EXPECT_EQ(step_field_text(kept, "目标用户"), " 学生 ") << "read untrimmed";
  EXPECT_EQ(step_field_text(kept, "具体场景"), "食堂");
  // A field that was never written reads as an empty text, so callers need no separate check for
  // the key.
  EXPECT_EQ(step_field_text(kept, "遇到的问题"), "");
}

TEST(StepNote, SerialisesItsFourKeysInByteOrder) {
  Json step = {{"notes", Json::array()}};
  append_step_note(step, "值", "回复", true);
  ASSERT_EQ(step["notes"].size(), 1u);
  const std::string text = to_wire_text(step["notes"][0]);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // timestamp differs on each run, so only the text around it is compared.
  EXPECT_EQ(text.rfind("{\"aiPowered\":true,\"reply\":\"回复\",\"timestamp\":\"", 0), 0u) << text;
  EXPECT_NE(text.find("+00:00\",\"value\":\"值\"}"), std::string::npos) << text;
}

TEST(InvalidateLaterSteps, UnconfirmsLaterStepsAndMarksOnlyThoseWithContent) {
  Json doc = confirmed_through(5);
  doc["report"]["confirmed"] = true;
  // Each later step gets a different kind of content: step 2 a field, step 3 a note, step 5 a
  // saved card in slot 8. Step 4 gets none, since slot 0 belongs to step 0, so it loses its
  // confirmation without being marked for review.
  doc["steps"][2]["fields"] = {{"画像名称", "小李"}};
  doc["steps"][3]["notes"] = Json::array({"一条"});
  doc["artifacts"]["saved"][8] = "<div>四格反馈表</div>";   // step 5's own card
  doc["artifacts"]["saved"][0] = "<div>step 0 card</div>";  // not step 4's
  invalidate_later_steps(doc, 1);
  // The changed step itself and those before it keep their state; the effect starts at the index
  // after the one passed in.
  for (int i : {0, 1}) {
    EXPECT_TRUE(doc["steps"][i]["confirmed"].get<bool>()) << i;
    EXPECT_FALSE(doc["steps"][i]["needsReview"].get<bool>()) << i;
  }
  for (int i : {2, 3, 4, 5}) EXPECT_FALSE(doc["steps"][i]["confirmed"].get<bool>()) << i;
  EXPECT_TRUE(doc["steps"][2]["needsReview"].get<bool>());
  EXPECT_TRUE(doc["steps"][3]["needsReview"].get<bool>());
  EXPECT_FALSE(doc["steps"][4]["needsReview"].get<bool>());
  EXPECT_TRUE(doc["steps"][5]["needsReview"].get<bool>());
  EXPECT_FALSE(doc["report"]["confirmed"].get<bool>());
}

TEST(InvalidateLaterSteps, LastStepOnlyClearsTheReportAndOddShapesAreTolerated) {
  Json doc = confirmed_through(5);
  doc["report"]["confirmed"] = true;
  const Json steps_before = doc["steps"];
  invalidate_later_steps(doc, 5);
  EXPECT_EQ(doc["steps"], steps_before);
  EXPECT_FALSE(doc["report"]["confirmed"].get<bool>());

  // Every part the rule would touch has the wrong type here. The call must neither throw nor
  // convert anything, so the document is compared whole.
  Json odd = {{"steps", Json::array({1, "two"})}, {"report", "none"}, {"artifacts", {{"saved", "x"}}}};
  const Json odd_before = odd;
  invalidate_later_steps(odd, 0);
  EXPECT_EQ(odd, odd_before);
}

TEST(PrefillStepFields, CopiesFromConfirmedEarlierStepsWithoutReplacing) {
  Json doc = confirmed_through(1);
  // Only two of these three fields are carried into step 2; 遇到的问题 is left behind. The spaces
  // around 新生 and the empty text are copied as they are.
  doc["steps"][0]["fields"] = {{"目标用户", " 新生 "}, {"具体场景", ""}, {"遇到的问题", "排队"}};
  prefill_step_fields(doc, 2);
  EXPECT_EQ(doc["steps"][2]["fields"], (Json{{"目标用户", " 新生 "}, {"具体场景", ""}})) << "copied unchanged";

  doc["steps"][2]["fields"] = {{"具体场景", ""}};
  prefill_step_fields(doc, 2);
  EXPECT_EQ(doc["steps"][2]["fields"], (Json{{"目标用户", " 新生 "}, {"具体场景", ""}})) << "existing key stays";

  // The same source field is filled, but step 0 is not confirmed, so nothing may be copied from
  // it.
  Json unconfirmed = template_workshop();
  unconfirmed["steps"][0]["fields"] = {{"目标用户", "新生"}};
  prefill_step_fields(unconfirmed, 2);
  EXPECT_TRUE(unconfirmed["steps"][2]["fields"].empty());
}

TEST(PrefillStepFields, TestGoalOfStepSixIsTheTrimmedQuestionOfStepFour) {
  Json doc = confirmed_through(3);
  // Index 3 is the fourth step and index 5 the sixth. Unlike the copies into step 2, this one is
  // trimmed at both ends, ideographic space included.
  doc["steps"][3]["fields"] = {{"最想验证什么", "  是否愿意扫码\u3000"}};
  prefill_step_fields(doc, 5);
  EXPECT_EQ(doc["steps"][5]["fields"], (Json{{"测试目标", "是否愿意扫码"}}));

  // Once trimmed, the question is empty, so the key is not created at all.
  Json blank = confirmed_through(3);
  blank["steps"][3]["fields"] = {{"最想验证什么", " \n "}};
  prefill_step_fields(blank, 5);
  EXPECT_TRUE(blank["steps"][5]["fields"].empty());

  prefill_step_fields(doc, 4);  // no copies into other steps
  EXPECT_TRUE(doc["steps"][4]["fields"].empty());
}

TEST(KeySentences, TakesUpToFourSentencesOfSixOrMoreCharacters) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Text is cut at 。！？； and line breaks and at ASCII ! and ;, but not at commas, 、 or a full stop.
  // Length is counted in characters, not bytes: 五个字正好 has five and is dropped although it takes 15
  // bytes. When no piece is long enough, the whole trimmed text is the single result, so the list
  // is never empty in these cases.
  const Case cases[] = {
      {"第一句话够长了。第二句话够长了！第三句话够长了？第四句话够长了；第五句话够长了\n第六句话够长了",
       {"第一句话够长了", "第二句话够长了", "第三句话够长了", "第四句话够长了"}},
      {"你好。再见", {"你好。再见"}},
      {"", {""}},
      {"  \n ", {""}},
      {"五个字正好。这句有六个字，逗号不切", {"这句有六个字，逗号不切"}},
      {"abcde!abcdef;  a.b,c、d  ", {"abcdef", "a.b,c、d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_key_sentences(c.text), c.expected) << c.text;
}

TEST(StepTables, TitlesFieldsAndCardOwners) {
  EXPECT_EQ(step_title(0), "第 01 步 · 理解与提出问题");
  // An index past the steps gets the general workshop title.
  EXPECT_EQ(step_title(9), "设计思维工作坊");
  EXPECT_EQ(step_fields(2).size(), 6u);
  EXPECT_TRUE(step_fields(6).empty());
  // Read by position: slot 0 belongs to step 0, slots 1 and 2 to step 1, and so on up to slots 7
  // to 9 for step 5. Slot 10 is out of range and gives STEP_COUNT.
  const std::size_t owners[] = {0, 1, 1, 2, 2, 3, 4, 5, 5, 5};
  for (std::size_t slot = 0; slot < 10; ++slot) EXPECT_EQ(artifact_slot_owner(slot), owners[slot]) << slot;
  EXPECT_EQ(artifact_slot_owner(10), STEP_COUNT);
}

}  // namespace
}  // namespace velk
