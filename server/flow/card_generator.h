#pragma once
// The frame every card generator follows, written once:
//   1. the local value is built first, always;
//   2. a blank model returns it without any request;
//   3. otherwise one chat turn is made (a JSON turn when the ask carries a
//      schema, else a text turn);
//   4. a chat error returns the local value (the error text is dropped);
//   5. the generator's `take` reads the answer: a value means the answer passed
//      the shape check (aiPowered true), nothing means it failed (local value).
//
// A generator is then a local template, a ModelAsk and a `take`, e.g.
//
//   GeneratorResult<std::string> generate_scamper_question(..., const FlowEngine& engine) {
//     return generate_card<std::string>(engine, local_text, ask, [](const Json& answer) {...});
//   }
//
// For a text turn `take` receives the reply text as a JSON string.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/base/json_text.h"
#include "server/flow/flow_engine.h"

namespace velk {

template <class T>
struct GeneratorResult {
  T value;
  bool aiPowered = false;
};

template <class T>
using AnswerReader = std::function<std::optional<T>(const Json& answer)>;

template <class T>
GeneratorResult<T> generate_card(const FlowEngine& engine, T local, const ModelAsk& ask, const AnswerReader<T>& take) {
  if (!engine.has_model()) return {std::move(local), false};
  std::optional<T> taken;
  if (ask.schema) {
    auto answer = engine.json_turn(ask);
    if (!answer) return {std::move(local), false};
    taken = take(answer.value());
  } else {
    auto answer = engine.text_turn(ask);
    if (!answer) return {std::move(local), false};
    taken = take(Json(answer.value()));
  }
  if (!taken) return {std::move(local), false};
  return {std::move(*taken), true};
}

// The one schema form of the flow: every property required (in the order
// given, which is what the model sees in "required"), nothing else allowed.
using SchemaProperties = std::vector<std::pair<std::string, Json>>;
Json object_schema(const SchemaProperties& properties);
Json string_schema();
Json string_list_schema();

// The elements of `answer[key]` that are texts not blank after trimming,
// trimmed, in order; at most `limit` of them. Empty when `answer` is not an
// object or the key is not a list.
std::vector<std::string> trimmed_texts_of(const Json& answer, const char* key,
                                          std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace velk
