#pragma once
// Whole-file reads for the page files and the workshop files.
#include <filesystem>
#include <optional>
#include <string>

namespace velk {

// Reads the regular file at `path` (links followed) whole into `data`,
// replacing what it held but keeping its buffer, so that a loop over large
// files takes fresh memory once. False on any failure, and for anything that
// is not a regular file: a folder, a named pipe or a device is never read.
bool read_whole_file(const std::filesystem::path& path, std::string& data);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace velk
