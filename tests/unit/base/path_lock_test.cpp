#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/base/path_lock.h"

namespace velk {
namespace {

using namespace std::chrono_literals;

// Two holders of one path never overlap; holders of different paths do.
TEST(PathLock, SerialisesOnePathOnly) {
  std::atomic<int> inside_same{0};
  std::atomic<int> max_same{0};
  std::atomic<int> inside_any{0};
  std::atomic<int> max_any{0};
  auto work = [&](std::string path, bool same) {
    PathLock lock(path);
    int now_any = ++inside_any;
    max_any = std::max(max_any.load(), now_any);
    if (same) {
      int now = ++inside_same;
      max_same = std::max(max_same.load(), now);
    }
    std::this_thread::sleep_for(30ms);
    if (same) --inside_same;
    --inside_any;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work, "/tmp/velk-lock/a.json", true);
  // The same file spelled differently is the same lock.
  threads.emplace_back(work, "/tmp/velk-lock/./a.json", true);
  for (int i = 0; i < 3; ++i) threads.emplace_back(work, "/tmp/velk-lock/other-" + std::to_string(i), false);
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_same.load(), 1);
  EXPECT_GT(max_any.load(), 1);
}

}  // namespace
}  // namespace velk
