/*
 * Reads single keys of a JSON body without failing: a missing key or a wrong type gives the
 * fallback, or an empty string where none is taken. The class holds only a reference, so the body
 * must outlive it, and pointers from value() point into that body.
 */
#include "server/flow/action_payload.h"

#include "server/base/json_read.h"
#include "server/base/text.h"

namespace velk {

const Json* ActionPayload::value(std::string_view key) const {
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  return it == body_.end() ? nullptr : &*it;
}

std::string ActionPayload::text(std::string_view key) const {
  const Json* v = value(key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::string ActionPayload::trimmed_text(std::string_view key) const { return trim(text(key)); }

std::string ActionPayload::text_or(std::string_view key, std::string_view fallback) const {
  const Json* v = value(key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::string ActionPayload::trimmed_text_or(std::string_view key, std::string_view fallback) const {
  const Json* v = value(key);
  return v != nullptr && v->is_string() ? trim(v->get<std::string>()) : std::string(fallback);
}

// The check through value() comes first because a JSON pointer can also address array elements:
// for an array body, key "0" would otherwise read its first element.
std::uint64_t ActionPayload::count(std::string_view key, std::uint64_t fallback) const {
  if (value(key) == nullptr) return fallback;
  return unsigned_at(body_, "/" + pointer_segment(key)).value_or(fallback);
}

std::int64_t ActionPayload::integer(std::string_view key, std::int64_t fallback) const {
  if (value(key) == nullptr) return fallback;
  return integer_at(body_, "/" + pointer_segment(key)).value_or(fallback);
}

}  // namespace velk
