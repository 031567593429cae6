#include "server/handler_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velk {

namespace {

// How long the pool watches the queue before it calls its threads stuck.
constexpr auto kStallCheck = std::chrono::milliseconds(10);
// A task queued this long gets a thread of its own even while the others
// keep moving: some of them may be stuck.
constexpr auto kLongQueueWait = std::chrono::milliseconds(100);

}  // namespace

HandlerPool::HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_time, std::size_t core_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      idle_time_(idle_time),
      core_threads_(core_threads),
      watcher_([this] { watch(); }) {}

HandlerPool::~HandlerPool() { stop(); }

bool HandlerPool::short_of_threads_locked() const {
  return !stopping_ && idle_ + starting_ < queue_.size() && running_.size() < max_threads_;
}

void HandlerPool::post(Task task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(Queued{std::move(task), std::chrono::steady_clock::now()});
    // Every idle or starting thread is already spoken for by an earlier task.
    if (idle_ + starting_ < queue_.size() && running_.size() < std::min(core_threads_, max_threads_)) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        // Out of threads: the task waits for a busy one, unless there is none.
        if (running_.empty()) {
          queue_.pop_back();
          throw;
        }
      }
    }
    finished.swap(finished_);
  }
  work_ready_.notify_one();
  watch_.notify_one();
  join_finished(std::move(finished));
}

void HandlerPool::watch() {
  std::unique_lock lock(mutex_);
  while (true) {
    watch_.wait(lock, [this] { return stopping_ || short_of_threads_locked(); });
    if (stopping_) return;
    std::uint64_t taken_before = taken_;
    watch_.wait_for(lock, kStallCheck, [this] { return stopping_; });
    if (!short_of_threads_locked()) continue;
    std::size_t wanted = 0;
    if (taken_ == taken_before) {
      wanted = queue_.size() - idle_ - starting_;
    } else if (std::chrono::steady_clock::now() - queue_.front().since > kLongQueueWait) {
      wanted = 1;
    }
    for (; wanted > 0 && running_.size() < max_threads_; --wanted) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        break;  // out of threads: the queue waits for the busy ones
      }
    }
    work_ready_.notify_all();
  }
}

void HandlerPool::start_thread_locked() {
  std::thread thread([this] { work(); });
  std::thread::id id = thread.get_id();
  running_.emplace(id, std::move(thread));
  ++starting_;
  if (running_.size() > peak_) peak_ = running_.size();
  threads_changed_.notify_all();
}

void HandlerPool::work() {
  std::unique_lock lock(mutex_);
  --starting_;
  while (true) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front().task);
      queue_.pop_front();
      ++taken_;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks are wrapped by their callers; nothing may end the thread.
      }
      // Whatever the task captured is released before the lock is taken.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = work_ready_.wait_for(lock, idle_time_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  // The thread cannot join itself: it hands its handle to the next caller.
  auto node = running_.extract(std::this_thread::get_id());
  if (!node.empty()) finished_.push_back(std::move(node.mapped()));
  threads_changed_.notify_all();
}

void HandlerPool::stop() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    watch_.notify_all();
    threads_changed_.wait(lock, [this] { return running_.empty(); });
    finished.swap(finished_);
  }
  if (watcher_.joinable()) watcher_.join();
  join_finished(std::move(finished));
}

void HandlerPool::join_finished(std::vector<std::thread> finished) {
  for (std::thread& thread : finished) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t HandlerPool::threads() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::size_t HandlerPool::peak_threads() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

bool HandlerPool::wait_for_threads_at_most(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return threads_changed_.wait_for(lock, limit, [&] { return running_.size() <= count; });
}

}  // namespace velk
