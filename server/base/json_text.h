#pragma once
// The one module through which JSON text enters or leaves the server. Nobody
// else calls nlohmann's dump() or parse(): wire form, file form and request-body
// parsing (with its exact refusal texts) are all decided here.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/base/outcome.h"

namespace velk {

// Objects keep their keys in std::map order, which is byte-wise ascending.
using Json = nlohmann::json;

// Compact: no whitespace, sorted keys, non-ASCII as UTF-8, only '"', '\\' and
// control characters escaped.
std::string to_wire_text(const Json& value);

// Two-space indented form used for every file the server writes; no final
// line feed.
std::string to_file_text(const Json& value);

// The same two forms appended to `out`, for callers that build a larger text
// (a reply body with a document inside) without an extra copy.
void append_wire_text(std::string& out, const Json& value);
void append_file_text(std::string& out, const Json& value);

// Makes room for `capacity` bytes in `text`. Buffers of several megabytes are
// backed by huge pages where the system offers them: a 42 MB workshop text in
// fresh 4 KB pages costs tens of milliseconds of page faults alone. Useful
// before reading a whole workshop file into a string.
void reserve_large_text(std::string& text, std::size_t capacity);

// Exactly one JSON value with optional surrounding whitespace, nesting at most
// 128 deep, last duplicate key wins, strings well-formed UTF-8. Integers that
// fit 64 bits stay integers (unsigned when not negative); other numbers,
// "-0" included, become doubles. The error is the parser message with its
// position, e.g. "EOF while parsing a value at line 1 column 0".
Outcome<Json> parse_json_text(std::string_view text);

}  // namespace velk
