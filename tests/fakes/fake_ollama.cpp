/*
 * Answers the Ollama paths from values a test can set, on top of a FakeHttpServer whose connection
 * threads call respond. The setters and respond share one mutex, so a change applies from the next
 * request answered. Received bodies are not stored here but parsed on demand from the server's
 * record.
 */
#include "tests/fakes/fake_ollama.h"

namespace velk::fakes {

// server_ is the last member, so the state respond reads exists before the first request and
// outlives the server's threads.
FakeOllama::FakeOllama(std::uint16_t port)
    : server_([this](const FakeRequest& request) { return respond(request); }, port) {}

void FakeOllama::set_models(Json models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

void FakeOllama::set_chat_content(std::string content) {
  std::lock_guard lock(mutex_);
  chat_content_ = std::move(content);
}

void FakeOllama::set_pull_lines(std::vector<Json> lines, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  pull_lines_ = std::move(lines);
  pull_pause_ = pause;
}

void FakeOllama::answer(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  overrides_[path] = std::move(response);
}

std::vector<Json> FakeOllama::bodies_to(const std::string& path) const {
  std::vector<Json> bodies;
  for (const auto& request : server_.requests_to(path)) {
    auto parsed = parse_json_text(request.body);
    // A body that does not parse becomes null instead of being dropped, so positions still match
    // the requests.
    bodies.push_back(parsed ? parsed.value() : Json());
  }
  return bodies;
}

FakeResponse FakeOllama::respond(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  // Checked before the method, so an override answers GET, POST and DELETE on its path alike.
  if (auto it = overrides_.find(request.path); it != overrides_.end()) return it->second;
  if (request.method == "GET" && request.path == "/api/tags") {
    return FakeResponse::json(200, to_wire_text(Json{{"models", models_}}));
  }
  if (request.method == "POST" && request.path == "/api/chat") {
    auto body = parse_json_text(request.body);
    const std::string model = body && body.value().is_object() ? body.value().value("model", "") : "";
    Json reply = {{"model", model},
                  {"created_at", "2026-01-01T00:00:00Z"},
                  {"message", {{"role", "assistant"}, {"content", chat_content_}}},
                  {"done", true}};
    return FakeResponse::json(200, to_wire_text(reply));
  }
  if (request.method == "POST" && request.path == "/api/pull") {
    FakeResponse r = FakeResponse::json(200, "");
    r.headers = {{"Content-Type", "application/x-ndjson"}};
    // Each line is a chunk of its own ending in a newline, so the client sees progress arrive
    // piece by piece.
    for (const auto& line : pull_lines_) r.chunks.push_back(to_wire_text(line) + "\n");
    r.chunk_pause = pull_pause_;
    return r;
  }
  if (request.method == "DELETE" && request.path == "/api/delete") {
    return FakeResponse::json(200, "{}");
  }
  return FakeResponse::text(404, "404 page not found");
}

Json ollama_model_entry(const std::string& name, std::int64_t size, const std::string& digest) {
  return Json{{"name", name},
              {"model", name},
              {"size", size},
              {"digest", digest},
              {"modified_at", "2026-01-02T03:04:05.123456789+08:00"},
              {"details", {{"family", "qwen"}}}};
}

}  // namespace velk::fakes
