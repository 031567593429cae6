/*
 * Requests one address repeatedly on a background thread and reports through callbacks;
 * destruction wakes and joins that thread.
 */
#include "app/core/readiness_probe.h"

#include <utility>

#include "server/engines/http_client.h"

namespace velk::app {

ReadinessProbe::ReadinessProbe(std::string url, ProbeSchedule schedule, Callbacks callbacks)
    : url_(std::move(url)), schedule_(schedule), callbacks_(std::move(callbacks)) {
  thread_ = std::thread([this] { run(); });
}

ReadinessProbe::~ReadinessProbe() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadinessProbe::run() {
  // Only the status matters, so an error body is never waited for.
  HttpClient client = build_http_client(schedule_.timeout_seconds);
  for (int attempt = 0;; ++attempt) {
    Outcome<HttpResponse> answer = client.request("GET", url_);
    long status = answer ? answer.value().status : 0;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // Callbacks run with mutex_ held, so the destructor waits for one in progress; a callback must
    // not destroy the probe.
    if (callbacks_.attempt_done) callbacks_.attempt_done(attempt, status);
    if (status == 200) {
      if (callbacks_.ready) callbacks_.ready();
      return;
    }
    // By default 41 probes with 40 pauses of 200 ms between them: at least 8 seconds before giving
    // up.
    if (attempt >= schedule_.last_attempt) {
      if (callbacks_.timed_out) callbacks_.timed_out();
      return;
    }
    if (stop_changed_.wait_for(lock, schedule_.pause, [this] { return stopping_; })) return;
  }
}

}  // namespace velk::app
