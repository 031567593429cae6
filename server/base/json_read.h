#pragma once
// Tolerant reads of plain JSON documents by JSON Pointer. Every rule of the
// form "missing, or of another type, counts as absent" is written here once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/json_text.h"

namespace velk {

// The value at `pointer` (RFC 6901 text such as "/steps/1/fields/访谈对象"),
// or nullptr when the pointer is malformed or names nothing.
const Json* value_at(const Json& doc, std::string_view pointer);
Json* value_at(Json& doc, std::string_view pointer);

// The text at `pointer`, or nothing when absent or not a string.
std::optional<std::string> string_at(const Json& doc, std::string_view pointer);
// The text at `pointer`, or "" when absent or not a string.
std::string text_at(const Json& doc, std::string_view pointer);
// True only for the JSON value true.
bool is_true_at(const Json& doc, std::string_view pointer);
// The length of the array at `pointer`, 0 when absent or not an array.
std::size_t count_at(const Json& doc, std::string_view pointer);
// An integer number (signed or unsigned representation) that fits in int64.
std::optional<std::int64_t> integer_at(const Json& doc, std::string_view pointer);
std::optional<std::uint64_t> unsigned_at(const Json& doc, std::string_view pointer);

// Escapes one key for use as a JSON Pointer segment ("~" -> "~0", "/" -> "~1").
std::string pointer_segment(std::string_view key);

}  // namespace velk
