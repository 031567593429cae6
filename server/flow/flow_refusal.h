#pragma once
// Why an operation of the flow refused to change a document: the status the
// route answers with and the ErrorResponse text. The document may then be
// partly changed, so the route must not save it.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velk {

struct FlowRefusal {
  unsigned status = 400;
  std::string message;
};

// Nothing means the operation succeeded and the document is ready to save.
using FlowResult = std::optional<FlowRefusal>;

// A value, or the refusal that explains why there is none.
template <class T>
class FlowOutcome {
 public:
  static FlowOutcome success(T value) { return FlowOutcome(std::in_place_index<0>, std::move(value)); }
  static FlowOutcome refused(unsigned status, std::string message) {
    return FlowOutcome(std::in_place_index<1>, FlowRefusal{status, std::move(message)});
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(state_); }
  const FlowRefusal& refusal() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  FlowOutcome(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, FlowRefusal> state_;
};

}  // namespace velk
