#pragma once
// Polls the local server until it answers 200, on a thread of its own, and
// reports once: ready, or given up.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velk::app {

struct ProbeSchedule {
  int last_attempt = 40;                 // attempts 0..last_attempt
  long timeout_seconds = 1;              // each probe
  std::chrono::milliseconds pause{200};  // between the end of one probe and the next
};

class ReadinessProbe {
 public:
  // Both outcomes and the per-attempt observer run on the probe's thread;
  // none of them runs after the destructor has returned.
  struct Callbacks {
    std::function<void()> ready;
    std::function<void()> timed_out;
    // attempt number and the answer's status (0: no answer)
    std::function<void(int, long)> attempt_done;
  };

  ReadinessProbe(std::string url, ProbeSchedule schedule, Callbacks callbacks);
  ~ReadinessProbe();
  ReadinessProbe(const ReadinessProbe&) = delete;
  ReadinessProbe& operator=(const ReadinessProbe&) = delete;

 private:
  void run();

  std::string url_;
  ProbeSchedule schedule_;
  Callbacks callbacks_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velk::app
