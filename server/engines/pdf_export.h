#pragma once
// Cards and the report as PDF: the page's HTML goes through the velk-pdf tool
// as a short-lived child process, and the PDF it writes comes back as bytes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/outcome.h"

namespace velk {

// The first of VELK_PDF_BIN, <root>/runtime/velk-pdf and
// <parent of root>/runtime/velk-pdf that is a regular file (links followed).
std::optional<std::filesystem::path> find_pdf_tool(const std::filesystem::path& root);

// The tool's --format value: one of the three known formats exactly as given,
// anything else the landscape A4 default.
std::string pdf_tool_format(std::string_view format);

// The name a download offers and the output-folder copy is stored under.
std::string pdf_file_name(std::optional<std::string_view> requested);

// The Content-Disposition value that offers `file_name` (UTF-8) for download.
std::string pdf_content_disposition(std::string_view file_name);

// Renders `html` with the tool and returns the PDF bytes or a Chinese error
// text. Blocks for as long as the tool runs; no temporary file outlives it.
Outcome<std::string> render_pdf_blocking(const std::string& html, const std::string& format,
                                         const std::string& base_url, const std::filesystem::path& root);

}  // namespace velk
