// An Ollama pull that is paused, replaced by a new download of the same
// model, or deleted, while Ollama goes on sending progress lines: whatever
// arrives afterwards must not reach the registry.
#include <gtest/gtest.h>

#include <chrono>

#include "server/engines/model_catalog.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/fakes/held_body.h"
#include "tests/support/eventually.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using namespace std::chrono_literals;
using fakes::FakeOllama;
using fakes::FakeResponse;
using fakes::HeldBody;
using testing::eventually;
using testing::InProcessServer;

constexpr auto kLimit = 20s;
constexpr const char* kQwen = "ollama:qwen3.5:4b";

// Returns a copy made under the lock, or nothing when the model has no entry, which is the state
// expected after a delete.
std::optional<DownloadProgress> entry(const InProcessServer& server) {
  auto& progress = *server.state().downloads->progress;
  std::lock_guard lock(progress.mutex);
  auto found = progress.entries.find(kQwen);
  if (found == progress.entries.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<DownloadControl> running_task(const InProcessServer& server) {
  auto& tasks = *server.state().downloads->tasks;
  std::lock_guard lock(tasks.mutex);
  auto found = tasks.entries.find(kQwen);
  return found == tasks.entries.end() ? nullptr : found->second.control;
}

// Only the head of the reply: the body is empty here because a HeldBody supplies the lines later,
// one at a time.
FakeResponse pull_head() {
  FakeResponse head = FakeResponse::json(200, "");
  head.headers = {{"Content-Type", "application/x-ndjson"}};
  return head;
}

// One progress line, ended by the newline that separates the JSON objects of the stream. The total
// is fixed at 400, the figure expected in the paused entry.
std::string line(const char* stage, std::uint64_t completed) {
  return to_wire_text(Json{{"status", stage}, {"completed", completed}, {"total", 400}}) + "\n";
}

TEST(StoppedPull, LinesArrivingAfterThePullWasStoppedWriteNothing) {
  DownloadProgress paused;
  paused.status = "paused";
  paused.current_file = "pulling abc";
  paused.downloaded_bytes = 100;
  paused.total_bytes = 400;
  // The entry of a download that has heard nothing yet: its total is the catalog size, so a 400
  // here would betray the old pull.
  DownloadProgress fresh;
  fresh.status = "downloading";
  fresh.current_file = "准备连接…";
  fresh.total_bytes = find_model(kQwen)->sizeBytes;

  struct Case {
    const char* name;
    const char* route;
    std::optional<DownloadProgress> left;
  } cases[] = {
      {"pause", "/api/models/pause", paused},
      {"new download of the same model", "/api/models/download", fresh},
      {"delete", "/api/models/delete", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own engine and server, so no registry entry carries over from the case
    // before.
    FakeOllama ollama;
    InProcessServer server;
    HeldBody first_pull;
    HeldBody second_pull;
    const Json body = {{"id", kQwen}, {"port", ollama.port()}};
    ollama.answer("/api/pull", first_pull.answer(pull_head()));
    ASSERT_EQ(server.json("POST", "/api/models/download", body).status, 200u);
    first_pull.send(line("pulling abc", 100));
    ASSERT_TRUE(eventually([&] {
      auto seen = entry(server);
      return seen && seen->downloaded_bytes == 100;
    }));
    // Taken before the route is called, since a new download puts another task under the same id.
    const std::shared_ptr<DownloadControl> stopped = running_task(server);
    ASSERT_NE(stopped, nullptr);

    // A new download's own pull stays silent, so any figure in its entry
    // would have come from the pull it replaced.
    ollama.answer("/api/pull", second_pull.answer(pull_head()));
    ASSERT_EQ(server.json("POST", c.route, body).status, 200u);
    // The late line differs from the first in both stage and count, 300 instead of 100, so any
    // trace of it would show below.
    first_pull.send(line("pulling def", 300));
    // Only after the stopped task has ended is it certain that it can write nothing more; an
    // earlier look could pass by luck.
    ASSERT_TRUE(stopped->wait_ended(kLimit));

    const std::optional<DownloadProgress> left = entry(server);
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_EQ(left->status, c.left->status);
      EXPECT_EQ(left->current_file, c.left->current_file);
      EXPECT_EQ(left->downloaded_bytes, c.left->downloaded_bytes);
      EXPECT_EQ(left->total_bytes, c.left->total_bytes);
      EXPECT_EQ(left->speed_bps, 0u);
      EXPECT_EQ(left->error, "");
    }
    // After a new download, the second task is still waiting on its silent pull. It is paused and
    // waited for, so that it ends before the objects of this round are destroyed.
    if (auto still = running_task(server)) {
      server.json("POST", "/api/models/pause", body);
      EXPECT_TRUE(still->wait_ended(kLimit));
    }
  }
}

}  // namespace
}  // namespace velk
