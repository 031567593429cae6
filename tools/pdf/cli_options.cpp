/*
 * Turns the argument list into one of three results: options ready to use, a request for the usage
 * line, or an error line. A first pass collects raw texts by option name; only after it are the
 * required values, the format and the base address checked, in that order, so the first fault
 * found is the one reported.
 */
#include "tools/pdf/cli_options.h"

#include <optional>

#include "tools/pdf/platform/web_pdf_platform.h"

namespace velk::pdf {
namespace {

constexpr std::string_view kInNeedsValue = "Error: --in requires a path argument";
constexpr std::string_view kOutNeedsValue = "Error: --out requires a path argument";
constexpr std::string_view kBaseUrlNeedsValue = "Error: --base-url requires a URL argument";
constexpr std::string_view kFormatNeedsValue =
    "Error: --format requires a value (a4-landscape|a4-portrait|a1-landscape)";
constexpr std::string_view kUnknownArgument = "Error: Unknown argument: ";
constexpr std::string_view kMissingIn = "Error: Missing required argument --in <html_path>";
constexpr std::string_view kMissingOut = "Error: Missing required argument --out <pdf_path>";
constexpr std::string_view kInvalidFormatStart = "Error: Invalid --format '";
constexpr std::string_view kInvalidFormatEnd = "'. Expected: a4-landscape, a4-portrait, or a1-landscape";
constexpr std::string_view kInvalidBaseUrlStart = "Error: Invalid --base-url '";
constexpr std::string_view kInvalidBaseUrlEnd = "'";

ArgumentError error_of(std::string_view start, std::string_view middle = {}, std::string_view end = {}) {
  std::string message(start);
  message += middle;
  message += end;
  return {std::move(message)};
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> base_url;
  std::optional<std::string> format_value;

  // The target points at one of the locals above, so a new option with a value takes a variable
  // and a row here, not another branch in the loop.
  struct ValueOption {
    std::string_view name;
    std::string_view missing_value;
    std::optional<std::string>* target;
  };
  const ValueOption value_options[] = {
      {"--in", kInNeedsValue, &input},
      {"--out", kOutNeedsValue, &output},
      {"--base-url", kBaseUrlNeedsValue, &base_url},
      {"--format", kFormatNeedsValue, &format_value},
  };

  // Arguments are judged left to right: a help option ends parsing before missing options are
  // noticed, but an unknown argument ahead of it wins. A repeated option overwrites, so "--in a
  // --in b" reads b.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") return ShowUsage{};
    const ValueOption* option = nullptr;
    for (const auto& candidate : value_options) {
      if (argument == candidate.name) option = &candidate;
    }
    if (option == nullptr) return error_of(kUnknownArgument, argument);
    // The value is taken as it stands, even when it looks like an option.
    if (i + 1 == arguments.size()) return error_of(option->missing_value);
    *option->target = arguments[++i];
  }

  if (!input || input->empty()) return error_of(kMissingIn);
  if (!output || output->empty()) return error_of(kMissingOut);
  // Only an absent --format takes the default; an empty one reaches fromRawValue, matches no row
  // and is refused.
  const std::string format_text = format_value.value_or(std::string(kDefaultFormatText));
  const auto format = ExportFormat::fromRawValue(format_text);
  if (!format) return error_of(kInvalidFormatStart, format_text, kInvalidFormatEnd);

  CLIOptions options{*input, *output, {}, *format};
  // An empty --base-url is treated as not given, so the input's folder is used and no error is
  // raised.
  if (base_url && !base_url->empty()) {
    if (!is_valid_url(*base_url)) return error_of(kInvalidBaseUrlStart, *base_url, kInvalidBaseUrlEnd);
    options.baseURL = *base_url;
  } else {
    options.baseURL = folder_file_url(*input);
  }
  return options;
}

}  // namespace velk::pdf
