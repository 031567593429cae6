/*
 * Posts one system and one user message to Ollama on the loopback address and returns either the
 * trimmed reply or an error text. ollama_chat gets its body from ollama_chat_body and stops at the
 * first step that fails. ollama_chat_json builds on it: the reply goes through strip_code_fences
 * and then the JSON parser. No state is kept between calls, so each request carries its whole
 * context.
 */
#include "server/engines/ollama_chat.h"

#include <cmath>
#include <string_view>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/engines/http_client.h"

namespace velk {
namespace {

constexpr const char* kNoModel = "未指定本地模型";
constexpr const char* kRequestFailed = "本地模型请求失败：";
constexpr const char* kHttpStatus = "Ollama HTTP ";
constexpr const char* kInferenceError = "Ollama 推理错误：";
constexpr const char* kJsonFailed = "JSON 解析失败：";

constexpr long kChatTimeoutSeconds = 180;
constexpr int kContextTokens = 8192;

constexpr std::string_view kFence = "```";
constexpr std::string_view kOpeningFence = "```json";

}  // namespace

Json ollama_chat_body(const ChatRequest& request) {
  Json body = Json::object();
  // The key is left out when no format was asked for, not sent as null.
  if (request.format) body["format"] = *request.format;
  body["messages"] = Json::array({
      Json{{"content", request.system}, {"role", "system"}},
      Json{{"content", request.user}, {"role", "user"}},
  });
  body["model"] = request.model;
  Json options = Json::object();
  options["num_ctx"] = kContextTokens;
  options["num_predict"] = request.num_predict;
  // The float is widened exactly, so 0.7f goes out as 0.699999988079071.
  if (std::isfinite(request.temperature)) {
    options["temperature"] = static_cast<double>(request.temperature);
  } else {
    // JSON cannot express NaN or infinity, so such a temperature is sent as an explicit null.
    options["temperature"] = nullptr;
  }
  body["options"] = std::move(options);
  body["stream"] = false;
  body["think"] = false;
  return body;
}

Outcome<std::string> ollama_chat(const ChatRequest& request) {
  using Result = Outcome<std::string>;
  if (is_blank(request.model)) return Result::failure(kNoModel);

  const HttpClient client = build_http_client(kChatTimeoutSeconds);
  const std::string url = loopback_url(request.port, "/api/chat");
  auto answer =
      client.request("POST", url, {{"Content-Type", "application/json"}}, to_wire_text(ollama_chat_body(request)));
  if (!answer) return Result::failure(kRequestFailed + answer.error());

  const HttpResponse& response = answer.value();
  if (response.status < 200 || response.status > 299) {
    return Result::failure(kHttpStatus + status_line_text(response.status));
  }
  auto body = json_body(response);
  if (!body) return Result::failure(body.error());

  // A 2xx reply can still carry an error, so this is checked before the content; otherwise the
  // failure would pass for an empty reply.
  if (auto error = string_at(body.value(), "/error")) return Result::failure(kInferenceError + *error);
  return Result::success(trim(text_at(body.value(), "/message/content")));
}

std::string strip_code_fences(const std::string& reply) {
  const std::string trimmed = trim(reply);
  // The json fence has to go first: the plain one matches its first three characters too and would
  // leave the word json in front of the document.
  std::string_view rest = trimmed;
  while (rest.starts_with(kOpeningFence)) rest.remove_prefix(kOpeningFence.size());
  while (rest.starts_with(kFence)) rest.remove_prefix(kFence.size());
  while (rest.ends_with(kFence)) rest.remove_suffix(kFence.size());
  return trim(rest);
}

Outcome<Json> ollama_chat_json(const ChatRequest& request) {
  auto reply = ollama_chat(request);
  if (!reply) return Outcome<Json>::failure(reply.error());
  auto parsed = parse_json_text(strip_code_fences(reply.value()));
  if (!parsed) return Outcome<Json>::failure(kJsonFailed + parsed.error());
  return parsed;
}

std::shared_ptr<Chat> make_ollama_chat() { return std::make_shared<OllamaChat>(); }

}  // namespace velk
