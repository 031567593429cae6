#pragma once
// Text rules shared by every part of the server. Texts are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// Removes every character with the Unicode White_Space property from both
// ends (U+3000 and line breaks included).
std::string trim(std::string_view text);
bool is_blank(std::string_view text);
// Runs of white space (the same characters) become one space, and none is
// left at either end.
std::string collapse_white_space(std::string_view text);

// Number of Unicode scalar values (characters) in valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `max_chars` characters of `text` (whole text when shorter).
std::string first_chars(std::string_view text, std::size_t max_chars);

bool is_valid_utf8(std::string_view bytes);
bool starts_with(std::string_view text, std::string_view prefix);
bool contains(std::string_view text, std::string_view part);
// ASCII letters in lower case, every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace velk
