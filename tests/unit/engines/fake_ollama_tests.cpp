// The fake Ollama speaks the pull and delete operations the way later engine
// code will rely on; these checks keep it honest.
#include "tests/fakes/fake_ollama.h"

#include <gtest/gtest.h>

#include "server/engines/http_client.h"

namespace velk {
namespace {

// Pulls through the real HTTP client with a streaming callback, so this covers both the text of
// the lines and the fact that they are sent one after another with a pause.
TEST(FakeOllama, PullStreamsOneJsonObjectPerLine) {
  fakes::FakeOllama ollama;
  ollama.set_pull_lines({{{"status", "pulling manifest"}},
                         {{"completed", 50}, {"status", "pulling abc"}, {"total", 100}},
                         {{"status", "success"}}},
                        std::chrono::milliseconds(20));
  std::vector<std::string> pieces;
  HttpClientSettings settings;
  settings.timeout_seconds = 5;
  // The callback writes to pieces by reference, so that vector must outlive the request. Each view
  // is copied into a string of its own, and returning true keeps the transfer going.
  settings.on_body_chunk = [&](std::string_view chunk) {
    pieces.emplace_back(chunk);
    return true;
  };
  auto answer = build_client(settings).request(
      "POST", "http://127.0.0.1:" + std::to_string(ollama.port()) + "/api/pull", {{"Content-Type", "application/json"}},
      to_wire_text(Json{{"name", "qwen3.5:4b"}, {"stream", true}}));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Chunk borders need not fall on line ends, so the pieces are joined before the text is
  // compared.
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined,
            "{\"status\":\"pulling manifest\"}\n{\"completed\":50,\"status\":\"pulling abc\",\"total\":100}\n"
            "{\"status\":\"success\"}\n");
  EXPECT_GE(pieces.size(), 2u);  // the lines arrive as they are produced, not as one block
  // Compared as JSON values, so the key order of the request does not matter here.
  EXPECT_EQ(ollama.bodies_to("/api/pull").at(0), Json({{"name", "qwen3.5:4b"}, {"stream", true}}));
}

// The recorded body shows that a DELETE may carry one. The second request shows that a path
// without a prepared answer still gets an HTTP reply: 404 arrives as a status, not as a client
// error.
TEST(FakeOllama, DeleteIsRecordedAndUnknownPathsAre404) {
  fakes::FakeOllama ollama;
  const std::string base = "http://127.0.0.1:" + std::to_string(ollama.port());
  auto deleted = build_http_client(5).request("DELETE", base + "/api/delete", {{"Content-Type", "application/json"}},
                                              R"({"name":"llama3:8b"})");
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted.value().status, 200);
  EXPECT_EQ(ollama.bodies_to("/api/delete").at(0), Json({{"name", "llama3:8b"}}));
  EXPECT_EQ(build_http_client(5).request("GET", base + "/api/version").value().status, 404);
}

}  // namespace
}  // namespace velk
