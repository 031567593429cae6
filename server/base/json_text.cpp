#include "server/base/json_text.h"

namespace velk {

std::string to_wire_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_file_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Outcome<Json> parse_json_text(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) {
    return Outcome<Json>::failure("invalid JSON at line 1 column 0");
  }
  return Outcome<Json>::success(std::move(value));
}

}  // namespace velk
