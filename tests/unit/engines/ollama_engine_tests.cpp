/*
 * Checks how the models installed in Ollama are listed and turned into the engine status.
 * ollama_list_models reads /api/tags, drops entries that cannot serve as local chat models and
 * reshapes the rest; ollama_engine_status builds on the same answer, adds a message and picks the
 * active model. The listing reports a failure as an error text, while the status always comes back
 * as JSON in these tests, with ok set to false when the engine cannot be used.
 */
#include "server/engines/ollama_engine.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeOllama;
using fakes::FakeResponse;
using fakes::ollama_model_entry;

// Reduces a model list to its names in order. at() throws on an entry without a name, so a
// malformed result fails the test instead of being skipped.
Json names_of(const Json& models) {
  Json names = Json::array();
  for (const auto& m : models) names.push_back(m.at("name"));
  return names;
}

// An entry is kept when it has a name and a positive whole size, is not remote and has no "embed"
// in its name, in any letter case. Bad entries are skipped one by one and do not spoil the rest of
// the list.
TEST(OllamaListModels, KeepsOnlyLocalChatModels) {
  FakeOllama ollama;
  Json remote_host = ollama_model_entry("cloud-a");
  remote_host["remote_host"] = "https://ollama.com";
  Json remote_model = ollama_model_entry("cloud-b");
  remote_model["remote_model"] = "gpt-oss:120b";
  Json remote_host_not_text = ollama_model_entry("kept-remote-null");
  // Just a text value marks a model as remote, so a null remote_host leaves it in the list.
  remote_host_not_text["remote_host"] = nullptr;
  Json no_size = ollama_model_entry("no-size");
  no_size.erase("size");
  Json text_size = ollama_model_entry("text-size");
  text_size["size"] = "1000";
  Json fractional = ollama_model_entry("fractional");
  fractional["size"] = 10.5;
  Json whole_float = ollama_model_entry("whole-float");
  // Dropped like 10.5: the number is stored as a float, and the size must be a JSON integer,
  // whatever its value.
  whole_float["size"] = 10.0;
  Json no_name = ollama_model_entry("x");
  no_name.erase("name");

  ollama.set_models(Json::array({
      ollama_model_entry("llama3:8b"),
      "not an object",
      ollama_model_entry(""),
      no_name,
      ollama_model_entry("zero", 0),
      ollama_model_entry("negative", -5),
      no_size,
      text_size,
      fractional,
      whole_float,
      remote_host,
      remote_model,
      remote_host_not_text,
      ollama_model_entry("nomic-embed-text"),
      ollama_model_entry("Text-EMBED:v2"),
      ollama_model_entry("qwen3.5:4b", 3400000000LL),
  }));
  auto models = ollama_list_models(ollama.port());
  ASSERT_TRUE(models.ok()) << models.error();
  // The survivors keep the order in which Ollama lists them, which matters later when the first
  // one becomes the active model.
  EXPECT_EQ(names_of(models.value()), Json::array({"llama3:8b", "kept-remote-null", "qwen3.5:4b"}));
  EXPECT_EQ(ollama.requests_to("/api/tags").at(0).method, "GET");
}

// The digest is cut to 12 characters, prefix included: "sha256:365c0". A missing digest or a
// modified_at that is not text becomes an empty string, so the four keys are present in each
// entry.
TEST(OllamaListModels, BuildsModelInfo) {
  FakeOllama ollama;
  Json no_digest = ollama_model_entry("b");
  no_digest.erase("digest");
  no_digest["modified_at"] = 12;
  // Shows that the cut counts characters, not bytes: the 12 kept here take 36 bytes in UTF-8, and
  // a cut after 12 bytes would leave four.
  Json chinese_digest = ollama_model_entry("c", 7, "摘要一二三四五六七八九十百千");
  ollama.set_models(Json::array(
      {ollama_model_entry("a", 4683087332LL, "sha256:365c0bd3c000a25d28ddbf732fe1c6add414de7275464c4e4d1c3b5fcb5d8ad1"),
       no_digest, chinese_digest, ollama_model_entry("d", 1, "short")}));
  auto models = ollama_list_models(ollama.port());
  ASSERT_TRUE(models.ok()) << models.error();
  EXPECT_EQ(
      to_wire_text(models.value()),
      "[{\"digest\":\"sha256:365c0\",\"modified_at\":\"2026-01-02T03:04:05.123456789+08:00\",\"name\":\"a\",\"size\":"
      "4683087332},"
      "{\"digest\":\"\",\"modified_at\":\"\",\"name\":\"b\",\"size\":1000},"
      "{\"digest\":\"摘要一二三四五六七八九十\",\"modified_at\":\"2026-01-02T03:04:05.123456789+08:00\",\"name\":\"c\","
      "\"size\":7},"
      "{\"digest\":\"short\",\"modified_at\":\"2026-01-02T03:04:05.123456789+08:00\",\"name\":\"d\",\"size\":1}]");
}

TEST(OllamaListModels, OddBodiesAndFailures) {
  FakeOllama ollama;
  // Valid JSON without a models array reads as no models, not as a failure.
  for (const char* body : {R"({"models":"none"})", R"({})", R"([1,2])"}) {
    ollama.answer("/api/tags", FakeResponse::json(200, body));
    auto models = ollama_list_models(ollama.port());
    ASSERT_TRUE(models.ok()) << body;
    EXPECT_EQ(models.value(), Json::array()) << body;
  }

  // The body holds a valid empty list, yet the status is looked at first and makes this an error.
  ollama.answer("/api/tags", FakeResponse::json(500, R"({"models":[]})"));
  EXPECT_EQ(ollama_list_models(ollama.port()).error(), "Ollama HTTP 500 Internal Server Error");
  ollama.answer("/api/tags", FakeResponse::redirect(302, "/elsewhere"));
  EXPECT_EQ(ollama_list_models(ollama.port()).error(), "Ollama HTTP 302 Found");
  FakeResponse cut_off;
  cut_off.kind = FakeResponse::Kind::raw;
  // Sends 8 of the 50 promised bytes; the 404 must still be reported, not the broken transfer.
  cut_off.body = "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n404 page";
  ollama.answer("/api/tags", cut_off);
  EXPECT_EQ(ollama_list_models(ollama.port()).error(), "Ollama HTTP 404 Not Found");
  ollama.answer("/api/tags", FakeResponse::json(200, "<html>"));
  EXPECT_EQ(ollama_list_models(ollama.port()).error().rfind("error decoding response body: ", 0), 0u);

  const auto port = velk::testing::free_port();
  // A failed connection names the full URL, so the user can see which port was tried; the
  // description of the transport error follows.
  const std::string prefix = "无法连接本地 Ollama (http://127.0.0.1:" + std::to_string(port) + "/api/tags): ";
  auto refused = ollama_list_models(port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind(prefix, 0), 0u) << refused.error();
  EXPECT_GT(refused.error().size(), prefix.size());
}

TEST(OllamaEngineStatus, NotReachable) {
  const auto port = velk::testing::free_port();
  // The requested model is not echoed: activeModel stays empty when nothing answers.
  EXPECT_EQ(to_wire_text(ollama_engine_status(port, "qwen3.5:4b")),
            "{\"activeModel\":\"\",\"message\":\"未检测到 127.0.0.1:" + std::to_string(port) +
                " 上的本地 Ollama 引擎\",\"models\":[],\"ok\":false,\"port\":" + std::to_string(port) + "}");

  // A server that answers with an error status counts as unavailable, just like a closed port.
  FakeOllama failing;
  failing.answer("/api/tags", FakeResponse::json(503, "{}"));
  EXPECT_FALSE(ollama_engine_status(failing.port(), "").at("ok").get<bool>());
}

// ok tells that the engine answered, not that it can chat: with just an embedding model installed
// it is true, while the model list and activeModel are empty.
TEST(OllamaEngineStatus, ConnectedWithoutChatModels) {
  FakeOllama ollama;
  ollama.set_models(Json::array({ollama_model_entry("nomic-embed-text")}));
  EXPECT_EQ(to_wire_text(ollama_engine_status(ollama.port(), "")),
            "{\"activeModel\":\"\",\"message\":\"本地 Ollama "
            "已连接，但未检测到对话模型权重\",\"models\":[],\"ok\":true,\"port\":" +
                std::to_string(ollama.port()) + "}");
}

TEST(OllamaEngineStatus, ActiveModelPreference) {
  struct Case {
    std::vector<std::string> installed;
    std::string requested;
    std::string active;
  };
  const Case cases[] = {
      {{"llama3:8b", "qwen3.5:4b-mlx", "qwen3.5:4b"}, "", "qwen3.5:4b"},
      {{"llama3:8b", "qwen3.5:2b"}, "", "qwen3.5:2b"},
      {{"llama3:8b", "qwen2.5:1.5b"}, "", "llama3:8b"},
      {{"qwen3.5:4b", "llama3:8b"}, "llama3:8b", "llama3:8b"},
      {{"qwen3.5:4b", "llama3:8b"}, "LLAMA3:8b", "qwen3.5:4b"},
      {{"qwen3.5:4b", "llama3:8b"}, "mistral", "qwen3.5:4b"},
      {{"mistral:7b", "qwen3.5"}, "", "qwen3.5"},
  };
  FakeOllama ollama;
  for (const auto& c : cases) {
    Json models = Json::array();
    for (const auto& name : c.installed) models.push_back(ollama_model_entry(name));
    ollama.set_models(models);
    Json status = ollama_engine_status(ollama.port(), c.requested);
    EXPECT_EQ(status.at("activeModel"), c.active) << c.requested;
    EXPECT_EQ(status.at("message"), "本地引擎就绪 · " + c.active);
    EXPECT_EQ(status.at("ok"), true);
    EXPECT_EQ(status.at("port"), ollama.port());
    // Choosing an active model does not shorten the list; each installed model is still reported.
    EXPECT_EQ(status.at("models").size(), c.installed.size());
  }
}

}  // namespace
}  // namespace velk
