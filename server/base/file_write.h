#pragma once
// Plain whole-file writes for files that are not workshops (those go through
// the store's atomic save): a temporary input for a tool, a marker file, a
// copy of an export; and whole writes to a descriptor that is already open.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// Creates or truncates `path` and writes `bytes` into it. Nothing on success,
// else the system's text for the first failure, the close included (where a
// delayed failure such as a full disk on a network file system still shows).
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes every byte to the open descriptor `fd`, going on after a partial or
// interrupted write. 0, or the errno of the first failure.
int write_all(int fd, std::string_view bytes);

}  // namespace velk
