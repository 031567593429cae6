#pragma once
// Whole-file reads for the page files and the workshop files.
#include <filesystem>
#include <optional>
#include <string>

#include "server/base/outcome.h"

namespace velk {

// Reads the regular file at `path` (links followed) whole into `data`,
// replacing what it held but keeping its buffer, so that a loop over large
// files takes fresh memory once. False on any failure, and for anything that
// is not a regular file: a folder, a named pipe or a device is never read.
bool read_whole_file(const std::filesystem::path& path, std::string& data);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// The same read for a caller that reports why it failed: the bytes, or the
// system's text for the failure (a folder is "Is a directory (os error 21)",
// anything else that is not a regular file "Invalid argument (os error 22)").
Outcome<std::string> read_whole_file_or_error(const std::filesystem::path& path);

}  // namespace velk
