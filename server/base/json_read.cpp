/*
 * Resolves a JSON Pointer to a node inside a caller's document and reads it as one expected type.
 * A single template walks both const and mutable documents, and the typed readers reach it through
 * value_at, turning a null result or a type mismatch into their own empty answer. Nothing is
 * converted between types: the text "5" is not a number here, nor is 5.0 an integer. The pointers
 * handed back refer into the document itself, so they last only as long as that node stays in
 * place.
 */
#include "server/base/json_read.h"

#include <charconv>

namespace velk {
namespace {

// Walks the pointer without exceptions. Array indexes follow RFC 6901: decimal
// digits without leading zeros.
template <class J>
J* walk(J& doc, std::string_view pointer) {
  if (pointer.empty()) return &doc;
  if (pointer.front() != '/') return nullptr;
  J* node = &doc;
  std::size_t pos = 1;
  while (true) {
    // With "/a/" the last round starts at the end of the text and gives an empty segment, which
    // looks up the member named "".
    std::size_t end = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string key;
    key.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Unescaping in one pass keeps "~01" as the key "~1"; replacing "~0" first and "~1"
      // afterwards would turn it into "/".
      if (raw[i] == '~') {
        if (i + 1 >= raw.size()) return nullptr;
        if (raw[i + 1] == '0')
          key.push_back('~');
        else if (raw[i + 1] == '1')
          key.push_back('/');
        else
          return nullptr;
        ++i;
      } else {
        key.push_back(raw[i]);
      }
    }
    if (node->is_object()) {
      auto it = node->find(key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
      std::size_t index = 0;
      auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // Both checks are needed: "2x" parses as 2 but stops early, while an index too large for
      // size_t sets ec.
      if (ec != std::errc() || p != key.data() + key.size()) return nullptr;
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) return node;
    pos = end + 1;
  }
}

}  // namespace

const Json* value_at(const Json& doc, std::string_view pointer) { return walk(doc, pointer); }
Json* value_at(Json& doc, std::string_view pointer) { return walk(doc, pointer); }

std::optional<std::string> string_at(const Json& doc, std::string_view pointer) {
  const Json* v = value_at(doc, pointer);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string text_at(const Json& doc, std::string_view pointer) {
  return string_at(doc, pointer).value_or(std::string());
}

bool is_true_at(const Json& doc, std::string_view pointer) {
  const Json* v = value_at(doc, pointer);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::size_t count_at(const Json& doc, std::string_view pointer) {
  const Json* v = value_at(doc, pointer);
  return (v != nullptr && v->is_array()) ? v->size() : 0;
}

std::optional<std::int64_t> integer_at(const Json& doc, std::string_view pointer) {
  const Json* v = value_at(doc, pointer);
  if (v == nullptr) return std::nullopt;
  // This test comes first because is_number_integer also holds for unsigned values, and
  // 9223372036854775808 must give nothing, not wrap to a negative number.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_at(const Json& doc, std::string_view pointer) {
  const Json* v = value_at(doc, pointer);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::string pointer_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // Going character by character never escapes its own output: "a/b~c" becomes "a~1b~0c".
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace velk
