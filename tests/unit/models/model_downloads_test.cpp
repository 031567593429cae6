/*
 * Drives downloads as background tasks through start, pause, restart and delete, and checks the
 * helpers that read a pull's output. Starting registers a task and returns its control, which
 * carries the stop flag and lets a test wait for the end. The progress entry and the task table
 * belong to the application state, each behind its own mutex. A pause or delete changes the entry
 * at once while the task ends later, so the tests check the state again after waiting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "server/engines/hub_download.h"
#include "server/engines/model_downloads.h"
#include "server/engines/ollama_pull.h"
#include "tests/fakes/fake_hub.h"
#include "tests/support/eventually.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeHub;
using fakes::HubFileBehaviour;
using testing::eventually;
using testing::read_text_file;
using testing::TempDir;

constexpr const char* kId = "sd15-lcm";
constexpr const char* kRepo = "SimianLuo/LCM_Dreamshaper_v7";
constexpr auto kLimit = 20s;

std::string pattern(std::size_t size, std::size_t seed = 0) {
  std::string bytes(size, '\0');
  // The factor 11 shares no divisor with 26, so neighbouring bytes differ, and i / 26 shifts each
  // block; a wrongly joined resume shows up in the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 11 + seed + i / 26) % 26);
  return bytes;
}

// A file that is not there yet has length 0, which lets tests poll before the task has created it.
std::uint64_t length_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

class ModelDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.root_dir = root_.path();
    state_.models_dir = root_.path() / "models";
  }
  // The free port takes the place of Ollama's, so nothing is expected to answer there, and the hub
  // address points to the fake. The call returns while the task is still running.
  std::shared_ptr<DownloadControl> start() {
    return start_model_download(state_, row_, kId, testing::free_port(), hub_.endpoint());
  }
  // Searches instead of indexing, because indexing would create the entry and hide that a delete
  // had removed it. The copy is made under the lock since a task may be writing.
  std::optional<DownloadProgress> entry() {
    std::lock_guard lock(state_.downloads->progress->mutex);
    auto found = state_.downloads->progress->entries.find(kId);
    if (found == state_.downloads->progress->entries.end()) return std::nullopt;
    return found->second;
  }
  std::string status() {
    auto e = entry();
    return e ? e->status : "<none>";
  }
  fs::path folder() const { return state_.models_dir / kId; }
  fs::path part() const { return folder() / "unet" / "model.safetensors.part"; }

  TempDir root_;
  AppState state_;
  FakeHub hub_;
  const ModelCatalogEntry& row_ = *find_model(kId);
};

// The hub goes silent after 12000 of 30000 bytes, which gives a fixed point for the pause.
TEST_F(ModelDownloads, PausedDownloadResumesWhereItStoppedWithoutFetchingAByteTwice) {
  const std::string weights = pattern(30000);
  HubFileBehaviour stalls;
  stalls.stall_after = 12000;
  hub_.add_file(kRepo, "model_index.json", pattern(300, 1));
  hub_.add_file(kRepo, "unet/model.safetensors", weights, stalls);

  auto first = start();
  ASSERT_TRUE(eventually([&] { return length_of(part()) == 12000; }));
  EXPECT_EQ(pause_model_download(*state_.downloads, kId), (Json{{"id", kId}, {"status", "paused"}}));
  // The entry reads paused before the task has ended, so the pause itself writes it and does not
  // wait for the task.
  EXPECT_EQ(status(), "paused");
  EXPECT_EQ(entry()->speed_bps, 0u);
  // Starting again after this wait separates the resume from the stop; the restart test covers a
  // start during a running task.
  ASSERT_TRUE(first->wait_ended(kLimit));
  // The stopped task left the entry and the part file as the pause found them.
  EXPECT_EQ(status(), "paused");
  EXPECT_EQ(length_of(part()), 12000u);

  auto second = start();
  ASSERT_TRUE(second->wait_ended(kLimit));
  EXPECT_EQ(status(), "completed");
  EXPECT_EQ(entry()->error, "");
  const auto requests = hub_.file_requests(kRepo, "unet/model.safetensors");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.at("range"), "bytes=12000-");
  // Both requests together sent 12000 + 18000 = 30000 bytes, and the small index file, already
  // complete, was not requested again.
  EXPECT_EQ(hub_.bytes_sent(kRepo, "unet/model.safetensors"), weights.size());
  EXPECT_EQ(hub_.file_requests(kRepo, "model_index.json").size(), 1u);
  EXPECT_EQ(read_text_file(folder() / "unet" / "model.safetensors"), weights);
  EXPECT_TRUE(fs::is_regular_file(folder() / ".complete.json"));
}

// At 500 bytes every 20 ms the 200000 bytes would take about 8 seconds, so the delete arrives in
// the middle of the body.
TEST_F(ModelDownloads, DeleteDuringADownloadLeavesNoFileBehind) {
  HubFileBehaviour slow;
  slow.piece = 500;
  slow.pause = 20ms;
  hub_.add_file(kRepo, "model_index.json", pattern(300, 1));
  hub_.add_file(kRepo, "unet/model.safetensors", pattern(200000, 2), slow);

  auto task = start();
  ASSERT_TRUE(eventually([&] { return length_of(part()) > 0; }));
  pause_model_download(*state_.downloads, kId);
  delete_model(state_, row_, kId, testing::free_port());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(entry().has_value());
  // The checks are repeated after the task has ended, because a late write could bring back the
  // folder or the entry that the delete removed.
  ASSERT_TRUE(task->wait_ended(kLimit));
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(entry().has_value());
  std::lock_guard lock(state_.downloads->tasks->mutex);
  EXPECT_EQ(state_.downloads->tasks->entries.count(kId), 0u);
}

// The body lasts about 2.4 seconds, 60 pieces at 40 ms, while the catalog is built again and again
// as a client polling it would see it.
TEST_F(ModelDownloads, CatalogProgressRisesMonotonicallyToHundred) {
  HubFileBehaviour slow;
  slow.piece = 2000;
  slow.pause = 40ms;
  hub_.add_file(kRepo, "model_index.json", pattern(300, 1));
  hub_.add_file(kRepo, "unet/model.safetensors", pattern(120000, 3), slow);
  const std::uint16_t no_ollama = testing::free_port();

  auto task = start();
  std::vector<double> seen;
  ASSERT_TRUE(eventually([&] {
    const Json catalog = build_model_catalog(state_, no_ollama);
    for (const auto& item : catalog["models"]) {
      if (item["id"] != kId) continue;
      seen.push_back(item["percent"].get<double>());
      // Polling ends on the first completed row, whose percentage has already been recorded, so
      // the last value in the list belongs to the finished state.
      return item["status"] == "completed";
    }
    return false;
  }));
  ASSERT_TRUE(task->wait_ended(kLimit));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  // Without a value strictly between the ends, a jump from 0 straight to 100 would also count as
  // rising.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0.0 && p < 100.0; }))
      << ::testing::PrintToString(seen);
}

// The first task is stuck at 1000 of 5000 bytes when the second start arrives. That start raises
// the first one's stop flag before it returns, and the new task carries on from the part file.
TEST_F(ModelDownloads, RestartStopsTheRunningTaskAndBeginsAFreshEntry) {
  HubFileBehaviour stalls;
  stalls.stall_after = 1000;
  hub_.add_file(kRepo, "unet/model.safetensors", pattern(5000, 4), stalls);
  auto first = start();
  ASSERT_TRUE(eventually([&] { return length_of(part()) == 1000; }));
  auto second = start();
  EXPECT_TRUE(first->cancelled.load());
  ASSERT_TRUE(second->wait_ended(kLimit));
  ASSERT_TRUE(first->wait_ended(kLimit));
  EXPECT_EQ(status(), "completed");
  // 1000 bytes from the first task and 4000 from the second: the restart renews the entry but
  // keeps the bytes on disk.
  EXPECT_EQ(hub_.bytes_sent(kRepo, "unet/model.safetensors"), 5000u);
  EXPECT_EQ(read_text_file(folder() / "unet" / "model.safetensors"), pattern(5000, 4));
}

// Two unordered starts must not both stay live, since a task missing from the table would be out
// of reach of a pause. The race is repeated for 20 rounds because one pass may not hit the
// critical interleaving.
TEST_F(ModelDownloads, StartsArrivingTogetherLeaveOneTaskThatAPauseStops) {
  hub_.add_file(kRepo, "unet/model.safetensors", pattern(5000, 5));
  for (int round = 0; round < 20; ++round) {
    // The latch releases both threads only when both have arrived, which brings the two starts as
    // close together as possible.
    std::latch go(2);
    std::shared_ptr<DownloadControl> controls[2];
    std::thread other([&] {
      go.arrive_and_wait();
      controls[1] = start();
    });
    go.arrive_and_wait();
    controls[0] = start();
    // Joining makes the other thread's write to controls[1] visible before it is read.
    other.join();
    // Whichever registered last replaced, and so stopped, the other.
    EXPECT_NE(controls[0]->cancelled.load(), controls[1]->cancelled.load()) << "round " << round;
    pause_model_download(*state_.downloads, kId);
    EXPECT_TRUE(controls[0]->cancelled.load() && controls[1]->cancelled.load()) << "round " << round;
    ASSERT_TRUE(controls[0]->wait_ended(kLimit));
    ASSERT_TRUE(controls[1]->wait_ended(kLimit));
  }
}

// Calls the task's body directly on the test's thread, so no lock is needed to prepare the entry.
// On failure the status, error and speed are set, while the byte count and file name remain to
// show how far it got.
TEST_F(ModelDownloads, TaskRecordsItsFailureUnlessTheEntryIsGone) {
  hub_.answer_listing(kRepo, fakes::FakeResponse::json(500, "{}"));
  DownloadProgress fresh;
  fresh.status = "downloading";
  fresh.current_file = "准备连接…";
  fresh.downloaded_bytes = 42;
  fresh.speed_bps = 9;
  state_.downloads->progress->entries[kId] = fresh;
  DownloadControl control;
  run_model_download(*state_.downloads, state_.models_dir, kId, row_, 11434, hub_.endpoint(), control);
  ASSERT_TRUE(entry().has_value());
  EXPECT_EQ(entry()->status, "error");
  EXPECT_EQ(entry()->error, "获取模型清单失败 HTTP 500 Internal Server Error");
  EXPECT_EQ(entry()->speed_bps, 0u);
  EXPECT_EQ(entry()->downloaded_bytes, 42u);
  EXPECT_EQ(entry()->current_file, "准备连接…");

  // With the entry erased, as after a delete, a failure must not create a new one, or the deleted
  // model would reappear as failed.
  state_.downloads->progress->entries.erase(kId);
  run_model_download(*state_.downloads, state_.models_dir, kId, row_, 11434, hub_.endpoint(), control);
  EXPECT_FALSE(entry().has_value());
}

// An unknown id gets the usual answer but no entry. A settled record keeps even its speed of 5,
// which shows that the pause left it untouched.
TEST_F(ModelDownloads, PauseChangesOnlyARunningDownload) {
  EXPECT_EQ(pause_model_download(*state_.downloads, "nope"), (Json{{"id", "nope"}, {"status", "paused"}}));
  EXPECT_TRUE(state_.downloads->progress->entries.empty());
  for (const char* settled : {"completed", "error", "paused"}) {
    DownloadProgress record;
    record.status = settled;
    record.speed_bps = 5;
    state_.downloads->progress->entries[kId] = record;
    pause_model_download(*state_.downloads, kId);
    EXPECT_EQ(status(), settled);
    EXPECT_EQ(entry()->speed_bps, 5u);
  }
}

// Network chunks need not end where lines do. The piece {"b" is held back and joined with :2} from
// the next call; an empty line comes out as an empty string, and a rest without a line feed is not
// returned.
TEST(OllamaPullLines, LinesAreCutAtLineFeedsAndAnUnfinishedRestWaits) {
  PullLineSplitter splitter;
  EXPECT_EQ(splitter.feed("{\"a\":1}\n{\"b\""), (std::vector<std::string>{"{\"a\":1}"}));
  EXPECT_EQ(splitter.feed(":2}\n\n"), (std::vector<std::string>{"{\"b\":2}", ""}));
  EXPECT_EQ(splitter.feed("{\"never\":"), (std::vector<std::string>{}));
  EXPECT_EQ(splitter.feed("3}"), (std::vector<std::string>{}));
}

// A sample needs at least half a second since the previous one; calls that come too early return 0
// and do not move the base.
TEST(OllamaPullLines, SpeedIsSampledAtMostTwiceASecond) {
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  PullSpeedSampler sampler(start);
  EXPECT_EQ(sampler.sample(start + 300ms, 1000), 0u);
  // 2000 bytes in 0.5 s give 4000 per second, and this point becomes the next base.
  EXPECT_EQ(sampler.sample(start + 500ms, 2000), 4000u);
  EXPECT_EQ(sampler.sample(start + 800ms, 5000), 0u);
  EXPECT_EQ(sampler.sample(start + 1500ms, 1000), 0u);  // a count that went back says nothing
  // The base is still the sample at 500 ms, as neither call in between replaced it: 5000 - 2000
  // bytes over 2 seconds give 1500.
  EXPECT_EQ(sampler.sample(start + 2500ms, 5000), 1500u);
}

}  // namespace
}  // namespace velk
