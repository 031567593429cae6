#pragma once
// Threads for work that may block (file I/O, a chat turn of up to three
// minutes, a child process). Up to `core_threads` a thread is started whenever
// every thread is busy. Beyond that the pool grows only when its threads are
// stuck: when no task has been taken up for a short spell while tasks queue
// (every thread waits on something), it starts a thread for each queued task,
// up to `max_threads`; a busy pool that keeps moving is not crowded with more
// threads than the processors can serve. A thread that found nothing to do
// for `idle_time` ends, so the pool shrinks again when the demand has gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {

class HandlerPool {
 public:
  using Task = std::function<void()>;

  static constexpr std::size_t kCoreThreads = 64;

  HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_time, std::size_t core_threads = kCoreThreads);
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Runs `task` on a pool thread. A task that throws is the caller's fault:
  // wrap it. After stop() the task is dropped.
  void post(Task task);
  // Lets the tasks already posted finish, then ends and joins every thread.
  void stop();

  // Threads alive now, and the most that were alive at once.
  std::size_t threads() const;
  std::size_t peak_threads() const;
  // Blocks until at most `count` threads are alive or `limit` passes; true
  // when it got there.
  bool wait_for_threads_at_most(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Queued {
    Task task;
    std::chrono::steady_clock::time_point since;
  };
  void work();
  void watch();
  bool short_of_threads_locked() const;
  void start_thread_locked();
  void join_finished(std::vector<std::thread> finished);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  const std::size_t core_threads_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  mutable std::condition_variable threads_changed_;
  std::condition_variable watch_;
  std::deque<Queued> queue_;
  std::uint64_t taken_ = 0;  // tasks taken up so far
  std::map<std::thread::id, std::thread> running_;
  // Threads that have left their loop, joined by whoever comes next.
  std::vector<std::thread> finished_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  // started, not yet looking for work
  std::size_t peak_ = 0;
  bool stopping_ = false;
  // Started last: it reads everything above.
  std::thread watcher_;
};

}  // namespace velk
