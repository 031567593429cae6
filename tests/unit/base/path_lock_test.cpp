#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/path_lock.h"

namespace velk {
namespace {

using namespace std::chrono_literals;

// Long enough never to end a wait that is going to succeed; a wait that does
// end this way means the locks deadlocked.
constexpr auto kDeadlockLimit = 20s;

// Counts that holders wait on, with the wait bounded by kDeadlockLimit.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadlockLimit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Two holders of one path never overlap; holders of different paths do.
TEST(PathLock, SerialisesOnePathOnly) {
  constexpr int kSamePath = 5;
  constexpr int kOtherPaths = 3;
  std::atomic<int> inside_same{0};
  std::atomic<int> max_same{0};
  std::atomic<bool> all_waits_ended{true};
  Counter arrived_same;  // holders of the one path that have asked for it
  Counter inside_other;  // holders of the other paths that are in

  // Each holder of the one path stays in until every other one is asking for
  // the lock, so a lock that let a second holder in would do so now.
  auto same = [&](std::string path) {
    arrived_same.add();
    PathLock lock(path);
    const int now = ++inside_same;
    max_same = std::max(max_same.load(), now);
    if (!arrived_same.wait_for(kSamePath)) all_waits_ended = false;
    --inside_same;
  };
  // Each holder of another path stays in until all of them are in at once:
  // only locks that do not serialise different paths let that happen.
  auto other = [&](std::string path) {
    PathLock lock(path);
    inside_other.add();
    if (!inside_other.wait_for(kOtherPaths)) all_waits_ended = false;
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kSamePath - 1; ++i) threads.emplace_back(same, "/tmp/velk-lock/a.json");
  // The same file spelled differently is the same lock.
  threads.emplace_back(same, "/tmp/velk-lock/./a.json");
  for (int i = 0; i < kOtherPaths; ++i) threads.emplace_back(other, "/tmp/velk-lock/other-" + std::to_string(i));
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_same.load(), 1);
  EXPECT_TRUE(all_waits_ended.load()) << "holders of different paths waited for each other";
}

}  // namespace
}  // namespace velk
