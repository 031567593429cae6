#pragma once
// Where a download lands: a cleaned, never-clobbering file name in the user's
// download folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::app {

// The suggested name reduced to a safe single file name; the export fallback
// name when nothing usable is left; ".pdf" added for PDF answers that lack it.
std::string clean_download_name(std::string_view suggested, std::optional<std::string_view> mime_type);

// The first free path in `folder` for the cleaned name: the name itself, then
// "name (1).ext", "name (2).ext", ... The folder is created when missing (a
// failure is left to the writer of the file to report).
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                           std::optional<std::string_view> mime_type);

// Why a download could not be saved, as far as the shell can tell.
enum class DownloadFailure {
  folder_unusable,  // the download folder is missing, not a folder or not writable
  file_unwritable,  // the file in it could not be written
  connection_lost,  // the data stopped coming
  cancelled,        // the web engine gave up on it
};

// The failure dialog's text, in the words the team reads.
std::string download_failure_text(DownloadFailure failure, const std::filesystem::path& folder);

}  // namespace velk::app
