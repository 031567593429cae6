/*
 * Checks the chat calls to Ollama end to end against a fake server: the bytes sent, the text or
 * JSON taken from the reply, and the wording of each failure. ollama_chat returns the trimmed
 * reply text; ollama_chat_json removes code fences from that text and parses it. Chat errors pass
 * through the JSON variant unchanged, so callers can tell a failed chat from an unparsable reply
 * by the prefix. Most tests reuse one fake and replace its answer for each case.
 */
#include "server/engines/ollama_chat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/base/text.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeOllama;
using fakes::FakeResponse;

// A valid request aimed at the given fake's port; tests change just the fields they are about.
ChatRequest request_to(const FakeOllama& ollama) {
  ChatRequest request;
  request.port = ollama.port();
  request.model = "qwen3.5:4b";
  request.system = "你是引导师";
  request.user = "我们的主题是校园";
  request.temperature = 0.7f;
  request.num_predict = 512;
  return request;
}

// The body is compared byte for byte. Keys are sorted, the model keeps its outer spaces, and
// num_predict -1 is passed on as it is. The temperature 0.7f is widened to double, which is why it
// prints as 0.699999988079071. The context size is sent although the request does not set it.
TEST(OllamaChat, SendsTheExactBody) {
  FakeOllama ollama;
  ChatRequest request = request_to(ollama);
  request.model = " qwen3.5:4b ";
  request.user = "第一行\n\"引号\"";
  request.num_predict = -1;

  ASSERT_TRUE(ollama_chat(request).ok());
  const auto seen = ollama.requests_to("/api/chat");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].body,
            "{\"messages\":[{\"content\":\"你是引导师\",\"role\":\"system\"},"
            "{\"content\":\"第一行\\n\\\"引号\\\"\",\"role\":\"user\"}],"
            "\"model\":\" qwen3.5:4b \","
            "\"options\":{\"num_ctx\":8192,\"num_predict\":-1,\"temperature\":0.699999988079071},"
            "\"stream\":false,\"think\":false}");
}

TEST(OllamaChat, FormatIsSentOnlyWithASchema) {
  FakeOllama ollama;
  ChatRequest request = request_to(ollama);
  request.format = Json{{"type", "object"}, {"required", Json::array({"name"})}};
  ASSERT_TRUE(ollama_chat(request).ok());
  request.format.reset();
  ASSERT_TRUE(ollama_chat(request).ok());

  const auto seen = ollama.requests_to("/api/chat");
  ASSERT_EQ(seen.size(), 2u);
  // rfind with position 0 can match just at the start, so a result of 0 means "starts with". The
  // format key sorts before messages, so a schema opens the body.
  EXPECT_EQ(seen[0].body.rfind("{\"format\":{\"required\":[\"name\"],\"type\":\"object\"},\"messages\":", 0), 0u)
      << seen[0].body;
  EXPECT_EQ(seen[1].body.find("format"), std::string::npos) << seen[1].body;
}

// JSON has no NaN or infinity, so these become null instead of making the body invalid. The
// closing brace in each expected text rules out extra digits after the number.
TEST(OllamaChat, TemperatureIsTheWidenedFloatOrNull) {
  const std::pair<float, const char*> cases[] = {
      {0.2f, "\"temperature\":0.20000000298023224}"},
      {0.0f, "\"temperature\":0.0}"},
      {1.0f, "\"temperature\":1.0}"},
      {std::numeric_limits<float>::quiet_NaN(), "\"temperature\":null}"},
      {std::numeric_limits<float>::infinity(), "\"temperature\":null}"},
      {-std::numeric_limits<float>::infinity(), "\"temperature\":null}"},
  };
  for (const auto& [temperature, expected] : cases) {
    ChatRequest request;
    request.model = "m";
    request.temperature = temperature;
    EXPECT_NE(to_wire_text(ollama_chat_body(request)).find(expected), std::string::npos)
        << temperature << ": " << to_wire_text(ollama_chat_body(request));
  }
}

// Blank is judged after trimming, and the ideographic space counts as white space. The check comes
// before any connection, so the fake must see no request from either call.
TEST(OllamaChat, BlankModelSendsNothing) {
  FakeOllama ollama;
  for (const char* model : {"", "   ", "\u3000\n\t"}) {
    ChatRequest request = request_to(ollama);
    request.model = model;
    auto reply = ollama_chat(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "未指定本地模型");
    auto json_reply = ollama_chat_json(request);
    ASSERT_FALSE(json_reply.ok());
    EXPECT_EQ(json_reply.error(), "未指定本地模型");
  }
  EXPECT_TRUE(ollama.server().requests().empty());
}

// A missing message, a content that is not text or a reply that is not an object gives an empty
// string, not an error. An error field counts when it holds text: the 5 in the last row is ignored
// and the content is used.
TEST(OllamaChat, ReplyTextIsTheTrimmedContent) {
  FakeOllama ollama;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"message":{"role":"assistant","content":"  \n 你好\u3000\n"}})", "你好"},
      {R"({"done":true})", ""},
      {R"({"message":{"content":42}})", ""},
      {R"(["not","an","object"])", ""},
      {R"({"error":5,"message":{"content":" kept "}})", "kept"},
  };
  for (const auto& [body, expected] : cases) {
    ollama.answer("/api/chat", FakeResponse::json(200, body));
    auto reply = ollama_chat(request_to(ollama));
    ASSERT_TRUE(reply.ok()) << body << ": " << reply.error();
    EXPECT_EQ(reply.value(), expected) << body;
  }
}

// Any status other than success is reported by number and standard phrase, without the body. An
// error text inside a 200 reply has its own prefix.
TEST(OllamaChat, ErrorTexts) {
  FakeOllama ollama;
  FakeResponse not_found = FakeResponse::json(404, R"({"error":"model not found"})");
  not_found.reason = "Nope";  // the standard phrase is used, not the engine's
  FakeResponse unknown = FakeResponse::text(599, "odd");
  // Points back at the same fake, so a client that followed it would leave a trace under
  // /api/tags.
  FakeResponse redirect =
      FakeResponse::redirect(302, "http://127.0.0.1:" + std::to_string(ollama.port()) + "/api/tags");
  // The status decides; a broken error body does not make it a transport failure.
  FakeResponse cut_off;
  cut_off.kind = FakeResponse::Kind::raw;
  // Promises 100 bytes, sends 9 and ends there. The status line has already arrived, so the 500
  // must win over the broken body.
  cut_off.body = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"error\":";

  const std::pair<FakeResponse, std::string> cases[] = {
      {not_found, "Ollama HTTP 404 Not Found"},
      {unknown, "Ollama HTTP 599 <unknown status code>"},
      {redirect, "Ollama HTTP 302 Found"},
      {FakeResponse::json(500, "{}"), "Ollama HTTP 500 Internal Server Error"},
      {cut_off, "Ollama HTTP 500 Internal Server Error"},
      {FakeResponse::json(200, R"({"error":"out of memory"})"), "Ollama 推理错误：out of memory"},
  };
  for (const auto& [response, expected] : cases) {
    ollama.answer("/api/chat", response);
    auto reply = ollama_chat(request_to(ollama));
    ASSERT_FALSE(reply.ok()) << expected;
    EXPECT_EQ(reply.error(), expected);
  }
  EXPECT_TRUE(ollama.requests_to("/api/tags").empty());  // the redirect was not followed
}

// A 200 reply that is not JSON is neither a transport failure nor a model error, so it carries
// neither of their prefixes.
TEST(OllamaChat, UndecodableBodyGivesTheDecodingErrorWithoutPrefix) {
  FakeOllama ollama;
  ollama.answer("/api/chat", FakeResponse::json(200, "{\"message\": oops"));
  auto reply = ollama_chat(request_to(ollama));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("error decoding response body: ", 0), 0u) << reply.error();
}

// Both cases end without an HTTP status: one request goes to a port where nobody listens, the
// other reaches the fake, which closes without answering.
TEST(OllamaChat, TransportFailuresArePrefixed) {
  FakeOllama ollama;
  FakeResponse silent;
  silent.kind = FakeResponse::Kind::close_silently;
  ollama.answer("/api/chat", silent);
  // Copied before the port is changed, so the second request in the loop still goes to the fake.
  ChatRequest nobody_listening = request_to(ollama);
  nobody_listening.port = velk::testing::free_port();

  for (const ChatRequest& request : {nobody_listening, request_to(ollama)}) {
    auto reply = ollama_chat(request);
    ASSERT_FALSE(reply.ok());
    const std::string prefix = "本地模型请求失败：";
    EXPECT_EQ(reply.error().rfind(prefix, 0), 0u) << reply.error();
    EXPECT_GT(reply.error().size(), prefix.size()) << "the transport description is missing";
  }
}

// Repeated fences are removed at both ends, and the result is trimmed. The json tag is matched in
// lower case: "```JSON" loses its backticks but keeps the word JSON. Text in front of the JSON is
// left alone, since the function does not search for it.
TEST(OllamaChatJson, FenceRemoval) {
  const std::pair<std::string, std::string> cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"}, {"```json```json\n[1,2]\n```", "[1,2]"}, {"```\n{}\n```", "{}"},
      {"  ```json\n{}\n``````  ", "{}"},        {"```JSON\n{}\n```", "JSON\n{}"},        {"```json", ""},
      {"说明：{\"a\":1}", "说明：{\"a\":1}"},   {"\u3000\"text\"\n", "\"text\""},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(strip_code_fences(reply), expected) << reply;
}

// Any JSON value is accepted at the top level, so a bare string or number is a valid reply;
// checking the shape is up to the caller.
TEST(OllamaChatJson, ParsesTheFencedReply) {
  FakeOllama ollama;
  const std::pair<std::string, Json> cases[] = {
      {"```json\n{\"name\":\"小明\"}\n```", Json{{"name", "小明"}}},
      {"```json```json\n[1,2]\n```", Json::array({1, 2})},
      {"```\n{}\n```", Json::object()},
      {"\"只是文字\"", Json("只是文字")},
      {"3.5", Json(3.5)},
  };
  for (const auto& [content, expected] : cases) {
    ollama.set_chat_content(content);
    auto reply = ollama_chat_json(request_to(ollama));
    ASSERT_TRUE(reply.ok()) << content << ": " << reply.error();
    EXPECT_EQ(reply.value(), expected) << content;
  }
}

// Shows the limits of the fence removal: leading prose, a leftover JSON tag and an empty reply all
// fail to parse.
TEST(OllamaChatJson, UnparsableReplyAndChatErrors) {
  FakeOllama ollama;
  for (const char* content : {"好的 {\"a\":1}", "```JSON\n{}\n```", ""}) {
    ollama.set_chat_content(content);
    auto reply = ollama_chat_json(request_to(ollama));
    ASSERT_FALSE(reply.ok()) << content;
    const std::string prefix = "JSON 解析失败：";
    EXPECT_EQ(reply.error().rfind(prefix, 0), 0u) << reply.error();
    EXPECT_GT(reply.error().size(), prefix.size());
  }
  // The chat itself fails here, so its error comes back without the parsing prefix.
  ollama.answer("/api/chat", FakeResponse::json(200, R"({"error":"busy"})"));
  auto reply = ollama_chat_json(request_to(ollama));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Ollama 推理错误：busy");
}

// Sends the same fenced reply through both methods of the Chat interface: chat must keep the
// fences, chat_json must strip and parse them.
TEST(OllamaChat, ChatInterfaceReachesOllama) {
  FakeOllama ollama;
  ollama.set_chat_content("```json\n{\"ok\":true}\n```");
  std::shared_ptr<Chat> chat = make_ollama_chat();
  auto text = chat->chat(request_to(ollama));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "```json\n{\"ok\":true}\n```");
  auto json = chat->chat_json(request_to(ollama));
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(json.value(), Json({{"ok", true}}));
}

}  // namespace
}  // namespace velk
