#pragma once
// A language model that answers from a script, for tests of the workshop flow.
// Each turn takes the next scripted answer (a text, a JSON value or an error)
// and records the request, so a test can check what the flow asked.
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "server/base/chat.h"

namespace velk::testing {

class ScriptedChat : public Chat {
 public:
  struct Error {
    std::string text;
  };
  using Answer = std::variant<std::string, Json, Error>;

  ScriptedChat& then_text(std::string text) { return then(Answer(std::move(text))); }
  ScriptedChat& then_json(Json value) { return then(Answer(std::move(value))); }
  ScriptedChat& then_error(std::string text = "连接失败") { return then(Answer(Error{std::move(text)})); }

  Outcome<std::string> chat(const ChatRequest& request) override {
    Answer answer = next(request);
    if (auto* error = std::get_if<Error>(&answer)) return Outcome<std::string>::failure(error->text);
    if (auto* text = std::get_if<std::string>(&answer)) return Outcome<std::string>::success(*text);
    return Outcome<std::string>::failure("scripted a JSON answer for a text turn");
  }

  Outcome<Json> chat_json(const ChatRequest& request) override {
    Answer answer = next(request);
    if (auto* error = std::get_if<Error>(&answer)) return Outcome<Json>::failure(error->text);
    if (auto* value = std::get_if<Json>(&answer)) return Outcome<Json>::success(*value);
    return Outcome<Json>::failure("scripted a text answer for a JSON turn");
  }

  const std::vector<ChatRequest>& requests() const { return requests_; }
  std::size_t unanswered() const { return script_.size(); }

 private:
  ScriptedChat& then(Answer answer) {
    script_.push_back(std::move(answer));
    return *this;
  }

  Answer next(const ChatRequest& request) {
    requests_.push_back(request);
    if (script_.empty()) return Error{"no scripted answer left"};
    Answer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }

  std::deque<Answer> script_;
  std::vector<ChatRequest> requests_;
};

}  // namespace velk::testing
