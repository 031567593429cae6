#pragma once
// Threads for work that may block (file I/O, a chat turn of up to three
// minutes, a child process). A task never waits for another to finish while
// fewer than `max_threads` run: a thread is started whenever every thread is
// busy, and a thread that found nothing to do for `idle_time` ends, so the
// pool is as large as the current demand and no larger.
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

  HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_time);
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
  void work();
  void start_thread_locked();
  void join_finished(std::vector<std::thread> finished);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  mutable std::condition_variable threads_changed_;
  std::deque<Task> queue_;
  std::map<std::thread::id, std::thread> running_;
  // Threads that have left their loop, joined by whoever comes next.
  std::vector<std::thread> finished_;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace velk
