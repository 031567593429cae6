#pragma once
// Finding the programs and folders the server runs or reads beside itself:
// a tool named by an environment variable, a runtime under the resource root.
#include <filesystem>
#include <optional>

namespace velk {

// True when `path` names a regular file, links followed; false on any error.
bool is_regular_file_at(const std::filesystem::path& path);

// The variable's value as a path when it is set, valid UTF-8 and not blank;
// whether anything is there is the caller's to check.
std::optional<std::filesystem::path> path_from_environment(const char* variable);

}  // namespace velk
