#pragma once
// The reading words every step action uses for its payload, written once. A
// body that is not an object reads as if every key were missing.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/json_text.h"

namespace velk {

class ActionPayload {
 public:
  explicit ActionPayload(const Json& body) : body_(body) {}

  // The raw value of key k, or nullptr when missing (or the body is not an object).
  const Json* value(std::string_view key) const;

  // The string value of k, else "".
  std::string text(std::string_view key) const;
  // The same, trimmed at both ends.
  std::string trimmed_text(std::string_view key) const;
  // The string value of k (even an empty one), else `fallback`.
  std::string text_or(std::string_view key, std::string_view fallback) const;
  // The string value of k trimmed, else `fallback` untouched.
  std::string trimmed_text_or(std::string_view key, std::string_view fallback) const;
  // A JSON number holding a non-negative integer, else `fallback`.
  std::uint64_t count(std::string_view key, std::uint64_t fallback) const;
  // A JSON number holding an integer within int64, else `fallback`.
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;

  const Json& body() const { return body_; }

 private:
  const Json& body_;
};

}  // namespace velk
