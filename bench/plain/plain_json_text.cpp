// The JSON text module as a plain nlohmann parse/dump, linked into the
// benchmark's second server build in place of the server's own reader and
// writer. Everything else in that build is the same code, so the difference
// the benchmark shows is the JSON text module alone. Refusal texts and the
// number layout are not those of the server: the benchmark only sends and
// stores documents both accept and write alike.
#include "server/base/json_text.h"

namespace velk {

std::string to_wire_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_file_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

void append_wire_text(std::string& out, const Json& value) { out += to_wire_text(value); }

void append_file_text(std::string& out, const Json& value) { out += to_file_text(value); }

void reserve_large_text(std::string& text, std::size_t capacity) { text.reserve(capacity); }

Outcome<Json> parse_json_text(std::string_view text) {
  try {
    return Outcome<Json>::success(Json::parse(text.begin(), text.end()));
  } catch (const Json::exception& e) {
    return Outcome<Json>::failure(e.what());
  }
}

}  // namespace velk
