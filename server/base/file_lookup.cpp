/*
 * Turns file and environment lookups into plain answers, so a missing file or variable is an
 * ordinary result for the caller.
 */
#include "server/base/file_lookup.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "server/base/text.h"

namespace velk {

bool is_regular_file_at(const std::filesystem::path& path) {
  // Passing an error_code selects the overload that returns false on failure instead of throwing.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::optional<std::filesystem::path> path_from_environment(const char* variable) {
  const char* configured = std::getenv(variable);
  if (configured == nullptr) return std::nullopt;
  const std::string value = configured;
  if (!is_valid_utf8(value) || is_blank(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace velk
