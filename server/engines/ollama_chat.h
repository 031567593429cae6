#pragma once
// One non-streaming turn with the local Ollama model: no conversation state,
// no retry. Callers decide what an error means for them (the workshop flow
// falls back to its local templates).
#include <memory>
#include <string>

#include "server/base/chat.h"
#include "server/base/json_text.h"
#include "server/base/outcome.h"

namespace velk {

// The reply text at /message/content, trimmed; empty when the reply had none.
Outcome<std::string> ollama_chat(const ChatRequest& request);

// The reply parsed as one JSON document after code fences are taken off.
Outcome<Json> ollama_chat_json(const ChatRequest& request);

// The body POSTed to /api/chat for `request`.
Json ollama_chat_body(const ChatRequest& request);

// Takes the ``` / ```json fences off a model reply before it is parsed.
std::string strip_code_fences(const std::string& reply);

class OllamaChat final : public Chat {
 public:
  Outcome<std::string> chat(const ChatRequest& request) override { return ollama_chat(request); }
  Outcome<Json> chat_json(const ChatRequest& request) override { return ollama_chat_json(request); }
};

std::shared_ptr<Chat> make_ollama_chat();

}  // namespace velk
