// The real server against a language-model engine that misbehaves: one that
// never answers is given up after the fixed time limit of its call, and one
// that closes the connection in the middle of a body counts as a failed call
// (the flow then falls back to its local parser). Neither stops the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/fakes/fake_ollama.h"
#include "tests/support/shared_server.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeOllama;
using fakes::FakeResponse;
using fakes::ollama_model_entry;
using testing::SharedServerSuite;

constexpr auto kModelListLimit = std::chrono::seconds(5);

// A 200 answer that announces more body than it sends, then closes.
FakeResponse cut_off(const std::string& partial_body) {
  FakeResponse r;
  r.kind = FakeResponse::Kind::raw;
  r.body = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(partial_body.size() + 400) + "\r\n\r\n" + partial_body;
  return r;
}

Json not_detected(std::uint16_t port) {
  return {{"activeModel", ""},
          {"message", "未检测到 127.0.0.1:" + std::to_string(port) + " 上的本地 Ollama 引擎"},
          {"models", Json::array()},
          {"ok", false},
          {"port", port}};
}

class EngineFaults : public SharedServerSuite<EngineFaults> {};

TEST_F(EngineFaults, ModelListOfAnEngineThatNeverAnswersEndsAtItsLimit) {
  FakeOllama silent;
  FakeResponse hang;
  hang.kind = FakeResponse::Kind::hang;
  silent.answer("/api/tags", hang);

  const auto started = std::chrono::steady_clock::now();
  auto reply = server_->get("/api/engine/status?port=" + std::to_string(silent.port()));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json(), not_detected(silent.port()));
  EXPECT_EQ(silent.requests_to("/api/tags").size(), 1u);
  // The call waited for the engine as long as its limit allows, and no longer
  // than a generous margin beyond it.
  EXPECT_GE(waited, kModelListLimit - std::chrono::milliseconds(50));
  EXPECT_LT(waited, kModelListLimit * 4);
  EXPECT_EQ(server_->get("/api/health").status, 200u);
}

TEST_F(EngineFaults, ModelListCutOffMidBodyIsNoEngine) {
  FakeOllama broken;
  broken.answer("/api/tags", cut_off(R"({"models":[{"name":"qwen3.5:4b","si)"));
  auto reply = server_->get("/api/engine/status?port=" + std::to_string(broken.port()));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json(), not_detected(broken.port()));
}

TEST_F(EngineFaults, ChatCutOffMidBodyFallsBackToTheLocalParser) {
  FakeOllama broken;
  broken.set_models(Json::array({ollama_model_entry("qwen3.5:4b")}));
  broken.answer("/api/chat", cut_off(R"({"message":{"role":"assistant","content":"{\"fields\":{\"目标)"));

  auto created = server_->json("POST", "/api/workshops", Json{{"title", "断流"}});
  ASSERT_EQ(created.status, 200u) << created.body;
  const std::string id = created.json()["workshop"]["id"];
  const Json message = {{"message", "目标用户：大一新生"},
                        {"engine", {{"model", "qwen3.5:4b"}, {"port", broken.port()}}}};
  auto reply = server_->json("POST", "/api/workshops/" + id + "/steps/0/message", message);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_FALSE(broken.requests_to("/api/chat").empty()) << "the turn never asked the model";
  EXPECT_EQ(reply.json()["workshop"]["steps"][0]["fields"]["目标用户"], "大一新生");
  auto stored = server_->get("/api/workshops/" + id);
  EXPECT_EQ(stored.json()["workshop"]["steps"][0]["fields"]["目标用户"], "大一新生");
}

}  // namespace
}  // namespace velk
