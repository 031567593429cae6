#pragma once
// The narrow interface through which the workshop flow talks to a language
// model. The engines provide the Ollama implementation; tests hand the flow a
// scripted one.
#include <cstdint>
#include <optional>
#include <string>

#include "server/base/json_text.h"
#include "server/base/outcome.h"

namespace velk {

struct ChatRequest {
  std::uint16_t port = 11434;
  std::string model;
  std::string system;
  std::string user;
  float temperature = 0.0f;
  std::int32_t num_predict = 0;
  std::optional<Json> format;  // a JSON schema; absent for free text
};

class Chat {
 public:
  virtual ~Chat() = default;
  // The reply text (possibly empty), or one error text.
  virtual Outcome<std::string> chat(const ChatRequest& request) = 0;
  // The reply parsed as any JSON value, or one error text.
  virtual Outcome<Json> chat_json(const ChatRequest& request) = 0;
};

}  // namespace velk
