// Connections that stall are cut off by the HTTP layer's limits, slow ones
// that keep sending are not, and a handler that throws is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "server/router.h"
#include "tests/support/http_client.h"

namespace velk {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;

// Far above any limit below: reached only when the server never acts.
constexpr auto kGenerous = 30s;

// Short limits so that a stall shows in well under a second; the pause
// allowed inside a body is longer, so that a slow sender can be paced well
// inside it.
ConnectionLimits short_limits() {
  ConnectionLimits limits;
  limits.idle = 400ms;
  limits.header = 400ms;
  limits.body_pause = 1500ms;
  limits.write = 400ms;
  return limits;
}

// Requests that wait here until released; arrivals can be awaited.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 60s, [this] { return open_; });
  }
  bool wait_for_arrivals(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

struct Fixture {
  explicit Fixture(HttpServerOptions options) {
    std::vector<RouteSpec> table = {
        {"GET", "/quick", RouteTakes::nothing,
         [](const AppState&, const RouteInput&) { return plain_text_reply(200, "quick"); }, RoutePace::quick},
        {"GET", "/wait", RouteTakes::nothing,
         [gate = gate](const AppState&, const RouteInput&) {
           gate->arrive_and_wait();
           return plain_text_reply(200, "released");
         }},
        {"POST", "/echo", RouteTakes::body,
         [](const AppState&, const RouteInput& input) {
           std::size_t size = input.body.is_string() ? input.body.get_ref<const std::string&>().size() : 0;
           return plain_text_reply(200, "string of " + std::to_string(size));
         }},
        {"GET", "/big", RouteTakes::nothing,
         [gate = gate](const AppState&, const RouteInput&) {
           gate->open();
           gate->arrive_and_wait();
           return plain_text_reply(200, std::string(32u << 20, 'x'));
         }},
        {"GET", "/throw", RouteTakes::nothing,
         [](const AppState&, const RouteInput&) -> Reply { throw std::runtime_error("first line\nsecond line"); }},
        {"GET", "/throw-other", RouteTakes::nothing, [](const AppState&, const RouteInput&) -> Reply { throw 42; }},
    };
    auto router = std::make_shared<Router>(std::move(table), [](const AppState&, std::string_view target) {
      return plain_text_reply(200, "fallback " + std::string(target));
    });
    server = std::make_unique<HttpServer>(std::make_shared<AppState>(), router, options);
    port = server->bind(0).value();
    server->start();
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

HttpServerOptions limited_options() {
  HttpServerOptions options;
  options.io_threads = 2;
  options.limits = short_limits();
  return options;
}

// A bare socket, so that a test decides exactly what is sent and when.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the server closes the connection; false when it is still
  // open after `limit`. What arrived is kept in received().
  bool wait_closed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;  // end of stream, or reset
      received_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

struct StallCase {
  const char* name;
  std::string sent;
  bool answered;  // whether a reply comes before the close
};

TEST(ConnectionLimits, StalledConnectionsAreClosed) {
  Fixture fixture(limited_options());
  const StallCase cases[] = {
      {"sends nothing", "", false},
      {"stops inside the request line", "GET /qui", false},
      {"stops inside the header", "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */", false},
      {"keeps an idle connection after a reply", "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"stops inside a body",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n\"abc",
       false},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(fixture.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_TRUE(client.wait_closed(kGenerous));
    if (c.answered) {
      EXPECT_EQ(client.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.received();
      EXPECT_NE(client.received().find("\r\n\r\nquick"), std::string::npos) << client.received();
    } else {
      EXPECT_EQ(client.received(), "");
    }
  }
  // The server itself goes on.
  EXPECT_EQ(testing::http_get(fixture.port, "/quick").body, "quick");
}

// A body that keeps coming is read to the end however long it takes in all:
// here the largest body allowed, paced so that the whole upload lasts several
// times the longest pause allowed, each pause far inside it.
TEST(ConnectionLimits, SlowBodyThatKeepsComingIsReadWhole) {
  Fixture fixture(limited_options());
  std::string body = "\"" + std::string(REQUEST_BODY_LIMIT - 2, 'a') + "\"";
  RawClient client(fixture.port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Connection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
  constexpr std::size_t kPieces = 40;
  auto started = std::chrono::steady_clock::now();
  std::size_t piece = body.size() / kPieces + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(150ms);  // pacing the sender, not waiting for the server
    ASSERT_TRUE(client.send(std::string_view(body).substr(at, piece)));
  }
  ASSERT_GT(std::chrono::steady_clock::now() - started, 3 * short_limits().body_pause);
  ASSERT_TRUE(client.wait_closed(kGenerous));
  EXPECT_EQ(client.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.received().substr(0, 200);
  EXPECT_NE(client.received().find("string of " + std::to_string(REQUEST_BODY_LIMIT - 2)), std::string::npos)
      << client.received().substr(0, 200);
}

// A client that asks for a large reply and never reads it does not hold its
// connection, and with it a clean shutdown, for ever.
TEST(ConnectionLimits, ReplyThatIsNeverReadIsGivenUp) {
  Fixture fixture(limited_options());
  RawClient client(fixture.port, 4096);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(fixture.gate->wait_for_arrivals(1, kGenerous));
  // The connection is now busy with its request, so shutdown has to wait for
  // it: it ends only once the write gives up.
  fixture.server->shutdown();
  auto drained = std::async(std::launch::async, [&] { fixture.server->wait(); });
  bool in_time = drained.wait_for(kGenerous) == std::future_status::ready;
  EXPECT_TRUE(in_time);
  client.wait_closed(kGenerous);  // lets a server without the limit finish
  drained.wait();
  EXPECT_LT(client.received().size(), 32u << 20);
}

// A fault is answered on the connection that asked, and told on one line.
TEST(HandlerFaults, ThrowingHandlerIsAnswered500WithOneLineOnStandardError) {
  Fixture fixture(limited_options());
  for (const char* target : {"/throw", "/throw-other"}) {
    SCOPED_TRACE(target);
    ::testing::internal::CaptureStderr();
    HttpResponse reply = testing::http_get(fixture.port, target);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, "{\"error\":\"服务内部错误\"}");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(target), std::string::npos) << err;
  }
  // Keep-alive survives a fault: two requests on one connection.
  RawClient client(fixture.port);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      client.send("GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(client.wait_closed(kGenerous));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(client.received().rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << client.received();
  EXPECT_NE(client.received().find("\r\n\r\nquick"), std::string::npos) << client.received();
}

// Far more handlers than any fixed pool of the past held wait at once, and a
// request for a quick route is answered meanwhile.
TEST(BlockingWork, HundredsOfWaitingHandlersRunAtOnce) {
  Fixture fixture(limited_options());
  constexpr int kWaiting = 150;
  std::vector<std::future<HttpResponse>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [port = fixture.port] { return testing::http_get(port, "/wait"); }));
  }
  bool all_in = fixture.gate->wait_for_arrivals(kWaiting, kGenerous);
  EXPECT_TRUE(all_in) << fixture.gate->arrived() << " of " << kWaiting << " handlers running";
  EXPECT_EQ(testing::http_get(fixture.port, "/quick").body, "quick");
  fixture.gate->open();
  for (auto& reply : waiting) EXPECT_EQ(reply.get().body, "released");
}

// With every handler thread taken, quick routes and the fallback still answer.
TEST(BlockingWork, QuickRoutesAnswerWhileEveryHandlerThreadWaits) {
  HttpServerOptions options = limited_options();
  options.handler_threads = 2;
  Fixture fixture(options);
  std::vector<std::future<HttpResponse>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [port = fixture.port] { return testing::http_get(port, "/wait"); }));
  }
  ASSERT_TRUE(fixture.gate->wait_for_arrivals(2, kGenerous));
  for (const char* target : {"/quick", "/some/page"}) {
    SCOPED_TRACE(target);
    auto reply = std::async(std::launch::async, [&] { return testing::http_get(fixture.port, target); });
    bool answered = reply.wait_for(kGenerous) == std::future_status::ready;
    EXPECT_TRUE(answered);
    if (!answered) fixture.gate->open();
    EXPECT_EQ(reply.get().status, 200u);
  }
  EXPECT_EQ(fixture.gate->arrived(), 2);  // the third still waits for a thread
  fixture.gate->open();
  for (auto& reply : waiting) EXPECT_EQ(reply.get().body, "released");
}

}  // namespace
}  // namespace velk
