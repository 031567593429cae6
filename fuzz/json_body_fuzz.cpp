// Request bodies through the server's JSON parser. For any bytes:
// - parsing never crashes and gives the same answer twice, refusals included,
//   and a refusal reads "<message> at line <n> column <n>";
// - an accepted text is valid UTF-8 as a whole (the workshop store relies on
//   this and skips a separate check);
// - an accepted value writes (wire and file form) to text that parses back to
//   the same value;
// - the parser agrees with nlohmann's own reader, used here only as the
//   reference: the same values, and the same refusals apart from the rules
//   the server adds (nesting beyond 128, numbers out of double range). The
//   reference reads a NUL byte as the end of the input, so texts holding one
//   are compared only against the server's own rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/base/json_text.h"
#include "server/base/text.h"

namespace {

using velk::fuzz::require;

constexpr std::size_t kDepthLimit = 128;

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_position_suffix(const std::string& error) {
  std::size_t line = error.rfind(" at line ");
  if (line == std::string::npos || line == 0) return false;
  std::string_view rest = std::string_view(error).substr(line + 9);
  std::size_t column = rest.find(" column ");
  if (column == std::string_view::npos) return false;
  return is_digits(rest.substr(0, column)) && is_digits(rest.substr(column + 8));
}

// Deepest nesting of arrays and objects outside strings.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::Outcome<velk::Json> first = velk::parse_json_text(text);
  velk::Outcome<velk::Json> second = velk::parse_json_text(text);
  require(first.ok() == second.ok(), "two parses of one text disagree");

  bool comparable = text.find('\0') == std::string_view::npos;
  velk::Json reference = comparable ? velk::Json::parse(text, nullptr, /*allow_exceptions=*/false) : velk::Json();
  bool reference_ok = comparable && !reference.is_discarded();

  if (!first) {
    require(first.error() == second.error(), "refusal text changes between parses");
    require(has_position_suffix(first.error()), "refusal without its line and column");
    bool own_rule = nesting_depth(text) > kDepthLimit || first.error().rfind("number out of range", 0) == 0;
    require(!reference_ok || own_rule, "refused a text the reference reader accepts");
    return 0;
  }
  require(first.value() == second.value(), "two parses of one text give different values");
  require(velk::is_valid_utf8(text), "accepted a text that is not UTF-8");
  if (comparable) {
    require(reference_ok, "accepted a text the reference reader refuses");
    require(first.value() == reference, "value differs from the reference reader's");
  }

  for (const std::string& written : {velk::to_wire_text(first.value()), velk::to_file_text(first.value())}) {
    velk::Outcome<velk::Json> again = velk::parse_json_text(written);
    require(again.ok(), "written form does not parse");
    require(again.value() == first.value(), "written form reads back as another value");
  }
  return 0;
}
