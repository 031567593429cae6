#pragma once
// Decoding of percent-escaped URL parts. A "%" not followed by two hex digits
// is kept as it is, the way browsers and most servers treat it.
#include <map>
#include <string>
#include <string_view>

namespace velk {

// Raw bytes after decoding %XX escapes; the result may not be valid UTF-8.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: pairs split at "&", key and value at the
// first "=", "+" as a space, escapes decoded with invalid UTF-8 replaced by
// U+FFFD, empty pairs skipped, the last value of a repeated key kept.
std::map<std::string, std::string> parse_query_text(std::string_view query);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velk
