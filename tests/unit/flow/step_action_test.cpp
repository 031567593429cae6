#include "server/flow/step_action.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "server/flow/step_rules.h"
#include "tests/support/scripted_chat.h"
#include "tests/unit/flow/flow_fixtures.h"

namespace velk {
namespace {

using testing::confirmed_through;
using testing::ScriptedChat;
using testing::template_workshop;

struct ActionRun {
  ActionResult result;
  Json doc;
};

// The action edits the document in place, so it works on this function's own copy and the caller's
// original stays available for comparison. Both the result and the edited copy are handed back.
ActionRun run(Json doc, std::size_t index, const Json& body, Chat* chat = nullptr, const char* model = "") {
  FlowEngine engine(chat, model, 11434);
  ActionResult result = run_step_action(doc, index, body, engine);
  return {std::move(result), std::move(doc)};
}

void expect_refusal(const ActionRun& r, unsigned status, const std::string& message, const char* what) {
  // Guards the two reads below, which need a result. A failure leaves only this helper, so the
  // calling test goes on with its next case.
  ASSERT_TRUE(r.result.has_value()) << what;
  EXPECT_EQ(r.result->status, status) << what;
  EXPECT_EQ(r.result->message, message) << what;
}

TEST(ActionDispatch, GateNameAndIndexRefusals) {
  struct Case {
    const char* what;
    Json doc;
    std::size_t index;
    Json body;
    unsigned status;
    const char* message;
  };
  const Case cases[] = {
      {"locked step, known name",
       template_workshop(),
       1,
       {{"action", "confirm_step"}},
       403,
       "前序步骤尚未确认，无法操作当前步骤。"},
      {"locked step, unknown name",
       template_workshop(),
       5,
       {{"action", "nope"}},
       403,
       "前序步骤尚未确认，无法操作当前步骤。"},
      {"no action", template_workshop(), 0, Json::object(), 400, "不支持的操作："},
      {"action is a number", template_workshop(), 0, {{"action", 3}}, 400, "不支持的操作："},
      {"body not an object", template_workshop(), 0, Json::array({"confirm_step"}), 400, "不支持的操作："},
      {"capital letter", template_workshop(), 0, {{"action", "Confirm_step"}}, 400, "不支持的操作：Confirm_step"},
      {"trailing blank", template_workshop(), 0, {{"action", "confirm_step "}}, 400, "不支持的操作：confirm_step "},
      {"every-step action on the report step",
       template_workshop(),
       6,
       {{"action", "update_field"}, {"key", "k"}},
       400,
       "无效的步骤编号"},
      {"confirm on the report step", template_workshop(), 6, {{"action", "confirm_step"}}, 400, "无效的步骤编号"},
      {"index 7 before all steps are confirmed",
       confirmed_through(4),
       7,
       {{"action", "update_field"}},
       403,
       "前序步骤尚未确认，无法操作当前步骤。"},
      {"index 7 with all steps confirmed",
       confirmed_through(5),
       7,
       {{"action", "update_field"}},
       400,
       "无效的步骤编号"},
  };
  for (const Case& c : cases) expect_refusal(run(c.doc, c.index, c.body), c.status, c.message, c.what);
}

TEST(ActionDispatch, ActionsOfOneStepRefuseOtherIndexesAsUnknown) {
  for (const StepActionSpec& spec : step_action_table()) {
    // Only actions bound to a single step, and with a function to run, can be tried on a wrong
    // one.
    if (spec.steps != ActionSteps::one || spec.run == nullptr) continue;
    // Any other index will do: step 0 is tried on 1, and the rest on 0. All steps are confirmed,
    // so the gate cannot be what refuses.
    const std::size_t other = spec.step == 0 ? 1 : 0;
    expect_refusal(run(confirmed_through(5), other, {{"action", spec.name}}), 400,
                   "不支持的操作：" + std::string(spec.name), std::string(spec.name).c_str());
  }
  // Adding or removing an action has to change this number too.
  EXPECT_EQ(step_action_table().size(), 28u);
}

TEST(ConfirmStep, StoresOnlyCountingCardsAndSetsTheFlags) {
  Json doc = template_workshop();
  doc["steps"][0]["needsReview"] = true;
  const Json body = {
      {"action", "confirm_step"},
      {"artifacts",
       Json::array({Json{{"index", 0}, {"html", "<p>1-1</p>"}}, Json{{"index", 10}, {"html", "x"}}, Json{{"index", 1}},
                    "裸文本", Json{{"index", -1}, {"html", "y"}}, Json{{"index", 0}, {"html", "<p>again</p>"}}})}};
  ActionRun r = run(doc, 0, body);
  ASSERT_FALSE(r.result) << r.result->message;
  Json expected_slots = Json::array();
  for (int i = 0; i < 10; ++i) expected_slots.push_back(i == 0 ? Json("<p>again</p>") : Json(nullptr));
  EXPECT_EQ(r.doc["artifacts"]["drafts"], expected_slots);
  EXPECT_EQ(r.doc["artifacts"]["saved"], expected_slots);
  EXPECT_TRUE(r.doc["steps"][0]["ready"].get<bool>());
  EXPECT_TRUE(r.doc["steps"][0]["confirmed"].get<bool>());
  EXPECT_FALSE(r.doc["steps"][0]["needsReview"].get<bool>());
  EXPECT_TRUE(r.doc["steps"][0]["notes"].empty());
}

TEST(ConfirmStep, PrefillsLaterStepsOnlyFromConfirmedSources) {
  Json doc = confirmed_through(1);
  // Step 3 holds the value but is not confirmed, as only steps 0 and 1 are. Confirming step 2 must
  // therefore leave step 5 empty for now.
  doc["steps"][3]["fields"] = {{"最想验证什么", " 会不会扫码 "}};
  ActionRun first = run(doc, 2, {{"action", "confirm_step"}});
  ASSERT_FALSE(first.result);
  EXPECT_TRUE(first.doc["steps"][5]["fields"].empty()) << "step 3 is not confirmed yet";

  // The flag is set by hand, and confirming step 2 once more then copies the value from step 3
  // into step 5, trimmed on the way.
  first.doc["steps"][3]["confirmed"] = true;
  ActionRun second = run(first.doc, 2, {{"action", "confirm_step"}});
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.doc["steps"][5]["fields"], (Json{{"测试目标", "会不会扫码"}}));
  ActionRun again = run(second.doc, 2, {{"action", "confirm_step"}});
  // Repeating the confirmation changes nothing in the document.
  EXPECT_EQ(again.doc, second.doc);
}

TEST(ConfirmStep, DocumentsWithoutTheTemplateShapeAreRefused) {
  Json short_slots = template_workshop();
  // Nine slots remain, so slot 2, which the card below uses, still exists. The action is refused
  // all the same: the length of the array decides, not whether this one index fits.
  short_slots["artifacts"]["saved"].erase(9);
  const Json card = {{"action", "confirm_step"}, {"artifacts", Json::array({Json{{"index", 2}, {"html", "h"}}})}};
  expect_refusal(run(short_slots, 0, card), 500, ACTION_NO_CARD_SLOT_TEXT, "nine saved slots");
  expect_refusal(run(Json{{"steps", Json::array()}}, 0, card), 400, "步骤不存在", "no step objects");
  expect_refusal(run(Json::array(), 0, {{"action", "save_activity_transcript"}}), 400, "步骤不存在", "not an object");

  // Without a card to store the short arrays are never touched.
  ActionRun plain = run(short_slots, 0, {{"action", "confirm_step"}});
  EXPECT_FALSE(plain.result);
}

TEST(SyncArtifacts, StoresCardsOnAnyIndexWithoutTouchingFlags) {
  Json doc = confirmed_through(5);
  const Json body = {{"action", "sync_artifacts"},
                     {"artifacts", Json::array({Json{{"index", 9}, {"html", "<p>6-3</p>"}}})}};
  ActionRun r = run(doc, 6, body);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.doc["artifacts"]["saved"][9], "<p>6-3</p>");
  EXPECT_EQ(r.doc["steps"], doc["steps"]);
}

// Only the steps after the request's index are prefilled: an index past the
// working steps, however large, has none after it.
TEST(SyncArtifacts, PrefillsOnlyTheStepsAfterTheIndex) {
  Json doc = confirmed_through(5);
  doc["steps"][0]["fields"] = {{"目标用户", "新生"}, {"具体场景", "报到"}};
  doc["steps"][3]["fields"] = {{"最想验证什么", "会不会扫码"}};
  const Json step03_prefilled = {{"目标用户", "新生"}, {"具体场景", "报到"}};
  const Json step06_prefilled = {{"测试目标", "会不会扫码"}};
  struct Case {
    std::size_t index;
    Json step03_fields;
    Json step06_fields;
  };
  const Case cases[] = {
      {1, step03_prefilled, step06_prefilled},
      {2, Json::object(), step06_prefilled},
      {5, Json::object(), Json::object()},
      {6, Json::object(), Json::object()},
      {std::numeric_limits<std::size_t>::max(), Json::object(), Json::object()},
  };
  for (const Case& c : cases) {
    ActionRun r = run(doc, c.index, {{"action", "sync_artifacts"}});
    ASSERT_FALSE(r.result) << c.index << ": " << r.result->message;
    EXPECT_EQ(r.doc["steps"][2]["fields"], c.step03_fields) << "index " << c.index;
    EXPECT_EQ(r.doc["steps"][5]["fields"], c.step06_fields) << "index " << c.index;
  }
}

TEST(UpdateField, SetsRemovesAndReopensAConfirmedStep) {
  // The key is trimmed before the check, and an ideographic space counts as blank.
  expect_refusal(run(template_workshop(), 0, {{"action", "update_field"}, {"key", " \u3000"}, {"value", "x"}}), 400,
                 "缺少字段名称", "blank key");

  Json doc = confirmed_through(3);
  doc["steps"][0]["fields"] = {{"目标用户", "新生"}, {"具体场景", "报到"}, {"遇到的问题", "排队"}};
  doc["steps"][0]["canConfirm"] = true;
  doc["steps"][2]["fields"] = {{"画像名称", "小李"}};
  doc["report"]["confirmed"] = true;
  // A blank value removes the field. Since the step was already confirmed, the edit also reopens
  // it and everything built on it: step 1 loses its confirmation, step 2, which holds a field, is
  // marked for review, and the report is no longer confirmed. The edited step itself gets no
  // review mark.
  ActionRun removed = run(doc, 0, {{"action", "update_field"}, {"key", "目标用户"}, {"value", "  "}});
  ASSERT_FALSE(removed.result);
  EXPECT_FALSE(removed.doc["steps"][0]["fields"].contains("目标用户"));
  EXPECT_FALSE(removed.doc["steps"][0]["canConfirm"].get<bool>());
  EXPECT_FALSE(removed.doc["steps"][0]["confirmed"].get<bool>());
  EXPECT_FALSE(removed.doc["steps"][1]["confirmed"].get<bool>());
  EXPECT_TRUE(removed.doc["steps"][2]["needsReview"].get<bool>());
  EXPECT_FALSE(removed.doc["report"]["confirmed"].get<bool>());
  EXPECT_FALSE(removed.doc["steps"][0]["needsReview"].get<bool>());

  // Starts from the reopened document. Key and value are trimmed, and with all three fields
  // present again the step can be confirmed, though it is not confirmed by the edit.
  ActionRun set = run(removed.doc, 0, {{"action", "update_field"}, {"key", " 目标用户 "}, {"value", " 老师 "}});
  ASSERT_FALSE(set.result);
  EXPECT_EQ(set.doc["steps"][0]["fields"]["目标用户"], "老师");
  EXPECT_TRUE(set.doc["steps"][0]["canConfirm"].get<bool>());
  EXPECT_TRUE(set.doc["steps"][0]["notes"].empty());

  // Without a fields object the action succeeds but writes nothing, and does not create the
  // object.
  Json no_fields = template_workshop();
  no_fields["steps"][0].erase("fields");
  ActionRun untouched = run(no_fields, 0, {{"action", "update_field"}, {"key", "自定"}, {"value", "v"}});
  ASSERT_FALSE(untouched.result);
  EXPECT_FALSE(untouched.doc["steps"][0].contains("fields"));
}

TEST(UploadBoardPhoto, AcceptsUpToEightMebibytesAfterTrimming) {
  const std::string exact(8 * 1024 * 1024, 'a');
  ActionRun ok = run(template_workshop(), 0, {{"action", "upload_board_photo"}, {"dataUrl", "  " + exact + "\n"}});
  ASSERT_FALSE(ok.result);
  EXPECT_EQ(ok.doc["steps"][0]["boardPhotos"][0]["dataUrl"].get<std::string>().size(), exact.size());
  expect_refusal(run(template_workshop(), 0, {{"action", "upload_board_photo"}, {"dataUrl", exact + "a"}}), 413,
                 "照片体积超过 8 MB，请压缩后重试", "one byte too many");
  expect_refusal(run(template_workshop(), 0, {{"action", "upload_board_photo"}, {"dataUrl", " \n"}}), 400,
                 "缺少照片数据", "blank data URL");
}

TEST(UploadBoardPhoto, StoresThePhotoTheCardPictureAndTheNote) {
  Json doc = confirmed_through(4);
  doc["steps"][1].erase("boardPhotos");
  ActionRun first =
      run(doc, 1, {{"action", "upload_board_photo"}, {"dataUrl", " data:image/png;base64,AA "}, {"caption", " 白板 "}});
  ASSERT_FALSE(first.result);
  const Json& photo = first.doc["steps"][1]["boardPhotos"][0];
  EXPECT_EQ(photo.size(), 5u);
  EXPECT_EQ(photo["dataUrl"], "data:image/png;base64,AA");
  EXPECT_EQ(photo["name"], "线下白板与便利贴照片.jpg");
  EXPECT_EQ(photo["caption"], "白板");
  EXPECT_TRUE(std::regex_match(photo["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first.doc["steps"][1]["discoveryPhoto"], "data:image/png;base64,AA");
  const Json& note = first.doc["steps"][1]["notes"][0];
  EXPECT_EQ(note["value"], "📷 已上传线下白板/便利贴照片：线下白板与便利贴照片.jpg");
  EXPECT_EQ(note["reply"], "已归档小组线下白板与便利贴照片！你可以继续补充语音讨论要点，或核对后确认本步产物。");

  ActionRun second = run(first.doc, 1, {{"action", "upload_board_photo"}, {"dataUrl", "data:b"}, {"name", "  "}});
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.doc["steps"][1]["boardPhotos"].size(), 2u);
  EXPECT_EQ(second.doc["steps"][1]["boardPhotos"][1]["name"], "") << "a blank name is kept as empty";
  EXPECT_EQ(second.doc["steps"][1]["discoveryPhoto"], "data:image/png;base64,AA");

  ActionRun prototype = run(doc, 4, {{"action", "upload_board_photo"}, {"dataUrl", "data:c"}, {"name", 7}});
  EXPECT_EQ(prototype.doc["steps"][4]["customPrototypeImage"], "data:c");
  EXPECT_EQ(prototype.doc["steps"][4]["boardPhotos"][0]["name"], "线下白板与便利贴照片.jpg");
  EXPECT_TRUE(prototype.doc["steps"][4]["discoveryPhoto"].is_null());
}

TEST(DeleteBoardPhoto, RemovesEveryPhotoWithTheIdAndKeepsTheRest) {
  Json doc = template_workshop();
  doc["steps"][0]["boardPhotos"] =
      Json::array({Json{{"id", "a"}}, "a", Json{{"id", "b"}}, Json{{"id", "a"}, {"n", 2}}, Json{{"name", "no id"}}});
  doc["steps"][0]["discoveryPhoto"] = "keep";
  ActionRun r = run(doc, 0, {{"action", "delete_board_photo"}, {"photoId", "a"}});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.doc["steps"][0]["boardPhotos"], Json::array({"a", Json{{"id", "b"}}, Json{{"name", "no id"}}}));
  ActionRun unknown = run(doc, 0, {{"action", "delete_board_photo"}, {"photoId", " a"}});
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.doc, doc);
  ActionRun none = run(template_workshop(), 0, {{"action", "delete_board_photo"}, {"photoId", "a"}});
  EXPECT_FALSE(none.result);
}

TEST(SaveActivityTranscript, KeepsTheTrimmedTranscriptAndItsTime) {
  ActionRun r = run(template_workshop(), 0, {{"action", "save_activity_transcript"}, {"transcript", "  说到一半 \n"}});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.doc["steps"][0]["liveTranscript"], "说到一半");
  // The time must be in UTC, written with the offset +00:00 and not with Z; fractions of a second
  // are optional.
  EXPECT_TRUE(std::regex_match(r.doc["steps"][0]["liveTranscriptUpdatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  EXPECT_TRUE(r.doc["steps"][0]["notes"].empty());
}

}  // namespace
}  // namespace velk
