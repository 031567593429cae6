// Requests that a browser sends on behalf of another web page carry that
// page's Origin: they are refused before anything runs, while the page this
// server serves (and clients that send no Origin) are answered as ever.
#include <gtest/gtest.h>

#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::InProcessServer;
using testing::read_text_file;

constexpr const char kRefusal[] = "{\"error\":\"拒绝来自其他网页的请求\"}";

class ForeignOrigin : public ::testing::Test {
 protected:
  void SetUp() override { id_ = server_.get("/api/workshops").json()["active"]["id"].get<std::string>(); }
  std::string port_text() const { return std::to_string(server_.port()); }
  // Origins of pages that are not the one served here.
  std::vector<std::string> foreign() const {
    const std::string other_port = std::to_string(server_.port() == 65535 ? 1 : server_.port() + 1);
    return {"https://evil.example",
            "null",
            "",
            "http://127.0.0.1:" + other_port,
            "http://localhost:" + other_port,
            "http://localhost",
            "https://127.0.0.1:" + port_text(),
            "http://127.0.0.1:" + port_text() + "/",
            "http://LOCALHOST:" + port_text(),
            "http://127.0.0.1.evil.example:" + port_text()};
  }
  // What the page itself sends: its own origin under either name, or none.
  std::vector<std::optional<std::string>> own() const {
    return {"http://127.0.0.1:" + port_text(), "http://localhost:" + port_text(), std::nullopt};
  }
  // An empty form POST, as any web page can send without a script.
  HttpResponse enter(const std::vector<std::string>& origins) const {
    HttpRequest request;
    request.method = "POST";
    request.target = "/api/workshops/" + id_ + "/steps/0/enter";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& origin : origins) request.headers.emplace_back("Origin", origin);
    return server_.request(request);
  }
  HttpResponse engine_status(std::uint16_t port, const std::optional<std::string>& origin) const {
    HttpRequest request;
    request.target = "/api/engine/status?port=" + std::to_string(port);
    if (origin) request.headers.emplace_back("Origin", *origin);
    return server_.request(request);
  }
  std::string stored() const { return read_text_file(server_.state().data_dir / (id_ + ".json")); }

  InProcessServer server_;
  std::string id_;
};

TEST_F(ForeignOrigin, AFormPostFromAnotherPageChangesNothing) {
  const std::string before = stored();
  for (const auto& origin : foreign()) {
    HttpResponse refused = enter({origin});
    EXPECT_EQ(refused.status, 403u) << origin;
    EXPECT_EQ(refused.header("content-type"), "application/json") << origin;
    EXPECT_EQ(refused.body, kRefusal) << origin;
  }
  // One foreign line among several is enough, wherever it stands.
  EXPECT_EQ(enter({"http://127.0.0.1:" + port_text(), "https://evil.example"}).status, 403u);
  EXPECT_EQ(stored(), before);

  for (const auto& origin : own()) {
    HttpResponse served = enter(origin ? std::vector<std::string>{*origin} : std::vector<std::string>{});
    EXPECT_EQ(served.status, 200u) << origin.value_or("(none)") << " " << served.body;
    EXPECT_EQ(served.json()["unlocked"], true);
  }
  EXPECT_NE(stored(), before);
}

TEST_F(ForeignOrigin, AnotherPageCannotMakeTheServerProbeAPort) {
  fakes::FakeOllama ollama;
  for (const auto& origin : foreign()) {
    HttpResponse refused = engine_status(ollama.port(), origin);
    EXPECT_EQ(refused.status, 403u) << origin;
    EXPECT_EQ(refused.body, kRefusal) << origin;
  }
  EXPECT_TRUE(ollama.server().requests().empty());

  for (const auto& origin : own()) {
    HttpResponse served = engine_status(ollama.port(), origin);
    EXPECT_EQ(served.status, 200u) << origin.value_or("(none)");
    EXPECT_EQ(served.json()["ok"], true) << served.body;
  }
  EXPECT_FALSE(ollama.requests_to("/api/tags").empty());
}

}  // namespace
}  // namespace velk
