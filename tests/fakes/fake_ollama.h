#pragma once
// A stand-in for the Ollama server: /api/tags, /api/chat, /api/pull and
// /api/delete as the server uses them. By default it answers like a healthy
// Ollama with the models given; a test can replace the answer of any path
// (errors, bad JSON, redirects, delays, silence).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/base/json_text.h"
#include "tests/fakes/fake_http_server.h"

namespace velk::fakes {

class FakeOllama {
 public:
  explicit FakeOllama(std::uint16_t port = 0);

  std::uint16_t port() const { return server_.port(); }
  FakeHttpServer& server() { return server_; }

  // The "models" array of /api/tags.
  void set_models(Json models);
  // The text at /message/content of every /api/chat answer.
  void set_chat_content(std::string content);
  // The pull progress lines (one JSON object each) of every /api/pull answer,
  // sent one by one with `pause` between them.
  void set_pull_lines(std::vector<Json> lines, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Answers every request to `path` with `response` instead of the default.
  void answer(const std::string& path, FakeResponse response);

  // The parsed bodies of the requests received on `path`, in order.
  std::vector<Json> bodies_to(const std::string& path) const;
  std::vector<FakeRequest> requests_to(const std::string& path) const { return server_.requests_to(path); }

 private:
  FakeResponse respond(const FakeRequest& request);

  mutable std::mutex mutex_;
  Json models_ = Json::array();
  std::string chat_content_ = "好的";
  std::vector<Json> pull_lines_;
  std::chrono::milliseconds pull_pause_{0};
  std::map<std::string, FakeResponse> overrides_;
  FakeHttpServer server_;
};

// An Ollama model entry as /api/tags lists it.
Json ollama_model_entry(const std::string& name, std::int64_t size = 1000,
                        const std::string& digest = "sha256:0123456789abcdef");

}  // namespace velk::fakes
