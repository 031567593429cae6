/*
 * Turns a ModelAsk into a chat request and sends it, as a text turn or a JSON turn. Both turns
 * share the same guards and the same request builder, so they differ in the chat call and in the
 * kind of result.
 */
#include "server/flow/flow_engine.h"

#include "server/base/text.h"

namespace velk {
namespace {

constexpr const char* kNoModelText = "未设置本地语言模型";
constexpr const char* kNoChatText = "本地语言模型不可用";

}  // namespace

FlowEngine::FlowEngine(Chat* chat, std::string model, std::uint16_t port)
    : chat_(chat), model_(std::move(model)), port_(port) {}

bool FlowEngine::has_model() const { return !is_blank(model_); }

ChatRequest FlowEngine::request_for(const ModelAsk& ask) const {
  ChatRequest request;
  request.port = port_;
  request.model = model_;  // passed on untrimmed
  request.system = FACILITATOR_SYSTEM_PROMPT;
  request.user = ask.user;
  request.temperature = ask.temperature;
  request.num_predict = ask.num_predict;
  request.format = ask.schema;
  return request;
}

Outcome<std::string> FlowEngine::text_turn(const ModelAsk& ask) const {
  // The model is checked before the chat, so a blank model gives the same error text whether or
  // not a chat exists.
  if (!has_model()) return Outcome<std::string>::failure(kNoModelText);
  if (chat_ == nullptr) return Outcome<std::string>::failure(kNoChatText);
  return chat_->chat(request_for(ask));
}

Outcome<Json> FlowEngine::json_turn(const ModelAsk& ask) const {
  if (!has_model()) return Outcome<Json>::failure(kNoModelText);
  if (chat_ == nullptr) return Outcome<Json>::failure(kNoChatText);
  return chat_->chat_json(request_for(ask));
}

}  // namespace velk
