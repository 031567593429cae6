#pragma once
// The command line of velk-pdf.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/pdf/export_format.h"

namespace velk::pdf {

inline constexpr std::string_view kUsageLine =
    "Usage: velk-pdf --in <html_path> --out <pdf_path> [--base-url <url>] "
    "[--format a4-landscape|a4-portrait|a1-landscape]";

struct CLIOptions {
  std::string inputPath;
  std::string outputPath;
  // Always set after parsing: the given base, or the input file's folder.
  std::string baseURL;
  ExportFormat format = ExportFormat::a4Landscape;
};

struct ShowUsage {};

// A bad command line: the full error line without its line feed.
struct ArgumentError {
  std::string message;
};

using ParsedArguments = std::variant<CLIOptions, ShowUsage, ArgumentError>;

// `arguments` excludes the program name.
ParsedArguments parseArguments(const std::vector<std::string>& arguments);

}  // namespace velk::pdf
