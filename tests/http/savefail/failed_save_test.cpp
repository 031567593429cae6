// Every route that changes a workshop answers 500 with the save's own error
// text when the document cannot be written, and leaves the file and the
// output folder as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/base/json_text.h"
#include "tests/support/velk_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "ws-0a1b2c3d";

struct ChangingRequest {
  const char* name;
  const char* method;
  std::string path;  // below /api/workshops/<id>
  Json body;
};

TEST(FailedSave, EveryChangingRouteReportsItAndKeepsTheFile) {
  ServerProcess server;
  const fs::path file = server.data_dir() / (std::string(kId) + ".json");
  const std::string before =
      read_text_file(fs::path(VELK_SOURCE_DIR) / "tests/fixtures/report/confirmed_workshop.json");
  write_text_file(file, before);
  // Root ignores permissions, so make the write itself fail: the temporary
  // file's name is taken by a folder.
  fs::create_directories(server.data_dir() / (std::string(kId) + ".json.tmp"));

  const Json no_model = {{"engine", {{"model", ""}}}};
  const std::vector<ChangingRequest> requests = {
      {"enter", "POST", "/steps/0/enter", nullptr},
      {"message", "POST", "/steps/0/message", {{"message", "目标用户：初一学生"}, {"engine", {{"model", ""}}}}},
      {"action",
       "POST",
       "/steps/0/action",
       {{"action", "update_field"}, {"key", "目标用户"}, {"value", "初一学生"}, {"engine", {{"model", ""}}}}},
      {"artifacts", "PUT", "/artifacts/0", {{"html", "<p>问题方向卡</p>"}}},
      {"report fact", "POST", "/report/fact", {{"id", "5.2"}, {"value", "访谈了 6 位同学"}}},
      {"report generate", "POST", "/report/generate", {{"useLocalModel", false}}},
      {"report update", "PUT", "/report", {{"markdown", "# 报告"}, {"confirmed", true}}},
  };

  for (const ChangingRequest& r : requests) {
    SCOPED_TRACE(r.name);
    const std::string target = std::string("/api/workshops/") + kId + r.path;
    HttpResponse reply =
        r.body.is_null() ? server.request({r.method, target, {}, ""}) : server.json(r.method, target, r.body);
    EXPECT_EQ(reply.status, 500u) << reply.body;
    EXPECT_EQ(reply.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(reply.body, R"x({"error":"Is a directory (os error 21)"})x");
    EXPECT_EQ(read_text_file(file), before);
    EXPECT_FALSE(fs::exists(server.output_dir() / kId));
  }

  // Once the disk takes writes again the same request is saved and exported.
  fs::remove(server.data_dir() / (std::string(kId) + ".json.tmp"));
  HttpResponse reply = server.json("PUT", std::string("/api/workshops/") + kId + "/report", {{"markdown", "# 报告"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json()["workshop"]["report"]["markdown"], "# 报告");
  EXPECT_TRUE(fs::exists(server.output_dir() / kId / "project-report.md"));
  EXPECT_EQ(reply.json()["outputDir"], (server.output_dir() / kId).string());
}

}  // namespace
}  // namespace velk::testing
