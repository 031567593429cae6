/*
 * Checks how a workshop document becomes a project report, both by the local template and through
 * a model turn. Most tests start from one confirmed workshop fixture, change a few values in their
 * own copy and compare the resulting text or JSON exactly. The generation tests put a scripted
 * chat behind a FlowEngine, so they can dictate the reply and also inspect or count the requests.
 * Together they pin the path: the six steps must be confirmed, the evidence is put into a prompt,
 * the reply is accepted or rejected, and the local report stands in when there is no usable reply.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/base/json_read.h"
#include "server/base/json_text.h"
#include "server/base/text.h"
#include "server/flow/flow_engine.h"
#include "server/flow/report.h"
#include "tests/support/scripted_chat.h"

namespace velk {
namespace {

using testing::ScriptedChat;

// A file that cannot be opened reads as an empty text and raises no failure here, so callers have
// to check what they get. Binary mode keeps the bytes as stored, which the exact comparisons rely
// on.
std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/report/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture is parsed anew on each call, so a test can change its document without touching
// another's.
Json confirmed_workshop() {
  Outcome<Json> doc = parse_json_text(fixture_text("confirmed_workshop.json"));
  EXPECT_TRUE(doc.ok());
  return doc.value();
}

// The lines of a report, so a test can look at one section's text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The rest after the last newline is kept even when it is empty: "a\nb" gives two lines, and
  // "a\n" gives "a" and an empty one.
  lines.push_back(text.substr(start));
  return lines;
}

// Returns just the one line below the first matching heading, not the whole section. Callers end
// the prefix with a blank so that "### 2.1 " cannot match a longer number such as 2.10.
std::string section_text(const std::string& report, const std::string& heading_prefix) {
  std::vector<std::string> lines = lines_of(report);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (starts_with(lines[i], heading_prefix)) return lines[i + 1];
  }
  // A missing heading fails the test but does not stop it; the caller goes on with an empty text.
  ADD_FAILURE() << "no section " << heading_prefix;
  return {};
}

TEST(LocalReport, FullyConfirmedWorkshopMatchesTheExpectedMarkdown) {
  const std::string expected = fixture_text("expected_local_report.md");
  // A missing fixture reads as empty, so the test stops here with a clear cause instead of a long
  // difference.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(local_project_report(confirmed_workshop()), expected);
}

// Two stages: with an empty members text, both 2.1 and 2.2 show the stored fact 2.1. Once that
// fact is gone as well, both show the placeholder.
TEST(LocalReport, MembersLineFallsBackToTheDivisionOfLabour) {
  Json doc = confirmed_workshop();
  doc["members"] = "";
  std::string report = local_project_report(doc);
  EXPECT_EQ(section_text(report, "### 2.1 "), "林一负责访谈，王二负责原型，张三负责测试");
  EXPECT_EQ(section_text(report, "### 2.2 "), "林一负责访谈，王二负责原型，张三负责测试");

  doc.erase("members");
  doc["report"]["facts"].erase("2.1");
  report = local_project_report(doc);
  EXPECT_EQ(section_text(report, "### 2.1 "), "待补");
  EXPECT_EQ(section_text(report, "### 2.2 "), "待补");
}

// The type decides, not the content: the number 3 is replaced by the default title, while an empty
// text is used as it is and leaves nothing after the dot.
TEST(LocalReport, TitleThatIsNotATextReadsAsTheDefaultButAnEmptyTitleStays) {
  Json doc = confirmed_workshop();
  doc["title"] = 3;
  EXPECT_TRUE(
      starts_with(section_text(local_project_report(doc), "### 1.1 "), "本轮工作坊（青禾组 · 设计思维工作坊）"));
  doc["title"] = "";
  EXPECT_TRUE(starts_with(section_text(local_project_report(doc), "### 1.1 "), "本轮工作坊（青禾组 · ）"));
}

// Any stored text is returned untouched, even an empty or padded one. The placeholder is for
// values that are absent or of another type, at whichever level the path breaks off: the fact, the
// facts, the report or the document itself.
TEST(ReportFacts, MissingOrNonTextFactsReadAsThePlaceholder) {
  struct Case {
    const char* name;
    Json report;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"stored text", {{"facts", {{"4.6", "已在两个班试点"}}}}, "已在两个班试点"},
      {"empty text is kept", {{"facts", {{"4.6", ""}}}}, ""},
      {"text with blanks is kept", {{"facts", {{"4.6", "  试点  "}}}}, "  试点  "},
      {"missing id", {{"facts", {{"5.2", "x"}}}}, "待补"},
      {"number", {{"facts", {{"4.6", 46}}}}, "待补"},
      {"null", {{"facts", {{"4.6", nullptr}}}}, "待补"},
      {"facts not an object", {{"facts", Json::array({"4.6"})}}, "待补"},
      {"report null", nullptr, "待补"},
  };
  for (const Case& c : cases) {
    Json doc = {{"report", c.report}};
    EXPECT_EQ(report_fact_or_placeholder(doc, "4.6"), c.expected) << c.name;
  }
  EXPECT_EQ(report_fact_or_placeholder(Json::array(), "4.6"), "待补");
}

TEST(ReportEvidence, HoldsTheTwentySevenKeysFromTheSteps) {
  Json doc = confirmed_workshop();
  // Photos are counted across the steps: 2 in step 01, 1 in step 04, and none for the text in step
  // 05, which makes the 3 expected below.
  doc["steps"][0]["boardPhotos"] = Json::array({Json::object(), Json::object()});
  doc["steps"][3]["boardPhotos"] = Json::array({Json::object()});
  doc["steps"][4]["boardPhotos"] = "not a list";
  const std::string long_summary = std::string(200, 'a');
  std::string chinese;
  // 130 characters of three bytes each show that summaries are cut by characters, not bytes: 120
  // characters, or 360 bytes, must remain with no character split.
  for (int i = 0; i < 130; ++i) chinese += "议";
  doc["steps"][1]["activityLogs"] = Json::array({{{"summary", long_summary}}, {{"title", "no summary"}}});
  // Entries whose summary is missing or not a text are left out. The others keep their order and
  // carry the two-digit number of their step, so index 5 reads as 第06步.
  doc["steps"][5]["activityLogs"] = Json::array({{{"summary", chinese}}, {{"summary", 7}}, {{"summary", "短"}}});

  std::string chinese_cut;
  for (int i = 0; i < 120; ++i) chinese_cut += "议";
  const Json expected = {
      {"项目名称", "校园午餐 · 第 2 轮"},
      {"小组名称", "青禾组"},
      {"小组成员", "林一、王二、张三"},
      {"本轮命题", "如何让午餐排队更短"},
      {"目标用户", "住校的初一学生"},
      {"具体场景", "午间食堂排队"},
      {"遇到的问题", "排队太久吃不上热饭"},
      {"访谈对象", "初一（3）班的小周"},
      {"一句原话", "我每天都要等二十分钟"},
      {"当时情境", "下课铃响后冲向食堂"},
      {"画像名称", "赶时间的小周"},
      {"核心需求", "十分钟内拿到热饭"},
      {"核心阻碍", "窗口少且点餐慢"},
      {"期望结果", "午休前吃完饭"},
      {"确认HMW", "我们如何让小周在十分钟内拿到热饭？"},
      {"入选点子", "课间预约取餐柜"},
      {"使用过程", "课间扫码点餐，下课直接取餐"},
      {"原型用途", "演示预约到取餐的流程"},
      {"展示图说明", "纸板取餐柜与手机界面{}草图"},
      {"测试目标", "学生是否愿意提前点餐"},
      {"现场反馈", "扫码步骤太多"},
      {"本轮改进", "把点餐缩减为两步"},
      {"团队分工", "林一负责访谈，王二负责原型，张三负责测试"},
      {"实施进展", ""},
      {"成效证据", "待补"},
      {"线下白板与便利贴照片数", 3},
      {"线下小组讨论录音摘要",
       Json::array({"第02步：" + std::string(120, 'a'), "第06步：" + chinese_cut, "第06步：短"})},
  };
  // A JSON object holds a key once, so a key written twice in the table above would show up here
  // as a count below 27.
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(build_report_evidence(doc), expected);
}

// The set of keys does not depend on the document: an empty one still gives all 27. Three of them
// have a value other than an empty text: the default title, the placeholder for the division of
// labour, and the photo count of 0; the summaries are an empty list.
TEST(ReportEvidence, AbsentValuesReadAsEmptyTextsAndZero) {
  const Json evidence = build_report_evidence(Json::object());
  EXPECT_EQ(evidence.size(), 27u);
  EXPECT_EQ(evidence["项目名称"], "设计思维工作坊");
  EXPECT_EQ(evidence["小组名称"], "");
  EXPECT_EQ(evidence["访谈对象"], "");
  EXPECT_EQ(evidence["团队分工"], "待补");
  EXPECT_EQ(evidence["线下白板与便利贴照片数"], 0);
  EXPECT_EQ(evidence["线下小组讨论录音摘要"], Json::array());
}

TEST(ReportPrompt, InstructionLineThenPrettyEvidence) {
  const Json evidence = build_report_evidence(confirmed_workshop());
  const std::string prompt = build_report_prompt(evidence);
  const std::vector<std::string> lines = lines_of(prompt);
  // The instruction, two braces and 27 keys make at least 30 lines. Stopping here keeps the
  // indexed reads below within the list.
  ASSERT_GT(lines.size(), 28u);
  EXPECT_EQ(lines[0],
            "请根据以下已确认的工作坊六步成果，按六章大纲（一、项目背景；二、团队介绍；三、用户与问题；四、项目过程；"
            "五、成果与影响；六、团队反思）撰写完整中文 Markdown 项目报告，以「# 学生设计思维项目报告」开头，"
            "忠实引用证据，未提供事实标明待补充：");
  EXPECT_EQ(lines[1], "{");
  EXPECT_EQ(lines.back(), "}");
  // Keys in byte-wise order, two-space indentation, Chinese written as is.
  EXPECT_EQ(lines[2], "  \"一句原话\": \"我每天都要等二十分钟\",");
  // Everything after the first newline is the evidence exactly as the file writer prints it, so
  // the prompt has nothing after the closing brace.
  EXPECT_EQ(prompt.substr(prompt.find('\n') + 1), to_file_text(evidence));
}

// Acceptance is a plain search for the two chapter titles. Their order and the heading marks do
// not matter, but a single blank inside a title is enough for a rejection.
TEST(ReportAcceptance, NeedsBothTheFirstAndTheLastChapter) {
  EXPECT_TRUE(report_reply_accepted("# 报告\n## 一、项目背景\n……\n## 六、团队反思\n"));
  EXPECT_TRUE(report_reply_accepted("六、团队反思 在前，一、项目背景 在后"));
  EXPECT_FALSE(report_reply_accepted("## 一、项目背景\n## 五、成果与影响"));
  EXPECT_FALSE(report_reply_accepted("## 六、团队反思"));
  EXPECT_FALSE(report_reply_accepted("## 一、 项目背景\n## 六、团队反思"));
  EXPECT_FALSE(report_reply_accepted(""));
}

// Each case spoils one thing in a fresh document. Confirmation has to be the boolean true; the
// text "true" does not count, and neither does a list that is too short.
TEST(GenerateReport, RefusesUntilAllSixStepsAreConfirmed) {
  struct Case {
    const char* name;
    void (*damage)(Json&);
  };
  const std::vector<Case> cases = {
      {"step 06 unconfirmed", [](Json& d) { d["steps"][5]["confirmed"] = false; }},
      {"confirmed as text", [](Json& d) { d["steps"][2]["confirmed"] = "true"; }},
      {"confirmed missing", [](Json& d) { d["steps"][0].erase("confirmed"); }},
      {"only five steps", [](Json& d) { d["steps"].erase(5); }},
      {"step not an object", [](Json& d) { d["steps"][4] = true; }},
      {"no steps", [](Json& d) { d.erase("steps"); }},
  };
  ScriptedChat chat;
  FlowEngine engine(&chat, "qwen3.5:4b", 11434);
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    c.damage(doc);
    EXPECT_FALSE(six_steps_confirmed(doc)) << c.name;
    Outcome<ProjectReport> report = generate_project_report(doc, true, engine);
    ASSERT_FALSE(report.ok()) << c.name;
    EXPECT_EQ(report.error(), "请先完成并确认前六步，再生成项目报告。") << c.name;
  }
  // The chat is shared by the six cases, so an empty request list shows that each refusal came
  // before a model turn.
  EXPECT_TRUE(chat.requests().empty());

  Json extra_steps = confirmed_workshop();
  // Only the first six elements are looked at, so even a trailing text does no harm.
  extra_steps["steps"].push_back("a seventh element is not read");
  EXPECT_TRUE(six_steps_confirmed(extra_steps));
}

TEST(GenerateReport, AcceptedModelReplyIsKeptUnchanged) {
  const Json doc = confirmed_workshop();
  const std::string reply = "# 学生设计思维项目报告\n\n## 一、项目背景\n模型写的正文\n\n## 六、团队反思\n结尾";
  ScriptedChat chat;
  chat.then_text(reply);
  // A port unlike the one in the other tests shows that the request carries the engine's own port.
  FlowEngine engine(&chat, "qwen3.5:4b", 12345);

  Outcome<ProjectReport> report = generate_project_report(doc, true, engine);
  ASSERT_TRUE(report.ok());
  // The reply has no final newline and must come back that way: nothing is trimmed or added.
  EXPECT_EQ(report.value().markdown, reply);
  EXPECT_TRUE(report.value().ai_powered);

  ASSERT_EQ(chat.requests().size(), 1u);
  const ChatRequest& sent = chat.requests()[0];
  EXPECT_EQ(sent.model, "qwen3.5:4b");
  EXPECT_EQ(sent.port, 12345);
  EXPECT_EQ(sent.system, FACILITATOR_SYSTEM_PROMPT);
  EXPECT_EQ(sent.user, build_report_prompt(build_report_evidence(doc)));
  EXPECT_FLOAT_EQ(sent.temperature, 0.25f);
  EXPECT_EQ(sent.num_predict, 2600);
  // The report is free Markdown, so no output format is asked of the model.
  EXPECT_FALSE(sent.format.has_value());
}

// A model that fails or answers badly is no error to the caller: the outcome is still ok, holds
// the same text as the local report, and has ai_powered false.
TEST(GenerateReport, RejectedOrFailedModelTurnsFallBackToTheLocalReport) {
  const Json doc = confirmed_workshop();
  const std::string local = local_project_report(doc);
  struct Case {
    const char* name;
    void (*script)(ScriptedChat&);
  };
  const std::vector<Case> cases = {
      {"no last chapter", [](ScriptedChat& c) { c.then_text("## 一、项目背景\n正文"); }},
      {"no first chapter", [](ScriptedChat& c) { c.then_text("## 六、团队反思\n正文"); }},
      {"empty reply", [](ScriptedChat& c) { c.then_text(""); }},
      {"chat error", [](ScriptedChat& c) { c.then_error("本地模型请求失败：connection refused"); }},
  };
  for (const Case& c : cases) {
    ScriptedChat chat;
    c.script(chat);
    FlowEngine engine(&chat, "qwen3.5:4b", 11434);
    Outcome<ProjectReport> report = generate_project_report(doc, true, engine);
    ASSERT_TRUE(report.ok()) << c.name;
    EXPECT_EQ(report.value().markdown, local) << c.name;
    EXPECT_FALSE(report.value().ai_powered) << c.name;
    // Exactly one request: a rejected or failed turn is not repeated.
    EXPECT_EQ(chat.requests().size(), 1u) << c.name;
  }
}

TEST(GenerateReport, NoModelTurnWithoutAModelOrWhenTheLocalModelIsDeclined) {
  const Json doc = confirmed_workshop();
  struct Case {
    const char* name;
    const char* model;
    bool use_local_model;
  };
  for (const Case& c : std::vector<Case>{{"blank model", " \u3000", true}, {"declined", "qwen3.5:4b", false}}) {
    ScriptedChat chat;
    // This reply would be accepted if it were asked for, so a local report below can only mean
    // that the model was left alone. The blank model name includes an ideographic space, which
    // counts as blank too.
    chat.then_text("## 一、项目背景\n## 六、团队反思");
    FlowEngine engine(&chat, c.model, 11434);
    Outcome<ProjectReport> report = generate_project_report(doc, c.use_local_model, engine);
    ASSERT_TRUE(report.ok()) << c.name;
    EXPECT_EQ(report.value().markdown, local_project_report(doc)) << c.name;
    EXPECT_FALSE(report.value().ai_powered) << c.name;
    EXPECT_TRUE(chat.requests().empty()) << c.name;
  }
}

}  // namespace
}  // namespace velk
