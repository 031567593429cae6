// The engine routes of the real server, against a fake Ollama.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "server/engines/ollama_engine.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/shared_server.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeOllama;
using fakes::FakeResponse;
using fakes::ollama_model_entry;
using velk::testing::ServerProcess;
using velk::testing::SharedServerSuite;

// The tests here share server_, so nothing about an engine may be assumed from the server's own
// state: a test that needs an engine starts its own FakeOllama and names that port in the request.
class EngineRoutes : public SharedServerSuite<EngineRoutes> {};

// The requested model is the second one listed, so a reply that simply took the first would fail.
// The whole body is compared as text, which also fixes the key order and the digests cut to 12
// characters: "sha256:abcdef0123456789" becomes "sha256:abcde".
TEST_F(EngineRoutes, StatusReportsTheModelsOfTheQueriedPort) {
  FakeOllama ollama;
  ollama.set_models(Json::array({ollama_model_entry("qwen3.5:4b", 3400000000LL, "sha256:abcdef0123456789"),
                                 ollama_model_entry("llama3:8b", 4700000000LL, "sha256:9876543210fedcba")}));
  // %2B is an encoded plus sign. A bare "+" in a query is commonly decoded as a space, which would
  // test something else.
  auto reply = server_->get("/api/engine/status?port=%2B" + std::to_string(ollama.port()) + "&model=llama3:8b");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body,
            "{\"activeModel\":\"llama3:8b\",\"message\":\"本地引擎就绪 · llama3:8b\",\"models\":["
            "{\"digest\":\"sha256:abcde\",\"modified_at\":\"2026-01-02T03:04:05.123456789+08:00\",\"name\":\"qwen3.5:"
            "4b\",\"size\":3400000000},"
            "{\"digest\":\"sha256:98765\",\"modified_at\":\"2026-01-02T03:04:05.123456789+08:00\",\"name\":\"llama3:"
            "8b\",\"size\":4700000000}"
            "],\"ok\":true,\"port\":" +
                std::to_string(ollama.port()) + "}");
}

TEST_F(EngineRoutes, StatusQueryPortRules) {
  // Text that is no port falls back to 11434, and so does 65536, one above the largest 16-bit
  // value. Zero is kept as given, and "08081" is read as decimal in spite of its leading zero.
  const std::pair<std::string, unsigned> cases[] = {
      {"?port=%2B8080", 8080},  // "+8080" once decoded
      {"?port=65536", 11434},  {"?port=-1", 11434},   {"?port=abc", 11434},     {"?port=", 11434}, {"", 11434},
      {"?port=0", 0},          {"?port=08081", 8081}, {"?port=8080&port=9", 9},  // the last value counts
  };
  for (const auto& [query, port] : cases) {
    auto reply = server_->get("/api/engine/status" + query);
    EXPECT_EQ(reply.status, 200u) << query;
    // The default 99999 lies outside the port range, so a reply without "port" fails in each case,
    // including those that expect 11434.
    EXPECT_EQ(reply.json().value("port", 99999u), port) << query << ": " << reply.body;
  }
  // An engine that is not there is a normal answer: status 200 with "ok" false and an empty model
  // list, not an HTTP error.
  auto down = server_->get("/api/engine/status?port=0");
  EXPECT_EQ(down.body,
            "{\"activeModel\":\"\",\"message\":\"未检测到 127.0.0.1:0 上的本地 Ollama "
            "引擎\",\"models\":[],\"ok\":false,\"port\":0}");
}

// The request names no model, so activeModel has to come from the list the engine reports.
TEST_F(EngineRoutes, StartReturnsTheStatusOfAnAnsweringOllama) {
  FakeOllama ollama;
  ollama.set_models(Json::array({ollama_model_entry("qwen3.5:4b")}));
  auto reply = server_->json("POST", "/api/engine/start", Json{{"port", ollama.port()}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.json().at("activeModel"), "qwen3.5:4b");
  EXPECT_EQ(reply.json().at("ok"), true);
  EXPECT_EQ(reply.json().at("port"), ollama.port());
}

TEST_F(EngineRoutes, StartWithoutOllamaOnThisMachine) {
  // Depends on the machine: meaningful only where no Ollama is installed at
  // the fixed places and none answers on the default port.
  for (const auto& candidate : ollama_executable_candidates()) {
    // GTEST_SKIP returns from the test body, so one existing candidate ends the whole test and not
    // just this loop.
    if (std::filesystem::is_regular_file(candidate)) GTEST_SKIP() << candidate << " exists here";
  }
  if (ollama_engine_status(11434, "").at("ok") == true) GTEST_SKIP() << "an Ollama answers on 11434";

  FakeOllama elsewhere;  // answers, but only a port given as a number reaches it
  const auto port_text = std::to_string(elsewhere.port());
  // None of these bodies holds a usable port number: text, out of range, negative, a fraction, an
  // array, null and an empty object. Each must end in the same error about the missing executable.
  for (const Json& body : {Json{{"port", port_text}}, Json{{"port", 65536}}, Json{{"port", -1}}, Json{{"port", 8080.5}},
                           Json::array({elsewhere.port()}), Json(), Json::object()}) {
    auto reply = server_->json("POST", "/api/engine/start", body);
    EXPECT_EQ(reply.status, 500u) << to_wire_text(body);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, "{\"error\":\"未在本机找到 Ollama 可执行文件，请先安装 Ollama。\"}") << to_wire_text(body);
  }
  // Had the text port been converted to a number, or the array searched for one, this fake would
  // have been asked for its models.
  EXPECT_TRUE(elsewhere.requests_to("/api/tags").empty());
}

TEST_F(EngineRoutes, SlowEngineDoesNotHoldUpOtherRequests) {
  FakeOllama slow;
  FakeResponse late = FakeResponse::json(200, R"({"models":[]})");
  late.delay = std::chrono::seconds(4);
  slow.answer("/api/tags", late);

  // std::launch::async forces a thread of its own. A deferred call would not send the request
  // until get(), and the wait below would run out.
  auto waiting = std::async(std::launch::async,
                            [&] { return server_->get("/api/engine/status?port=" + std::to_string(slow.port())); });
  ASSERT_TRUE(slow.server().wait_for_requests(1, std::chrono::seconds(5)));
  // The status request is now inside its handler, waiting for the engine.
  auto health = server_->get("/api/health");
  EXPECT_EQ(health.status, 200u);
  // A wait of zero only polls: timeout means that the status request is still pending after the
  // health reply has arrived.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the health request was only answered after the slow one";
  EXPECT_EQ(waiting.get().json().at("ok"), true);
}

TEST_F(EngineRoutes, SlowChatTurnDoesNotHoldUpOtherRequests) {
  FakeOllama slow;
  slow.set_models(Json::array({ollama_model_entry("qwen3.5:4b")}));
  // The content is itself JSON text, here an empty object, so the turn gets a well-formed answer
  // that carries nothing.
  FakeResponse late = FakeResponse::json(200, R"({"message":{"role":"assistant","content":"{}"}})");
  late.delay = std::chrono::seconds(4);
  slow.answer("/api/chat", late);

  auto created = server_->json("POST", "/api/workshops", Json{{"title", "慢模型"}});
  ASSERT_EQ(created.status, 200u) << created.body;
  const std::string id = created.json().at("workshop").at("id");
  // The engine given in the message body directs this turn to the slow fake; the workshop was
  // created without one.
  const Json message = {{"message", "访谈对象：食堂阿姨"},
                        {"engine", {{"model", "qwen3.5:4b"}, {"port", slow.port()}}}};

  auto waiting = std::async(
      std::launch::async, [&] { return server_->json("POST", "/api/workshops/" + id + "/steps/0/message", message); });
  ASSERT_TRUE(slow.server().wait_for_requests(1, std::chrono::seconds(10))) << "the message turn asked no model";
  // The wait above is given no path, so this check makes sure that the request it saw was the chat
  // call.
  ASSERT_EQ(slow.requests_to("/api/chat").size(), 1u);
  // A chat turn is now waiting for the model; other requests go on.
  auto health = server_->get("/api/health");
  EXPECT_EQ(health.status, 200u);
  // The delay is set for /api/chat alone, so the same fake can still answer the status query
  // during the turn.
  auto status = server_->get("/api/engine/status?port=" + std::to_string(slow.port()));
  EXPECT_EQ(status.json().at("ok"), true);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the other requests were only answered after the chat turn";
  EXPECT_EQ(waiting.get().status, 200u);
}

}  // namespace
}  // namespace velk
