/*
 * Sends summarize_activity through run_step_action and checks what it leaves in the step: an
 * activity log, a note and, where the transcript allows, filled fields with candidates or an
 * interview guide made from them. Without a chat, the summary comes from a template and fields
 * from labels in the transcript. With a ScriptedChat, queued answers are used up in call order,
 * the summary first, so the order of the then_ calls matters. Steps are indexed from 0 here but
 * numbered from 1 in prompts: index 4 is 第 05 步.
 */
#include <gtest/gtest.h>

#include "server/flow/step_action.h"
#include "server/flow/step_rules.h"
#include "tests/support/scripted_chat.h"
#include "tests/unit/flow/flow_fixtures.h"

namespace velk {
namespace {

using testing::confirmed_through;
using testing::ScriptedChat;
using testing::template_workshop;

// Adjacent literals join into one string. This is the closing line of the template summary for a
// step without photos.
const char* kPhotoReminder =
    "📸 "
    "提醒：别忘了拍下小组白板和便利贴上的讨论成果并点击上传，方便后续沉淀到项目报告中。";

// Takes the document by value, so a caller can compare the result with its own unchanged copy. An
// empty ActionResult means success; a filled one carries the message of the failure.
Json summarize(Json doc, std::size_t n, const Json& payload, Chat* chat = nullptr, const char* model = "") {
  Json body = payload;
  // Set after the copy, so an "action" in the payload cannot divert the call.
  body["action"] = "summarize_activity";
  FlowEngine engine(chat, model, 11434);
  ActionResult result = run_step_action(doc, n, body, engine);
  EXPECT_FALSE(result) << result->message;
  return doc;
}

TEST(SummarizeActivity, WithoutTranscriptLogsTheTimerAndLeavesFieldsAlone) {
  Json doc = template_workshop();
  doc["steps"][0]["fields"] = {{"目标用户", ""}};
  doc["steps"][0]["boardPhotos"] = Json::array({Json::object(), Json::object()});
  ScriptedChat chat;
  // The transcript is blank once trimmed, so the model must not be asked although one is at hand.
  // The title loses its outer blanks before it is used.
  Json after = summarize(doc, 0, {{"transcript", " \n"}, {"activityTitle", " 头脑风暴 "}}, &chat, "qwen");
  EXPECT_TRUE(chat.requests().empty()) << "nothing to summarise";
  const Json& step = after["steps"][0];
  EXPECT_EQ(step["fields"], doc["steps"][0]["fields"]);
  EXPECT_EQ(step["liveTranscript"], "");
  const std::string summary =
      "【头脑风暴 计时结束】本次计时未捕获到语音转录内容。你可以直接在下方输入框补充小组讨论要点，或重新开启录音。\n\n"
      "已收到 2 张线下白板/便利贴照片，欢迎继续补充或直接确认本步产物。";
  ASSERT_EQ(step["activityLogs"].size(), 1u);
  const Json& log = step["activityLogs"][0];
  // Pins the exact number of keys in a log entry, so adding one means changing this test.
  EXPECT_EQ(log.size(), 7u);
  EXPECT_EQ(log["summary"], summary);
  EXPECT_EQ(log["title"], "头脑风暴");
  // The payload names no duration, so the default of 300 seconds is logged.
  EXPECT_EQ(log["durationSeconds"], 300);
  EXPECT_EQ(log["transcript"], "");
  EXPECT_EQ(log["aiPowered"], false);
  const Json& note = step["notes"][0];
  EXPECT_EQ(note["value"], "⏱ 完成「头脑风暴」（计时结束）");
  EXPECT_EQ(note["reply"], summary);
}

TEST(SummarizeActivity, LocalSummaryQuotesAtMost180Characters) {
  const std::string long_text(200, 'x');
  Json doc = summarize(confirmed_through(3), 4, {{"transcript", long_text}});
  const std::string summary = doc["steps"][4]["activityLogs"][0]["summary"];
  // Of 200 characters, 180 are quoted and an ellipsis marks the cut. Without an activityTitle the
  // heading falls back to 小组限时讨论.
  EXPECT_EQ(
      summary,
      "【小组限时讨论 讨论自动总结】\n• 讨论记录要点：" + std::string(180, 'x') +
          "…\n• 本步聚焦建议：请对照「原型用途、展示图说明」核对以上要点，确认无误后即可生成并确认本步卡片。\n• " +
          kPhotoReminder);
  // Exactly 180 characters are within the limit: the line break follows the text directly, with no
  // ellipsis.
  const std::string exact(180, 'y');
  Json doc2 = summarize(confirmed_through(3), 4, {{"transcript", exact}});
  EXPECT_NE(doc2["steps"][4]["activityLogs"][0]["summary"].get<std::string>().find(exact + "\n"), std::string::npos);
  EXPECT_EQ(doc2["steps"][4]["notes"][0]["value"],
            "🎙 「小组限时讨论」小组讨论录音转录：\n" + exact);
}

TEST(SummarizeActivity, ModelSummaryPromptCarriesMinutesFocusAndPhotos) {
  struct Case {
    Json duration;
    const char* minutes;
  };
  // 59 seconds give 1 minute, not the 0 of a plain integer division, and 600 give 10. A missing,
  // negative or textual duration falls back to the default: 300 / 60 = 5.
  const Case cases[] = {{Json(59), "1"}, {Json(600), "10"}, {Json(), "5"}, {Json(-60), "5"}, {Json("120"), "5"}};
  for (const Case& c : cases) {
    ScriptedChat chat;
    // The blanks around the first answer must be trimmed from the summary. The error stands ready
    // for a further request, which has no bearing on the checks below.
    chat.then_text("  要点一\n要点二 ").then_error();
    Json payload = {{"transcript", "大家觉得很好"}};
    // The null row leaves the key out altogether and so stands for a payload without a duration.
    if (!c.duration.is_null()) payload["durationSeconds"] = c.duration;
    Json doc = summarize(confirmed_through(3), 4, payload, &chat, "qwen");
    ASSERT_GE(chat.requests().size(), 1u);
    const ChatRequest& r = chat.requests()[0];
    // rfind from position 0 yields 0 only if the prompt begins with this text.
    EXPECT_EQ(r.user.rfind("当前环节：第 05 步 · 制作原型（小组限时讨论，限时约 " + std::string(c.minutes) +
                               " 分钟）。\n本步核心产物关注点：原型用途、展示图说明。\n",
                           0),
              0u)
        << r.user;
    EXPECT_NE(r.user.find("「大家觉得很好」\n\n"), std::string::npos);
    EXPECT_NE(r.user.find("（当前已上传 0 张）。\n严格基于转录原文，不要编造原文中未提及的事实。"), std::string::npos);
    // No format is set because the summary is wanted as free text, not as JSON.
    EXPECT_FALSE(r.format);
    EXPECT_FLOAT_EQ(r.temperature, 0.35f);
    EXPECT_EQ(r.num_predict, 512);
    const Json& log = doc["steps"][4]["activityLogs"][0];
    EXPECT_EQ(log["summary"], "要点一\n要点二");
    EXPECT_EQ(log["aiPowered"], true);
    EXPECT_EQ(doc["steps"][4]["notes"][0]["aiPowered"], true);
    if (c.duration.is_number_unsigned()) {
      EXPECT_EQ(log["durationSeconds"], c.duration);
    }
  }
}

TEST(SummarizeActivity, StepOneFillsEmptyFieldsAndGeneratesCandidates) {
  Json doc = template_workshop();
  Json after = summarize(doc, 0, {{"transcript", "目标用户：新生\n具体场景：报到\n遇到的问题：排队久"}});
  const Json& step = after["steps"][0];
  EXPECT_EQ(step["fields"], (Json{{"目标用户", "新生"}, {"具体场景", "报到"}, {"遇到的问题", "排队久"}}));
  ASSERT_TRUE(step["candidates"].is_array());
  EXPECT_EQ(step["candidates"].size(), 3u);
  // The first candidate is put together from the three fields just filled, so the fields must be
  // written before candidates are made.
  EXPECT_EQ(step["candidates"][0], "新生在报到时，如何应对「排队久」？");
  const std::string summary = step["activityLogs"][0]["summary"];
  const std::string line = "\n\n✓ 已自动从讨论中提取并回填字段：目标用户、具体场景、遇到的问题";
  EXPECT_EQ(summary.substr(summary.size() - line.size()), line);
  // The note repeats the log's summary including the line about filled fields, so that line has to
  // be added before either is stored.
  EXPECT_EQ(step["notes"][0]["reply"], summary);
}

TEST(SummarizeActivity, NeverOverwritesAFieldThatHoldsText) {
  Json doc = template_workshop();
  // A single blank already counts as content and stays; only the absent third field may be filled.
  doc["steps"][0]["fields"] = {{"目标用户", " "}, {"具体场景", "原场景"}};
  doc["steps"][0]["candidates"] = Json::array({"已有"});
  Json after = summarize(doc, 0, {{"transcript", "目标用户：新生\n具体场景：报到\n遇到的问题：排队久"}});
  const Json& step = after["steps"][0];
  EXPECT_EQ(step["fields"], (Json{{"目标用户", " "}, {"具体场景", "原场景"}, {"遇到的问题", "排队久"}}));
  EXPECT_EQ(step["candidates"], Json::array({"已有"})) << "candidates exist already";
  const std::string summary = step["activityLogs"][0]["summary"];
  EXPECT_NE(summary.find("回填字段：遇到的问题"), std::string::npos);
}

TEST(SummarizeActivity, ReportsOnlyFieldsThatWereReallyWritten) {
  Json doc = template_workshop();
  // With no fields object there is nowhere to write. The transcript still holds three readable
  // labels, so a summary built from what was found, not from what was stored, would claim too
  // much.
  doc["steps"][0].erase("fields");
  Json after = summarize(doc, 0, {{"transcript", "目标用户：新生\n具体场景：报到\n遇到的问题：排队久"}});
  const Json& step = after["steps"][0];
  // contains is used since operator[] on a const Json requires the key to exist.
  EXPECT_FALSE(step.contains("fields"));
  EXPECT_TRUE(step["candidates"].is_null());
  EXPECT_EQ(step["activityLogs"][0]["summary"].get<std::string>().find("回填字段"), std::string::npos);
}

TEST(SummarizeActivity, StepTwoAsksTheModelForFieldsAndTheGuide) {
  Json doc = confirmed_through(0);
  doc["steps"][0]["chosen"] = "如何帮新生报到？";
  doc["steps"][1]["studentQuestion"] = "你几点到？";
  ScriptedChat chat;
  // The failed summary falls back to the template and does not stop the two requests after it:
  // field extraction, then the guide.
  chat.then_error()  // summary
      .then_json({{"fields", {{"访谈对象", "辅导员"}, {"想了解什么", "报到流程"}}}, {"reply", "好"}})
      .then_json({{"main_questions", {"甲", "乙"}}, {"followup_questions", {"丙", "丁"}}});
  Json after = summarize(doc, 1, {{"transcript", "我们想访谈辅导员，了解报到流程"}}, &chat, "qwen");
  ASSERT_EQ(chat.requests().size(), 3u);
  EXPECT_NE(chat.requests()[1].user.find("当前环节：第 02 步小组讨论转录抽取。"), std::string::npos);
  EXPECT_NE(chat.requests()[2].user.find("- 学生拟题（请保留并融入主要问题第一条）：你几点到？"), std::string::npos);
  const Json& step = after["steps"][1];
  EXPECT_EQ(step["fields"], (Json{{"访谈对象", "辅导员"}, {"想了解什么", "报到流程"}}));
  // The student's own question goes before the model's 甲 and 乙, and each list is joined by line
  // breaks into one text.
  EXPECT_EQ(step["guideDraft"], (Json{{"主要问题", "你几点到？\n甲\n乙"}, {"扩展问题", "丙\n丁"}}));
  EXPECT_EQ(step["guideVersion"], 1);
  EXPECT_EQ(step["activityLogs"][0]["aiPowered"], false) << "the summary itself came from the template";
}

}  // namespace
}  // namespace velk
