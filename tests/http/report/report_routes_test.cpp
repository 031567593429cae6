/*
 * Drives the report routes of a running server: recording a fact, generating the report,
 * downloading it and updating it. Apart from the unknown workshop test, a test stores a document
 * built from the confirmed fixture, sends requests and compares the replies with the file on disk
 * and, where a route exports, with project-report.md in the output folder. Loops over cases store
 * the document anew each time, since a request may change it. The model test also runs a fake
 * Ollama server, which the document's engine member points to and which records the chat requests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/json_read.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/http/report/report_fixture.h"

namespace velk::testing {
namespace {

// Recording a fact and updating the report refuse with this text, generating refuses with the next
// one; the tests tell the two apart.
constexpr const char* kStepsUnconfirmed = "请先确认前六步。";
constexpr const char* kGenerateUnconfirmed = "请先完成并确认前六步，再生成项目报告。";

Json error_body(const std::string& text) { return Json{{"error", text}}; }

class ReportRoutesTest : public StoredWorkshopTest {};

TEST_F(ReportRoutesTest, FactIsStoredUnderItsTrimmedIdWithThePlaceholderAsDefault) {
  struct Case {
    const char* name;
    Json body;
    std::string id;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"id with blanks", {{"id", " \u30004.6\n"}, {"value", "已在两个班试点"}}, "4.6", "已在两个班试点"},
      {"no value", {{"id", "5.2"}}, "5.2", "待补"},
      {"value not a text", {{"id", "5.2"}, {"value", 52}}, "5.2", "待补"},
      {"empty value kept", {{"id", "2.1"}, {"value", ""}}, "2.1", ""},
      {"value kept untrimmed", {{"id", "自定义"}, {"value", "  原样  "}}, "自定义", "  原样  "},
  };
  for (const Case& c : cases) {
    store(confirmed_workshop());
    HttpResponse reply = server_.json("POST", workshop_path("/report/fact"), c.body);
    ASSERT_EQ(reply.status, 200u) << c.name << reply.body;
    EXPECT_EQ(reply.json()["workshop"]["report"]["facts"][c.id], c.expected) << c.name;
    EXPECT_EQ(stored()["report"]["facts"][c.id], c.expected) << c.name;
    // The other facts stay; nothing is exported on this route.
    const bool replaces = c.id == "2.1" || c.id == "4.6";
    // The fixture holds the facts 2.1 and 4.6: writing one of these leaves two, while 5.2 or the
    // custom id adds a third.
    EXPECT_EQ(stored()["report"]["facts"].size(), replaces ? 2u : 3u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(output_folder())) << c.name;
  }
}

TEST_F(ReportRoutesTest, FactCreatesAMissingOrNullReportAndFacts) {
  struct Case {
    const char* name;
    void (*shape)(Json&);
  };
  // Null is treated like a missing member at both levels, report and facts; a text or a list there
  // is refused, as the next test shows.
  const std::vector<Case> cases = {
      {"report missing", [](Json& d) { d.erase("report"); }},
      {"report null", [](Json& d) { d["report"] = nullptr; }},
      {"facts missing", [](Json& d) { d["report"].erase("facts"); }},
      {"facts null", [](Json& d) { d["report"]["facts"] = nullptr; }},
  };
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    c.shape(doc);
    store(doc);
    HttpResponse reply = server_.json("POST", workshop_path("/report/fact"), {{"id", "4.6"}, {"value", "x"}});
    ASSERT_EQ(reply.status, 200u) << c.name << reply.body;
    EXPECT_EQ(stored()["report"]["facts"]["4.6"], "x") << c.name;
  }
}

TEST_F(ReportRoutesTest, FactRefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    void (*shape)(Json&);
    Json body;
    unsigned status;
    std::string error;
  };
  // The status tells the causes apart: 403 for a step not confirmed, 400 for an id that is
  // missing, blank or not a text, 500 for a stored report or facts of the wrong kind. Several
  // bodies leave out the value, which is allowed, so that is not what causes the refusal.
  const std::vector<Case> cases = {
      {"step 06 unconfirmed",
       [](Json& d) { d["steps"][5]["confirmed"] = false; },
       {{"id", "4.6"}},
       403,
       kStepsUnconfirmed},
      {"no id", [](Json&) {}, {{"value", "x"}}, 400, "缺少报告补充项编号"},
      {"blank id", [](Json&) {}, {{"id", " \u3000 "}, {"value", "x"}}, 400, "缺少报告补充项编号"},
      {"id not a text", [](Json&) {}, {{"id", 46}}, 400, "缺少报告补充项编号"},
      {"report a text",
       [](Json& d) { d["report"] = "报告"; },
       {{"id", "4.6"}},
       500,
       "工作坊的 report 不是对象，无法写入项目报告"},
      {"facts a list",
       [](Json& d) { d["report"]["facts"] = Json::array({"x"}); },
       {{"id", "4.6"}},
       500,
       "工作坊的 report.facts 不是对象，无法记录补充项"},
  };
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    c.shape(doc);
    store(doc);
    // Taken after the shaping, so it is the altered text that must survive, byte for byte.
    const std::string before = stored_text();
    HttpResponse reply = server_.json("POST", workshop_path("/report/fact"), c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.json(), error_body(c.error)) << c.name;
    EXPECT_EQ(stored_text(), before) << c.name;
  }
  EXPECT_EQ(server_.get("/api/health").status, 200u);
}

TEST_F(ReportRoutesTest, EveryReportRouteAnswers404ForAnUnknownWorkshop) {
  const std::string base = "/api/workshops/ws-ffffffff";
  const std::vector<HttpResponse> replies = {
      server_.json("POST", base + "/report/fact", {{"id", "4.6"}}),
      server_.json("POST", base + "/report/generate", Json::object()),
      server_.get(base + "/report/markdown"),
      server_.json("PUT", base + "/report", {{"confirmed", true}}),
  };
  for (const HttpResponse& reply : replies) {
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.json(), error_body("未找到工作坊"));
  }
}

TEST_F(ReportRoutesTest, LocalGenerationSavesAnUnconfirmedReportAndExportsIt) {
  Json doc = confirmed_workshop();
  // Both values must change: a generated report replaces the old text and has to be confirmed
  // again.
  doc["report"]["confirmed"] = true;
  doc["report"]["markdown"] = "旧的报告";
  store(doc);
  const std::string expected = report_fixture_text("expected_local_report.md");

  HttpResponse reply = server_.json("POST", workshop_path("/report/generate"), Json::object());
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const Json body = reply.json();
  EXPECT_EQ(body["aiPowered"], false);
  EXPECT_EQ(body["workshop"]["report"]["markdown"], expected);
  EXPECT_EQ(body["workshop"]["report"]["confirmed"], false);
  EXPECT_EQ(stored(), body["workshop"]);
  EXPECT_EQ(read_text_file(output_folder() / "project-report.md"), expected);
}

TEST_F(ReportRoutesTest, GenerationRefusedBeforeTheSixStepsAreConfirmedSavesNothing) {
  Json doc = confirmed_workshop();
  doc["steps"][5]["confirmed"] = false;
  // The blanks at both ends serve the download below, which must return them untouched.
  doc["report"]["markdown"] = "  已有的报告  ";
  store(doc);
  const std::string before = stored_text();

  HttpResponse reply = server_.json("POST", workshop_path("/report/generate"), Json::object());
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.json(), error_body(kGenerateUnconfirmed));
  EXPECT_EQ(stored_text(), before);
  EXPECT_FALSE(std::filesystem::exists(output_folder()));

  // The download does not depend on the steps, and keeps the blanks.
  HttpResponse download = server_.get(workshop_path("/report/markdown"));
  EXPECT_EQ(download.status, 200u);
  EXPECT_EQ(download.body, "  已有的报告  ");
}

TEST_F(ReportRoutesTest, ModelReportIsKeptOnlyWithTheFirstAndLastChapter) {
  // Lives across all cases, so its record of chat requests keeps growing and the loop compares it
  // with a running total.
  fakes::FakeOllama ollama;
  const std::string model_report = "# 学生设计思维项目报告\n\n## 一、项目背景\n模型正文\n\n## 六、团队反思\n反思";
  struct Case {
    const char* name;
    Json use_local_model;  // null: left out of the body
    std::string content;
    bool ai_powered;
    std::size_t chat_turns;
  };
  // The first two cases keep the model's text, since a flag that is missing or not a bool counts
  // as true. The third asks the model too, but its text lacks the last chapter, so the local
  // report is stored and aiPowered is false. The fourth does not ask. The total of chat requests
  // therefore runs 1, 2, 3, 3.
  const std::vector<Case> cases = {
      {"accepted", nullptr, model_report, true, 1},
      {"not a bool counts as true", "false", model_report, true, 1},
      {"no last chapter", true, "## 一、项目背景\n只有开头", false, 1},
      {"declined", false, model_report, false, 0},
  };
  const std::string local = report_fixture_text("expected_local_report.md");
  std::size_t turns_so_far = 0;
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    // The port sends the server to the fake instead of a real Ollama.
    doc["engine"] = {{"model", "qwen3.5:4b"}, {"port", ollama.port()}};
    store(doc);
    ollama.set_chat_content(c.content);
    Json body = Json::object();
    if (!c.use_local_model.is_null()) body["useLocalModel"] = c.use_local_model;

    HttpResponse reply = server_.json("POST", workshop_path("/report/generate"), body);
    ASSERT_EQ(reply.status, 200u) << c.name << reply.body;
    EXPECT_EQ(reply.json()["aiPowered"], c.ai_powered) << c.name;
    EXPECT_EQ(stored()["report"]["markdown"], c.ai_powered ? c.content : local) << c.name;
    turns_so_far += c.chat_turns;
    EXPECT_EQ(ollama.bodies_to("/api/chat").size(), turns_so_far) << c.name;
  }

  const std::vector<Json> sent = ollama.bodies_to("/api/chat");
  ASSERT_FALSE(sent.empty());
  const Json& first = sent.front();
  EXPECT_EQ(first["model"], "qwen3.5:4b");
  EXPECT_EQ(first["options"]["num_predict"], 2600);
  // 0.25 has an exact binary form, so the float and the double hold the same value and the cast
  // loses nothing.
  EXPECT_DOUBLE_EQ(first["options"]["temperature"].get<double>(), static_cast<double>(0.25f));
  // In Ollama's chat request, format asks for structured output; the report is free Markdown, so
  // the member must be absent.
  EXPECT_FALSE(first.contains("format"));
  // The second chat message carries the step fields as JSON indented by two blanks; the search
  // pins the line breaks and that this key opens the object.
  const std::string prompt = text_at(first, "/messages/1/content");
  EXPECT_NE(prompt.find("\n{\n  \"一句原话\": \"我每天都要等二十分钟\",\n"), std::string::npos) << prompt;
}

TEST_F(ReportRoutesTest, DownloadAnswersTheMarkdownAsAnAttachment) {
  Json doc = confirmed_workshop();
  // The line feed in front and the blank at the end show that the text is sent as stored, without
  // trimming.
  doc["report"]["markdown"] = "\n# 报告\n正文 ";
  store(doc);
  const std::string before = stored_text();
  HttpResponse reply = server_.get(workshop_path("/report/markdown"));
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "\n# 报告\n正文 ");
  EXPECT_EQ(reply.header("content-type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"project-report.md\"");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(stored_text(), before);
}

TEST_F(ReportRoutesTest, DownloadWithoutAReportAnswers404) {
  // Markdown made up of blanks, U+3000 included, counts as no report, as do null and a number. A
  // report that is itself a text also gives 404 here, whereas the routes that write to it answer
  // 500.
  const std::vector<Json> reports = {
      {{"markdown", nullptr}},
      {{"markdown", " \u3000\n "}},
      {{"markdown", 7}},
      "not an object",
  };
  for (const Json& report : reports) {
    Json doc = confirmed_workshop();
    doc["report"] = report;
    store(doc);
    HttpResponse reply = server_.get(workshop_path("/report/markdown"));
    EXPECT_EQ(reply.status, 404u) << to_wire_text(report);
    EXPECT_EQ(reply.json(), error_body("尚未生成项目报告")) << to_wire_text(report);
  }
}

TEST_F(ReportRoutesTest, UpdateSetsOnlyWhatTheBodyCarriesAndExports) {
  struct Case {
    const char* name;
    Json body;
    Json markdown;
    bool confirmed;
  };
  // A member of the wrong kind is ignored without an error: the text "true" does not confirm, and
  // the number 3 leaves the draft in place. An empty text is a real value and replaces the draft,
  // so the exported file is empty too.
  const std::vector<Case> cases = {
      {"confirm only", {{"confirmed", true}}, "草稿", true},
      {"confirmed as text", {{"confirmed", "true"}}, "草稿", false},
      {"new text", {{"markdown", "# 改过的报告"}}, "# 改过的报告", false},
      {"empty text", {{"markdown", ""}, {"confirmed", true}}, "", true},
      {"markdown not a text", {{"markdown", 3}}, "草稿", false},
  };
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    doc["report"]["markdown"] = "草稿";
    store(doc);
    HttpResponse reply = server_.json("PUT", workshop_path("/report"), c.body);
    ASSERT_EQ(reply.status, 200u) << c.name << reply.body;
    const Json body = reply.json();
    EXPECT_EQ(body["outputDir"], output_folder().string()) << c.name;
    EXPECT_EQ(body["workshop"]["report"]["markdown"], c.markdown) << c.name;
    EXPECT_EQ(body["workshop"]["report"]["confirmed"], c.confirmed) << c.name;
    EXPECT_EQ(stored(), body["workshop"]) << c.name;
    EXPECT_EQ(read_text_file(output_folder() / "project-report.md"), c.markdown.get<std::string>()) << c.name;
  }
}

TEST_F(ReportRoutesTest, UpdateAndGenerationRefuseAReportThatIsNotAnObject) {
  struct Case {
    const char* name;
    void (*shape)(Json&);
    std::string method;
    std::string path;
    unsigned status;
    std::string error;
  };
  // An empty list is refused just as a text is: unlike null, neither gives way to a new object.
  const std::vector<Case> cases = {
      {"update before step 06", [](Json& d) { d["steps"][5]["confirmed"] = false; }, "PUT", "/report", 403,
       kStepsUnconfirmed},
      {"update of a report list", [](Json& d) { d["report"] = Json::array(); }, "PUT", "/report", 500,
       "工作坊的 report 不是对象，无法写入项目报告"},
      {"generation into a report text", [](Json& d) { d["report"] = "x"; }, "POST", "/report/generate", 500,
       "工作坊的 report 不是对象，无法写入项目报告"},
  };
  for (const Case& c : cases) {
    Json doc = confirmed_workshop();
    c.shape(doc);
    store(doc);
    const std::string before = stored_text();
    HttpResponse reply = server_.json(c.method, workshop_path(c.path), {{"markdown", "新"}, {"confirmed", true}});
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.json(), error_body(c.error)) << c.name;
    EXPECT_EQ(stored_text(), before) << c.name;
  }
  EXPECT_EQ(server_.get("/api/health").status, 200u);
}

TEST_F(ReportRoutesTest, UpdateAndGenerationCreateAMissingReport) {
  Json doc = confirmed_workshop();
  doc.erase("report");
  store(doc);
  HttpResponse reply = server_.json("PUT", workshop_path("/report"), {{"confirmed", true}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // The whole object is compared: an update without markdown adds no markdown member to the report
  // it creates.
  EXPECT_EQ(stored()["report"], (Json{{"confirmed", true}}));

  // Storing again discards the result of the update, so generation starts from a null report.
  doc["report"] = nullptr;
  store(doc);
  reply = server_.json("POST", workshop_path("/report/generate"), Json::object());
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // Generation writes the flag out as false; a missing member would read as null and fail here.
  EXPECT_EQ(stored()["report"]["confirmed"], false);
  EXPECT_TRUE(stored()["report"]["markdown"].is_string());
}

}  // namespace
}  // namespace velk::testing
