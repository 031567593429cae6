// The start-up probe against servers that bind late, answer errors or never
// answer. Each test waits on what the probe reports, never on a clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/readiness_probe.h"
#include "tests/fakes/fake_http_server.h"

namespace velk::app {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeRequest;
using fakes::FakeResponse;
using namespace std::chrono_literals;

// A port nothing listens on (bound once to learn it, then released).
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, which makes the kernel choose a free one; getsockname then reads the
  // choice back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string probe_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/api/workshops"; }

// What the probe reported, for the test thread to wait on.
struct Outcomes {
  // Guards the results below while the probe runs, since its callbacks come from the probe's own
  // thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<long> statuses;  // one per attempt, in order
  int ready = 0;
  int timed_out = 0;

  // The callbacks hold `this`, so an Outcomes must outlive its probe. The tests declare it first
  // for that reason.
  ReadinessProbe::Callbacks callbacks() {
    ReadinessProbe::Callbacks c;
    c.ready = [this] { update([this] { ++ready; }); };
    c.timed_out = [this] { update([this] { ++timed_out; }); };
    c.attempt_done = [this](int attempt, long status) {
      update([this, attempt, status] {
        // Attempts are numbered from 0 without gaps, so each number equals the count of statuses
        // recorded before it.
        EXPECT_EQ(attempt, int(statuses.size()));
        statuses.push_back(status);
      });
    };
    return c;
  }
  template <class F>
  void update(F change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    // Notified after the lock is released, so the woken test thread can take the mutex at once.
    changed.notify_all();
  }
  template <class P>
  bool wait_until(P predicate, std::chrono::seconds limit = 120s) {
    // The predicate runs with the mutex held, so it may read the fields directly but must not call
    // update. The limit only bounds a failing test.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
};

TEST(ReadinessProbe, ServerThatBindsLateIsFoundAndThePageLoadedOnce) {
  std::uint16_t port = free_port();
  Outcomes outcomes;
  auto probe = std::make_unique<ReadinessProbe>(probe_url(port), ProbeSchedule{}, outcomes.callbacks());
  // Three finished attempts prove that the probe was already failing before the server exists.
  ASSERT_TRUE(outcomes.wait_until([&] { return outcomes.statuses.size() >= 3; }));
  FakeHttpServer server([](const FakeRequest&) { return FakeResponse::json(200, "[]"); }, port);
  ASSERT_TRUE(outcomes.wait_until([&] { return outcomes.ready > 0; }));
  // Destroying the probe joins its thread, so the fields can be read without the lock and a second
  // `ready` would already be counted.
  probe.reset();
  EXPECT_EQ(outcomes.ready, 1);
  EXPECT_EQ(outcomes.timed_out, 0);
  EXPECT_EQ(outcomes.statuses.back(), 200);
  // Status 0 stands for an attempt that got no HTTP answer. Every attempt but the last must be
  // one.
  for (std::size_t i = 0; i + 1 < outcomes.statuses.size(); ++i) EXPECT_EQ(outcomes.statuses[i], 0);
  ASSERT_EQ(server.requests().size(), 1u) << "no probe after the first good answer";
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/api/workshops");
}

TEST(ReadinessProbe, ErrorAnswersAreRetriedUntilA200) {
  std::atomic<int> seen{0};
  FakeHttpServer server([&](const FakeRequest&) {
    int n = seen++;
    // The requests get 404 for n = 0, 500 for n = 1 and 2, and 200 from n = 3 on.
    return FakeResponse::text(n == 0 ? 404 : n < 3 ? 500 : 200, "x");
  });
  Outcomes outcomes;
  ReadinessProbe probe(probe_url(server.port()), ProbeSchedule{}, outcomes.callbacks());
  ASSERT_TRUE(outcomes.wait_until([&] { return outcomes.ready > 0; }));
  // Holds only if the probe reports the last attempt's status before it calls `ready`.
  EXPECT_EQ(outcomes.statuses, (std::vector<long>{404, 500, 500, 200}));
}

TEST(ReadinessProbe, FortyOneErrorAnswersThenOneTimeOutAndNoMoreProbes) {
  FakeHttpServer server([](const FakeRequest&) { return FakeResponse::text(500, "starting"); });
  Outcomes outcomes;
  auto probe = std::make_unique<ReadinessProbe>(probe_url(server.port()), ProbeSchedule{}, outcomes.callbacks());
  ASSERT_TRUE(outcomes.wait_until([&] { return outcomes.timed_out > 0; }));
  probe.reset();  // joins the probe thread: anything it still sent is counted
  EXPECT_EQ(outcomes.timed_out, 1);
  EXPECT_EQ(outcomes.ready, 0);
  // Counted on both sides: 41 attempts reported by the probe and 41 requests seen by the server,
  // so none went unreported.
  EXPECT_EQ(outcomes.statuses.size(), 41u);
  EXPECT_EQ(server.requests().size(), 41u);
}

TEST(ReadinessProbe, ServerThatNeverAnswersTimesOutEachProbeAfterOneSecond) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeResponse hang;
    // The server takes the request and counts it but sends no answer, so only the probe's own
    // time-out can end the attempt.
    hang.kind = FakeResponse::Kind::hang;
    return hang;
  });
  Outcomes outcomes;
  ProbeSchedule schedule;
  // The last attempt is included and counting starts at 0, so 2 means attempts 0, 1 and 2.
  schedule.last_attempt = 2;  // three probes keep the test short; the rule is the same
  auto started = std::chrono::steady_clock::now();
  auto probe = std::make_unique<ReadinessProbe>(probe_url(server.port()), schedule, outcomes.callbacks());
  ASSERT_TRUE(outcomes.wait_until([&] { return outcomes.timed_out > 0; }));
  auto elapsed = std::chrono::steady_clock::now() - started;
  probe.reset();
  EXPECT_EQ(outcomes.statuses, (std::vector<long>{0, 0, 0}));
  EXPECT_EQ(server.requests().size(), 3u);
  // Three 1 s time-outs and two 0.2 s pauses at the least.
  EXPECT_GE(elapsed, 3s);
}

}  // namespace
}  // namespace velk::app
