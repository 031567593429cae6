// The velk-server binary: banner, folders, exit statuses and the drain on a
// shutdown signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio.hpp>
#include <thread>

#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::ServerProcess;

constexpr const char kBanner[] = "Velk Kern 本地工作坊服务已启动：http://127.0.0.1:";
constexpr const char kShutdownLine[] = "收到退出信号，正在优雅关闭 Velk 服务...\n";

// A connection that has sent only part of a request.
class PartialRequest {
 public:
  PartialRequest(std::uint16_t port, std::string_view head) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    send(head);
  }
  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size())); }
  // Reads until `marker` has arrived (or the peer closes); what was read is
  // kept and handed back by read_all().
  bool read_until(std::string_view marker) {
    boost::system::error_code ec;
    char chunk[4096];
    while (kept_.find(marker) == std::string::npos) {
      std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) return false;
      kept_.append(chunk, n);
    }
    return true;
  }
  std::string read_all() {
    std::string out = std::move(kept_);
    kept_.clear();
    boost::system::error_code ec;
    char chunk[4096];
    while (true) {
      std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string kept_;
};

TEST(ServerProcess, DefaultsCreateTheFoldersUnderTheWorkingDirectory) {
  ServerProcess::Options options;
  options.set_folders = false;
  ServerProcess server(options);
  EXPECT_EQ(server.stdout_text(), kBanner + std::to_string(server.port()) + "\n");
  for (const char* dir : {"data/workshops", "output", "data/models"}) {
    EXPECT_TRUE(fs::is_directory(server.root() / dir)) << dir;
  }
  EXPECT_EQ(server.get("/api/workshops").status, 200u);
  EXPECT_EQ(std::distance(fs::directory_iterator(server.root() / "data/workshops"), fs::directory_iterator()), 1);
}

TEST(ServerProcess, ModelsFolderFollowsTheDataFolder) {
  testing::TempDir elsewhere;
  ServerProcess::Options options;
  options.set_folders = false;
  options.env["VELK_DATA_DIR"] = (elsewhere.path() / "ws").string();
  ServerProcess server(options);
  EXPECT_TRUE(fs::is_directory(elsewhere.path() / "ws"));
  EXPECT_TRUE(fs::is_directory(elsewhere.path() / "models"));
  EXPECT_TRUE(fs::is_directory(server.root() / "output"));
  EXPECT_FALSE(fs::exists(server.root() / "data"));
}

TEST(ServerProcess, UnwritableFoldersDoNotStopTheServer) {
  ServerProcess::Options options;
  options.env["VELK_DATA_DIR"] = "/proc/velk-no/ws";
  ServerProcess server(options);
  EXPECT_EQ(server.get("/api/health").status, 200u);
  HttpResponse r = server.json("POST", "/api/workshops", Json::object());
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["error"], "No such file or directory (os error 2)");
}

TEST(ServerProcess, PortTakenPrintsBannerThenBindFailedWithStatus101) {
  ServerProcess first;
  ServerProcess::Options options;
  options.port_text = "+" + std::to_string(first.port());
  options.wait_ready = false;
  ServerProcess second(options);
  EXPECT_EQ(second.wait_exit(10s), 101);
  EXPECT_EQ(second.stdout_text(), kBanner + std::to_string(first.port()) + "\n");
  EXPECT_TRUE(second.stderr_text().starts_with("bind failed: ")) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("(os error 98)"), std::string::npos);
}

// The signal is sent the moment the banner shows: it must already take the
// graceful path, never the default action that kills the process.
TEST(ServerProcess, PortZeroShowsZeroInTheBannerAndASignalRightAfterItIsGraceful) {
  for (int round = 0; round < 5; ++round) {
    ServerProcess::Options options;
    options.port_text = "0";
    options.wait_ready = false;
    ServerProcess server(options);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.stdout_text().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(server.stdout_text(), std::string(kBanner) + "0\n");
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(10s), 0) << "round " << round;
    EXPECT_TRUE(server.stdout_text().ends_with(kShutdownLine)) << server.stdout_text();
  }
}

// SIGTERM in the middle of a request: the shutdown line at once, no new
// connections, the request still answered in full, then exit 0. A second
// signal changes nothing.
TEST(ServerProcess, ShutdownSignalDrainsTheRequestInFlight) {
  for (int first_signal : {SIGTERM, SIGINT}) {
    ServerProcess server;
    std::string body = R"({"title":"drain"})";
    PartialRequest slow(server.port(),
                        "POST /api/workshops HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5));
    PartialRequest idle(server.port(), "GET /api/health HTTP/1.1\r\n\r\n");
    // Once the later connection has its answer, both have been taken in (in
    // the order they came) and the partial request is being read.
    ASSERT_TRUE(idle.read_until("}"));
    std::this_thread::sleep_for(50ms);
    server.send_signal(first_signal);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.stdout_text().find(kShutdownLine) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(server.stdout_text().ends_with(kShutdownLine));
    // The keep-alive connection that sat idle after its reply is closed.
    std::string idle_reply = idle.read_all();
    EXPECT_TRUE(idle_reply.starts_with("HTTP/1.1 200 OK")) << idle_reply;
    EXPECT_EQ(server.get("/api/health").status, 0u);
    server.send_signal(SIGINT);
    EXPECT_FALSE(server.wait_exit(300ms).has_value());

    slow.send(body.substr(5));
    std::string reply = slow.read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("\"title\":\"drain\""), std::string::npos);
    EXPECT_EQ(server.wait_exit(10s), 0);
    EXPECT_EQ(server.stdout_text(), kBanner + std::to_string(server.port()) + "\n" + kShutdownLine);
  }
}

// Started with its standard descriptors closed, or with output into a pipe
// nobody reads (printing must not end the process by SIGPIPE).
TEST(ServerProcess, ServesAndStopsCleanlyWithoutUsableStandardStreams) {
  for (auto streams : {ServerProcess::Options::Streams::closed, ServerProcess::Options::Streams::broken_pipe}) {
    ServerProcess::Options options;
    options.streams = streams;
    ServerProcess server(options);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server.json("POST", "/api/workshops", Json::object()).status, 200u);
    EXPECT_EQ(server.get("/api/workshops").json()["workshops"].size(), 3u);
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(10s), 0);
  }
}

}  // namespace
}  // namespace velk
