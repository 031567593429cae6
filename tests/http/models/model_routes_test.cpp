// The model manager's routes on an in-process server, against a fake Ollama.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "server/engines/model_catalog.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/eventually.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeOllama;
using fakes::FakeResponse;
using fakes::ollama_model_entry;
using testing::eventually;
using testing::InProcessServer;
using testing::write_text_file;

// An upper bound for background tasks to end; a passing test waits only as long as the task takes.
constexpr auto kLimit = 20s;
// The id used by the catalog and the registry. Ollama itself is sent the name without the
// "ollama:" prefix.
constexpr const char* kQwen = "ollama:qwen3.5:4b";

// Downloads run behind the HTTP replies, so tests look at them in two ways: through the catalog
// route, as a client would, and directly in the registry of the in-process server. The control of
// a task is what tells them when its work has ended.
class ModelRoutes : public ::testing::Test {
 protected:
  Json post(const std::string& path, const Json& body, unsigned expected_status = 200) {
    auto reply = server_.json("POST", path, body);
    EXPECT_EQ(reply.status, expected_status) << path << " " << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    return reply.json();
  }
  // Returns as soon as the task is accepted; the pull itself may still be running.
  Json download(const std::string& id) { return post("/api/models/download", {{"id", id}, {"port", ollama_.port()}}); }
  // Copies the entry while holding the lock, since a running download may change it at any moment.
  // The copy stays valid after the lock is released but does not follow later progress.
  std::optional<DownloadProgress> entry(const std::string& id) {
    auto& progress = *server_.state().downloads->progress;
    std::lock_guard lock(progress.mutex);
    auto found = progress.entries.find(id);
    if (found == progress.entries.end()) return std::nullopt;
    return found->second;
  }
  // The running task of `id`, if any.
  std::shared_ptr<DownloadControl> task_control(const std::string& id) {
    // The returned shared pointer keeps the control usable even when the registry no longer holds
    // the task.
    auto& tasks = *server_.state().downloads->tasks;
    std::lock_guard lock(tasks.mutex);
    auto found = tasks.entries.find(id);
    return found == tasks.entries.end() ? nullptr : found->second.control;
  }
  // Waits for the task of `id` to end by itself.
  bool task_ended(const std::string& id) {
    // False covers both a task that is not registered and one that outlasts the limit.
    const std::shared_ptr<DownloadControl> control = task_control(id);
    return control != nullptr && control->wait_ended(kLimit);
  }
  // Asks the server afresh on each call, so the row shows the state at that moment. An id that is
  // not listed gives a null value.
  Json catalog_row(const std::string& id, std::uint16_t port) {
    auto reply = server_.get("/api/models/catalog?port=" + std::to_string(port));
    EXPECT_EQ(reply.status, 200u);
    const Json body = reply.json();
    for (const auto& item : body["models"]) {
      if (item["id"] == id) return item;
    }
    return Json();
  }

  // Declared before server_ and therefore destroyed after it, so the fake engine is still there
  // while the server shuts down.
  FakeOllama ollama_;
  InProcessServer server_;
};

TEST_F(ModelRoutes, CatalogListsTheTenRowsWithTheMachineAndItsFolders) {
  ollama_.set_models(Json::array({ollama_model_entry("qwen3.5:4b", 3650722201LL)}));
  auto reply = server_.get("/api/models/catalog?port=" + std::to_string(ollama_.port()));
  ASSERT_EQ(reply.status, 200u);
  const Json body = reply.json();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["modelsDir"], (server_.root() / "models").string());
  // The loop and the fixed row numbers below index into this array, so a wrong length must end the
  // test here.
  ASSERT_EQ(body["models"].size(), MODEL_CATALOG.size());
  // The exact key set of a row. A key that is missing and a key that is new both fail the
  // comparison, so this list changes together with the route.
  const std::set<std::string> keys = {
      "category",    "categoryLabel", "currentFile", "description", "downloadedBytes", "error",   "hardwareRecommended",
      "id",          "installed",     "localPath",   "name",        "ollamaModel",     "percent", "provider",
      "recommended", "repo",          "resumable",   "sizeLabel",   "speedBps",        "status",  "totalBytes"};
  std::size_t recommended = 0;
  for (std::size_t i = 0; i < MODEL_CATALOG.size(); ++i) {
    const Json& item = body["models"][i];
    EXPECT_EQ(item["id"], std::string(MODEL_CATALOG[i].id));
    std::set<std::string> present;
    for (const auto& [key, value] : item.items()) {
      present.insert(key);
      EXPECT_FALSE(value.is_null()) << key;
    }
    EXPECT_EQ(present, keys);
    // Exactly one row may carry the flag, and it has to be the one the hardware section names.
    if (item["hardwareRecommended"] == true) {
      ++recommended;
      EXPECT_EQ(item["id"], body["hardware"]["recommendedModelId"]);
    }
  }
  EXPECT_EQ(recommended, 1u);
  // Row 1 is the model the fake reports as installed. Its byte count is the size reported by the
  // engine, 3650722201.
  EXPECT_EQ(body["models"][1]["status"], "completed");
  EXPECT_EQ(body["models"][1]["percent"], 100.0);
  EXPECT_EQ(body["models"][1]["downloadedBytes"], 3650722201u);
  EXPECT_EQ(body["models"][0]["status"], "idle");
  EXPECT_EQ(body["models"][8]["status"], "idle");
  EXPECT_EQ(body["models"][9]["description"], "第 05 步原型极速出图 · 4～6 步 LCM 加速 · 约 3.4 GB");
  // rfind with position 0 can match only at the start, so this tests for a prefix; the text after
  // it depends on the machine.
  EXPECT_TRUE(body["hardware"]["reason"].get<std::string>().rfind("检测到本机为 ", 0) == 0);
  // One query to the engine serves the whole catalog, not one for each row.
  EXPECT_EQ(ollama_.requests_to("/api/tags").size(), 1u);

  // The speech runtime beside the server makes the bundled voice installed.
  write_text_file(server_.root() / "speech-output" / "wexmoor-tts", "#!/bin/sh\n");
  EXPECT_EQ(catalog_row("kokoro-v1.1-zh", ollama_.port())["status"], "completed");
}

TEST_F(ModelRoutes, CatalogAnswersWithOllamaDown) {
  // A port on which nothing is expected to listen, so the catalog has to be built without any
  // answer from the engine.
  const std::uint16_t down = testing::free_port();
  auto reply = server_.get("/api/models/catalog?port=" + std::to_string(down));
  ASSERT_EQ(reply.status, 200u);
  const Json body = reply.json();
  for (std::size_t i = 0; i < 7; ++i) {
    const Json& item = body["models"][i];
    EXPECT_EQ(item["status"], "idle");
    EXPECT_EQ(item["installed"], false);
    EXPECT_EQ(item["downloadedBytes"], 0);
    // With no engine to report a size, the total comes from the catalog's own figure.
    EXPECT_EQ(item["totalBytes"], MODEL_CATALOG[i].sizeBytes);
  }
}

TEST_F(ModelRoutes, DownloadRefusesUnknownIdsAndNeverFetchesTheBundledVoice) {
  EXPECT_EQ(post("/api/models/download", {{"id", "nope"}}, 400), (Json{{"error", "未找到模型：nope"}}));
  // A body that is not an object and an id that is not a string are both read as an empty id,
  // hence the error text that ends at the colon.
  EXPECT_EQ(post("/api/models/download", Json::array(), 400), (Json{{"error", "未找到模型："}}));
  EXPECT_EQ(post("/api/models/download", {{"id", 7}}, 400), (Json{{"error", "未找到模型："}}));
  EXPECT_EQ(post("/api/models/delete", {{"id", "nope"}}, 400), (Json{{"error", "未找到模型：nope"}}));
  // The bundled voice is reported as completed at once, and the two checks below show that no
  // progress entry is made for it.
  EXPECT_EQ(post("/api/models/download", {{"id", "kokoro-v1.1-zh"}}),
            (Json{{"ok", true}, {"task", {{"id", "kokoro-v1.1-zh"}, {"status", "completed"}}}}));
  EXPECT_FALSE(entry("kokoro-v1.1-zh").has_value());
  EXPECT_TRUE(server_.state().downloads->progress->entries.empty());
  // Pausing an id that never ran succeeds and must not create an entry for it either.
  EXPECT_EQ(post("/api/models/pause", {{"id", "never-ran"}}),
            (Json{{"ok", true}, {"task", {{"id", "never-ran"}, {"status", "paused"}}}}));
  EXPECT_TRUE(server_.state().downloads->progress->entries.empty());
}

TEST_F(ModelRoutes, OllamaPullFollowsTheProgressLinesToCompletion) {
  // The third line has a total of 0 and no completed count, and the last two have no figures at
  // all. None of them may wipe the 2000 of 2000 that the finished entry must still show.
  ollama_.set_pull_lines({{{"status", "pulling manifest"}},
                          {{"status", "pulling abc"}, {"completed", 500}, {"total", 2000}},
                          {{"status", "pulling abc"}, {"total", 0}},
                          {{"status", "pulling abc"}, {"completed", 2000}, {"total", 2000}},
                          {{"status", "verifying sha256 digest"}},
                          {{"status", "success"}}});
  EXPECT_EQ(download(kQwen), (Json{{"ok", true}, {"task", {{"id", kQwen}, {"status", "downloading"}}}}));
  ASSERT_TRUE(task_ended(kQwen));
  const DownloadProgress done = *entry(kQwen);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.current_file, "success");
  EXPECT_EQ(done.downloaded_bytes, 2000u);
  EXPECT_EQ(done.total_bytes, 2000u);
  // The speed describes a transfer in progress, so it goes back to zero at the end.
  EXPECT_EQ(done.speed_bps, 0u);
  EXPECT_EQ(ollama_.bodies_to("/api/pull"), (std::vector<Json>{{{"name", "qwen3.5:4b"}, {"stream", true}}}));
  EXPECT_EQ(catalog_row(kQwen, ollama_.port())["percent"], 100.0);
}

TEST_F(ModelRoutes, OllamaPullEndings) {
  struct Case {
    const char* name;
    FakeResponse answer;
    const char* status;
    std::string error;
    const char* current_file;
    std::uint64_t total;
  };
  // Reading stops at the error line: the stage stays "pulling manifest" and "after the error"
  // never shows up.
  FakeResponse error_line =
      FakeResponse::json(200,
                         "{\"status\":\"pulling manifest\"}\n{\"error\":\"pull model manifest: file does not exist\"}\n"
                         "{\"status\":\"after the error\"}\n");
  // The empty line and the one that is not JSON are skipped. The last line lacks its newline and
  // is not used, so the stage remains "pulling", yet the pull counts as completed.
  FakeResponse unterminated = FakeResponse::json(
      200, "{\"status\":\"pulling\",\"completed\":10,\"total\":100}\n\nnot json\n{\"status\":\"last\"}");
  // Without any figures the total stays at the size given in the catalog.
  FakeResponse texts_only = FakeResponse::json(200, "{\"status\":\"pulling manifest\"}\n{\"status\":\"writing\"}\n");
  const Case cases[] = {
      {"error line", error_line, "error", "pull model manifest: file does not exist", "pulling manifest",
       MODEL_CATALOG[1].sizeBytes},
      {"unterminated last line", unterminated, "completed", "", "pulling", 100},
      {"stage texts only", texts_only, "completed", "", "writing", MODEL_CATALOG[1].sizeBytes},
      {"status 404", FakeResponse::json(404, "{\"error\":\"not found\"}"), "error",
       "Ollama 拉取失败 HTTP 404 Not Found", "准备连接…", MODEL_CATALOG[1].sizeBytes},
  };
  // The cases reuse one model on one server, so each download also has to clear what the last one
  // left: the second case expects an empty error right after a failed pull.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ollama_.answer("/api/pull", c.answer);
    download(kQwen);
    ASSERT_TRUE(task_ended(kQwen));
    const DownloadProgress end = *entry(kQwen);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.error, c.error);
    EXPECT_EQ(end.current_file, c.current_file);
    EXPECT_EQ(end.total_bytes, c.total);
  }
}

TEST_F(ModelRoutes, OllamaThatNeverAnswersEndsWithTheConnectionText) {
  const std::uint16_t down = testing::free_port();
  post("/api/models/download", {{"id", kQwen}, {"port", down}});
  ASSERT_TRUE(task_ended(kQwen));
  const DownloadProgress end = *entry(kQwen);
  EXPECT_EQ(end.status, "error");
  const std::string prefix = "无法连接本机 Ollama（端口 " + std::to_string(down) + "）：";
  EXPECT_EQ(end.error.rfind(prefix, 0), 0u) << end.error;
  // Some cause must follow the prefix, but its wording is left open.
  EXPECT_GT(end.error.size(), prefix.size());
}

TEST_F(ModelRoutes, PauseStopsAStalledPullWithoutHoldingAnyRequest) {
  FakeResponse stalls = FakeResponse::json(200, "{\"status\":\"pulling\",\"completed\":300,\"total\":900}\n");
  // Announcing far more bytes than are sent keeps the client waiting for the rest, so this pull
  // cannot end by itself.
  stalls.announced_length = 100000;
  stalls.stall_after_body = true;
  ollama_.answer("/api/pull", stalls);
  // The reply comes at once although the pull never ends.
  download(kQwen);
  // Waits until the progress line has been read; a pause before that would leave no 300 bytes to
  // check.
  ASSERT_TRUE(eventually([&] { return entry(kQwen)->downloaded_bytes == 300; }));
  EXPECT_EQ(server_.get("/api/health").status, 200u);

  // Fetched before the pause, because the registry might no longer list the task afterwards.
  const std::shared_ptr<DownloadControl> control = task_control(kQwen);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(post("/api/models/pause", {{"id", kQwen}}),
            (Json{{"ok", true}, {"task", {{"id", kQwen}, {"status", "paused"}}}}));
  ASSERT_TRUE(control->wait_ended(kLimit));
  const Json row = catalog_row(kQwen, ollama_.port());
  EXPECT_EQ(row["status"], "paused");
  EXPECT_EQ(row["resumable"], true);
  EXPECT_EQ(row["downloadedBytes"], 300);
  // 300 of 900 bytes is 33.33 percent, rounded to one decimal.
  EXPECT_EQ(row["percent"], 33.3);
  // A second pause, now with no pull running, leaves the entry as it was.
  post("/api/models/pause", {{"id", kQwen}});
  EXPECT_EQ(entry(kQwen)->status, "paused");
}

TEST_F(ModelRoutes, DeleteStopsThePullRemovesTheModelAndForgetsIt) {
  FakeResponse stalls = FakeResponse::json(200, "{\"status\":\"pulling\"}\n");
  stalls.announced_length = 100000;
  stalls.stall_after_body = true;
  ollama_.answer("/api/pull", stalls);
  download(kQwen);
  // Makes sure the pull has already written to its entry, so that the delete meets a download in
  // full progress.
  ASSERT_TRUE(eventually([&] { return entry(kQwen)->current_file == "pulling"; }));
  const std::shared_ptr<DownloadControl> control = task_control(kQwen);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(post("/api/models/delete", {{"id", kQwen}, {"port", ollama_.port()}}),
            (Json{{"deleted", true}, {"id", kQwen}, {"ok", true}}));
  EXPECT_EQ(ollama_.bodies_to("/api/delete"), (std::vector<Json>{{{"name", "qwen3.5:4b"}}}));
  EXPECT_EQ(ollama_.requests_to("/api/delete").at(0).method, "DELETE");
  EXPECT_FALSE(entry(kQwen).has_value());
  ASSERT_TRUE(control->wait_ended(kLimit));
  // Checked again once the task has ended, because a worker writing its final state late could
  // bring the entry back.
  EXPECT_FALSE(entry(kQwen).has_value());
  EXPECT_EQ(catalog_row(kQwen, ollama_.port())["status"], "idle");

  // Ollama down: the model is still forgotten.
  const std::uint16_t down = testing::free_port();
  // An unreachable engine does not turn the delete into an error; the reply is the same as before.
  EXPECT_EQ(post("/api/models/delete", {{"id", kQwen}, {"port", down}}),
            (Json{{"deleted", true}, {"id", kQwen}, {"ok", true}}));
}

TEST_F(ModelRoutes, DeleteRemovesAHubModelsFolder) {
  const fs::path folder = server_.root() / "models" / "minicpm-o-4.5-4bit";
  write_text_file(folder / "config.json", "{}");
  // The folder is given this marker next to its config file before the row is expected to count as
  // installed.
  write_text_file(folder / ".complete.json", "{}");
  EXPECT_EQ(catalog_row("minicpm-o-4.5-4bit", ollama_.port())["installed"], true);
  post("/api/models/delete", {{"id", "minicpm-o-4.5-4bit"}});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(catalog_row("minicpm-o-4.5-4bit", ollama_.port())["status"], "idle");
  // A model kept as a folder is removed from disk alone, without asking Ollama.
  EXPECT_TRUE(ollama_.requests_to("/api/delete").empty());
}

}  // namespace
}  // namespace velk
