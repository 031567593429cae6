// The command line: every refusal, its exit status and its exact text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/pdf/cli_options.h"
#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

using testing::run_tool;

// Defined ahead of kCases, whose initialisers concatenate it; globals in one source file are
// initialised in order of definition.
const std::string kUsage =
    "Usage: velk-pdf --in <html_path> --out <pdf_path> [--base-url <url>] "
    "[--format a4-landscape|a4-portrait|a1-landscape]\n";
// Stops just after the opening quote; a case appends the path, the closing quote and the system's
// reason.
const std::string kReadFailedStart = "Error: Failed to read HTML file '";

// The cases fill this by position, so reordering the fields means reordering every entry in
// kCases.
struct ArgumentCase {
  // Becomes the last part of the GoogleTest name, so it must be unique and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<std::string> arguments;
  // 0 when help is printed, 2 when the command line is refused, 1 when the input cannot be read.
  int exit_status;
  std::string err;  // whole standard error; for status 1 only its start
};

// Display variables are removed and the input files do not exist, so a
// command line that is accepted stops at reading its input (status 1) instead
// of rendering.
const ArgumentCase kCases[] = {
    {"help_alone", {"-h"}, 0, kUsage},
    {"long_help_ignores_what_follows", {"--help", "--bogus"}, 0, kUsage},
    {"help_before_post_walk_checks", {"--format", "a3", "-h"}, 0, kUsage},
    {"unknown_before_help", {"--bogus", "-h"}, 2, "Error: Unknown argument: --bogus\n" + kUsage},
    {"in_without_value", {"--in"}, 2, "Error: --in requires a path argument\n" + kUsage},
    {"out_without_value", {"--in", "a.html", "--out"}, 2, "Error: --out requires a path argument\n" + kUsage},
    {"base_url_without_value",
     {"--in", "a.html", "--out", "b.pdf", "--base-url"},
     2,
     "Error: --base-url requires a URL argument\n" + kUsage},
    {"format_without_value",
     {"--in", "a.html", "--out", "b.pdf", "--format"},
     2,
     "Error: --format requires a value (a4-landscape|a4-portrait|a1-landscape)\n" + kUsage},
    {"nothing_given", {}, 2, "Error: Missing required argument --in <html_path>\n" + kUsage},
    {"empty_in", {"--in", "", "--out", "b.pdf"}, 2, "Error: Missing required argument --in <html_path>\n" + kUsage},
    {"in_checked_before_format",
     {"--out", "b.pdf", "--format", "bad"},
     2,
     "Error: Missing required argument --in <html_path>\n" + kUsage},
    {"missing_out", {"--in", "a.html"}, 2, "Error: Missing required argument --out <pdf_path>\n" + kUsage},
    {"empty_out", {"--in", "a.html", "--out", ""}, 2, "Error: Missing required argument --out <pdf_path>\n" + kUsage},
    {"unknown_format",
     {"--in", "a.html", "--out", "b.pdf", "--format", "a3-landscape"},
     2,
     "Error: Invalid --format 'a3-landscape'. Expected: a4-landscape, a4-portrait, or "
     "a1-landscape\n" +
         kUsage},
    {"later_format_replaces_earlier",
     {"--in", "a.html", "--out", "b.pdf", "--format", "a4-portrait", "--format", "A4-Portrait"},
     2,
     "Error: Invalid --format 'A4-Portrait'. Expected: a4-landscape, a4-portrait, or "
     "a1-landscape\n" +
         kUsage},
    {"walk_errors_before_format_check",
     {"--in", "a.html", "--out", "b.pdf", "--format", "x", "-x"},
     2,
     "Error: Unknown argument: -x\n" + kUsage},
    {"base_url_not_a_url",
     {"--in", "a.html", "--out", "b.pdf", "--base-url", "not a url"},
     2,
     "Error: Invalid --base-url 'not a url'\n" + kUsage},
    {"option_value_may_look_like_an_option",
     {"--in", "--out", "--out", "-h"},
     1,
     kReadFailedStart + "--out': No such file or directory"},
    {"empty_base_url_is_accepted",
     {"--in", "a.html", "--out", "b.pdf", "--base-url", ""},
     1,
     kReadFailedStart + "a.html': No such file or directory"},
};

// Has no state of its own; it only hands one ArgumentCase to each run of the test body.
class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ExitStatusAndStandardError) {
  const ArgumentCase& c = GetParam();
  const auto run = run_tool(c.arguments, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.exit_status, c.exit_status);
  // Holds for help as well: the usage text is expected on standard error, with nothing on standard
  // output.
  EXPECT_EQ(run.out, "");
  if (c.exit_status == 1) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // The first newline must also be the last character. For empty text both sides equal npos, so
    // it is the prefix check that rejects a silent exit.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line expected: " << run.err;
  } else {
    // Compared in full, so a change to the usage text or to a final newline shows up here.
    EXPECT_EQ(run.err, c.err);
  }
}

// The empty first argument leaves out the instance prefix, and the lambda replaces numeric
// suffixes, giving names such as Arguments.ExitStatusAndStandardError/help_alone.
INSTANTIATE_TEST_SUITE_P(, Arguments, ::testing::ValuesIn(kCases), [](const auto& test) { return test.param.name; });

// Unwraps a successful parse. If parsing was refused, the test is marked as failed and gets
// default options, so the checks that follow run without dereferencing null.
CLIOptions accepted(const ParsedArguments& parsed) {
  const auto* options = std::get_if<CLIOptions>(&parsed);
  EXPECT_NE(options, nullptr);
  return options ? *options : CLIOptions{};
}

// Has no slash at the end, so the tests append "/" or "/sub/" themselves.
std::string cwd_url() { return "file://" + std::filesystem::current_path().string(); }

// Calls the parser directly, since these values do not show in the tool's exit status or messages.
TEST(ArgumentValues, DefaultsAndReplacements) {
  const CLIOptions options =
      accepted(parseArguments({"--in", "first.html", "--in", "sub/card.html", "--out", "x.pdf"}));
  // The second --in wins over first.html, and the base URL below must follow the winning path too.
  EXPECT_EQ(options.inputPath, "sub/card.html");
  EXPECT_EQ(options.outputPath, "x.pdf");
  EXPECT_TRUE(options.format == ExportFormat::a4Landscape);
  // With no --base-url, the folder comes from the input path made absolute: sub/card.html gives
  // the current folder plus "/sub/".
  EXPECT_EQ(options.baseURL, cwd_url() + "/sub/");
}

TEST(ArgumentValues, BaseUrlGivenOrTheInputFolder) {
  // An empty --base-url counts as not given. The file name is dropped, the space becomes %20 and
  // the URL ends in a slash.
  EXPECT_EQ(accepted(parseArguments({"--in", "/srv/a b/card.html", "--out", "x.pdf", "--base-url", ""})).baseURL,
            "file:///srv/a%20b/");
  // A bare file name has no folder part, so the current folder itself is the base.
  EXPECT_EQ(accepted(parseArguments({"--in", "card.html", "--out", "x.pdf"})).baseURL, cwd_url() + "/");
  // A URL that is given is kept unchanged and the input's folder, /a/, is ignored.
  EXPECT_EQ(accepted(parseArguments({"--in", "/a/card.html", "--out", "x.pdf", "--base-url", "http://127.0.0.1:8787/"}))
                .baseURL,
            "http://127.0.0.1:8787/");
}

}  // namespace
}  // namespace velk::pdf
