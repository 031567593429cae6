#pragma once
// What the shell allows the page: who may use camera and microphone, and
// which answers are saved as files instead of shown.
#include <optional>
#include <string_view>

namespace velk::app {

// Only the local workshop page, served from 127.0.0.1 or localhost.
bool media_capture_allowed(std::string_view page_url);

// An answer the web view cannot show, a PDF, or a blob: address is saved.
bool response_is_download(bool mime_type_shown, std::optional<std::string_view> mime_type, std::string_view url);

}  // namespace velk::app
