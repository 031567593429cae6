// The handler pool grows with what waits, never past its bound, and gives its
// threads back once they fall idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/handler_pool.h"

namespace velk {
namespace {

using namespace std::chrono_literals;

// Upper bound for waits that normally finish early; it is used up only when a test is failing.
constexpr auto kGenerous = 30s;

// Tasks that block until released, counting how many run at once.
struct Blockers {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most_at_once = 0;
  int done = 0;
  bool released = false;

  HandlerPool::Task task() {
    return [this] {
      std::unique_lock lock(mutex);
      ++running;
      most_at_once = std::max(most_at_once, running);
      changed.notify_all();
      // Waiting releases the mutex, so other tasks can enter and be counted. The 60s cap outlasts
      // kGenerous, yet lets a task finish even if it is never released.
      changed.wait_for(lock, 60s, [this] { return released; });
      --running;
      ++done;
      changed.notify_all();
    };
  }
  // The predicate runs with the mutex held, so it may read the counters directly but must not lock
  // again.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kGenerous, pred);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(HandlerPool, GrowsForEveryWaitingTaskAndShrinksWhenIdle) {
  HandlerPool pool(1024, 50ms, 4);  // past 4 only because every thread is stuck
  Blockers blockers;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) pool.post(blockers.task());
  // No task returns before the release, so 200 can run at once only if each has its own thread.
  EXPECT_TRUE(blockers.wait([&] { return blockers.running == kTasks; })) << blockers.running;
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kTasks));
  blockers.release();
  EXPECT_TRUE(blockers.wait([&] { return blockers.done == kTasks; }));
  EXPECT_TRUE(pool.wait_for_threads_at_most(0, kGenerous)) << pool.threads() << " threads left";
  // And grows again after shrinking.
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  // Stopping finishes posted work first, which is why the flag can be checked right after.
  pool.stop();
  EXPECT_TRUE(ran);
}

TEST(HandlerPool, NeverRunsMoreThanItsBoundAndQueuesTheRest) {
  HandlerPool pool(3, 10s);
  Blockers blockers;
  for (int i = 0; i < 7; ++i) pool.post(blockers.task());
  EXPECT_TRUE(blockers.wait([&] { return blockers.running == 3; }));
  blockers.release();
  EXPECT_TRUE(blockers.wait([&] { return blockers.done == 7; }));
  // Read after all 7 are done, so it also covers the 4 that were queued behind the first 3.
  EXPECT_EQ(blockers.most_at_once, 3);
  EXPECT_EQ(pool.peak_threads(), 3u);
}

TEST(HandlerPool, StopFinishesWhatWasPostedAndSurvivesAThrowingTask) {
  std::atomic<int> ran{0};
  {
    HandlerPool pool(2, 10s);
    // Posted ahead of the 20 counted tasks, so a count of 20 shows that the exception cost none of
    // them.
    pool.post([] { throw std::runtime_error("task fault"); });
    for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; });
    pool.stop();
    EXPECT_EQ(pool.threads(), 0u);
  }
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace velk
