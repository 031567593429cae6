// Workshop files of a shape the system never writes — `steps` a text, then
// also `report` a text — reach every route of one workshop. Each route reads
// the wrong part as absent: it answers (never drops the connection), the file
// still parses afterwards, and the wrong part is kept as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/base/json_text.h"
#include "server/store/workshop_document.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::read_text_file;
using testing::ServerProcess;
using testing::write_text_file;

constexpr const char kBrokenSteps[] = "坏掉了";

struct RouteCase {
  std::string method;
  std::string path;  // after /api/workshops/<id>
  Json body;         // null: no body
  unsigned status;
  Json error;  // the "error" member of the reply, when one is expected
};

class WrongShapeDocuments : public ::testing::Test {
 protected:
  WrongShapeDocuments() {
    doc_ = new_workshop("坏文档", "队", "甲").value();
    id_ = doc_["id"];
    doc_["steps"] = kBrokenSteps;
  }
  fs::path file() const { return server_.data_dir() / (id_ + ".json"); }
  void store(const Json& doc) const { write_text_file(file(), to_file_text(doc)); }
  Json stored() const {
    Outcome<Json> parsed = parse_json_text(read_text_file(file()));
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? parsed.value() : Json();
  }
  HttpResponse send(const RouteCase& c) const {
    const std::string target = "/api/workshops/" + id_ + c.path;
    if (!c.body.is_null()) return server_.json(c.method, target, c.body);
    HttpRequest request;
    request.method = c.method;
    request.target = target;
    return server_.request(request);
  }

  ServerProcess server_;
  Json doc_;
  std::string id_;
};

TEST_F(WrongShapeDocuments, StepsAsATextReadAsNoSteps) {
  const RouteCase cases[] = {
      {"GET", "", nullptr, 200, nullptr},
      {"PATCH", "", {{"teamName", "新队名"}}, 200, nullptr},
      {"POST", "/steps/0/enter", nullptr, 200, nullptr},
      {"POST", "/steps/1/enter", nullptr, 403, "前序步骤尚未确认，当前步骤已锁定。"},
      {"POST", "/report/fact", {{"id", "2.1"}, {"value", "分工"}}, 403, "请先确认前六步。"},
      {"POST", "/report/generate", {{"useLocalModel", false}}, 403, "请先完成并确认前六步，再生成项目报告。"},
      {"PUT", "/report", {{"markdown", "# 报告"}, {"confirmed", true}}, 403, "请先确认前六步。"},
      {"GET", "/report/markdown", nullptr, 404, "尚未生成项目报告"},
  };
  for (const RouteCase& c : cases) {
    store(doc_);
    const std::string before = read_text_file(file());
    HttpResponse reply = send(c);
    const std::string what = c.method + " " + c.path;
    ASSERT_EQ(reply.status, c.status) << what << ": " << reply.body;
    if (!c.error.is_null()) {
      EXPECT_EQ(reply.json()["error"], c.error) << what;
      EXPECT_EQ(read_text_file(file()), before) << what << " changed the file it refused";
    }
    EXPECT_EQ(stored()["steps"], kBrokenSteps) << what;
  }

  store(doc_);
  auto listed = server_.get("/api/workshops");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  ASSERT_EQ(listed.json()["workshops"].size(), 1u);
  EXPECT_EQ(listed.json()["workshops"][0]["confirmedCount"], 0);
  EXPECT_EQ(listed.json()["active"]["steps"], kBrokenSteps);
}

// A `report` of another kind is outside what the routes promise to handle:
// any ErrorResponse will do, as long as every request is answered and the
// file keeps what it held.
TEST_F(WrongShapeDocuments, ReportAsATextIsAnsweredAndKept) {
  doc_["report"] = "不是对象";
  const RouteCase cases[] = {
      {"POST", "/report/fact", {{"id", "2.1"}, {"value", "分工"}}, 0, nullptr},
      {"POST", "/report/generate", {{"useLocalModel", false}}, 0, nullptr},
      {"PUT", "/report", {{"markdown", "# 报告"}, {"confirmed", true}}, 0, nullptr},
      {"GET", "/report/markdown", nullptr, 0, nullptr},
      {"PUT", "/artifacts/9", {{"html", "<p/>"}}, 0, nullptr},
  };
  for (const RouteCase& c : cases) {
    store(doc_);
    HttpResponse reply = send(c);
    const std::string what = c.method + " " + c.path;
    ASSERT_NE(reply.status, 0u) << what << " was not answered";
    if (reply.status != 200) {
      EXPECT_TRUE(reply.json()["error"].is_string()) << what << ": " << reply.body;
    }
    EXPECT_EQ(stored()["report"], "不是对象") << what;
  }
  EXPECT_EQ(server_.get("/api/health").status, 200u);
}

}  // namespace
}  // namespace velk
