#pragma once
// Whole-file writes for files that are not workshops (those go through the
// store's atomic save): a plain write for a temporary input of a tool or a
// marker file, a replacing write for a file others read (an export, the copy
// of a PDF); and whole writes to a descriptor that is already open.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// Creates or truncates `path` and writes `bytes` into it. Nothing on success,
// else the system's text for the first failure, the close included (where a
// delayed failure such as a full disk on a network file system still shows).
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a fresh temporary file beside `path` and renames it onto
// `path`, so a reader sees the old file or the new one, never a part, and a
// full disk leaves the old file as it was. A symbolic link at `path` is
// replaced itself, never written through; the temporary file is made new
// (never an existing file or link) and is gone again on every failure.
// Nothing on success, else the system's text for the first failure.
std::optional<std::string> replace_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Puts `from` in the place of `to` in one step, as rename(2) does: readers
// see the old file or the new one. A link at `to` is replaced itself. Freeing
// the cached pages of the replaced file takes milliseconds for a photo-sized
// workshop; that happens on a thread of its own, off the request's way.
// 0, or the errno of the failure (`from` is then still in place).
int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes every byte to the open descriptor `fd`, going on after a partial or
// interrupted write. 0, or the errno of the first failure.
int write_all(int fd, std::string_view bytes);

}  // namespace velk
