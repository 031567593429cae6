// Whole runs of velk-pdf on a display: the HTML goes in, a fitted PDF comes out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::PdfPage;
using testing::read_file;
using testing::read_pdf;
using testing::run_tool;
using testing::SilentPort;
using testing::TempFolder;
using testing::ToolRun;
using testing::write_file;

// Runs the tool and expects a clean success: status 0, nothing on either stream.
std::vector<PdfPage> render(const std::vector<std::string>& arguments, const fs::path& out,
                            const fs::path& working_folder = {}, ToolRun* run_out = nullptr) {
  const ToolRun run = run_tool(arguments, {}, working_folder);
  // Copied before the checks, so the caller has the run's details, such as its duration, even when
  // an expectation fails.
  if (run_out) *run_out = run;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const auto pages = read_pdf(read_file(out));
  EXPECT_TRUE(pages) << "no PDF at " << out;
  // An unreadable PDF becomes an empty list, so the caller's check of the page count fails instead
  // of an empty optional being read. A function that returns a value can't use the ASSERT macros,
  // hence EXPECT throughout.
  return pages.value_or(std::vector<PdfPage>{});
}

struct FormatCase {
  const char* name;
  const char* fixture;
  // Appended after --in and --out; empty means that the tool picks its own default.
  std::vector<std::string> format_arguments;
  std::size_t pages;
  double width;
  double height;
};

class RenderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RenderFormats, PageCountAndSize) {
  const auto& c = GetParam();
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  std::vector<std::string> arguments{"--in", fixture(c.fixture).string(), "--out", out.string()};
  arguments.insert(arguments.end(), c.format_arguments.begin(), c.format_arguments.end());
  const auto pages = render(arguments, out);
  ASSERT_EQ(pages.size(), c.pages);
  for (const auto& page : pages) {
    EXPECT_NEAR(page.width, c.width, 0.01);
    EXPECT_NEAR(page.height, c.height, 0.01);
  }
}

// The same tall.html gives one page in landscape, where the whole content is shrunk to fit, and
// three in portrait, where it is scaled to the width and cut into slices. The first two rows
// expect equal sizes, which pins the default format.
INSTANTIATE_TEST_SUITE_P(
    , RenderFormats,
    ::testing::Values(
        FormatCase{"default_is_a4_landscape", "card.html", {}, 1, 841.89, 595.28},
        FormatCase{"a4_landscape", "card.html", {"--format", "a4-landscape"}, 1, 841.89, 595.28},
        FormatCase{"a1_landscape", "card.html", {"--format", "a1-landscape"}, 1, 1190.55, 841.89},
        FormatCase{"a4_landscape_tall_content", "tall.html", {"--format", "a4-landscape"}, 1, 841.89, 595.28},
        FormatCase{"a4_portrait_2_4_pages", "tall.html", {"--format", "a4-portrait"}, 3, 595.28, 841.89},
        FormatCase{
            "a4_portrait_sliver_past_one_page", "one-page-plus.html", {"--format", "a4-portrait"}, 1, 595.28, 841.89},
        FormatCase{"a4_portrait_card", "card.html", {"--format", "a4-portrait"}, 1, 595.28, 841.89}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RenderRun, ChineseTextIsKeptAsText) {
  // Characters without a radical twin; those with one (工, 小, 用 …) have
  // their own test below.
  TempFolder temp;
  const fs::path out = temp / "cn.pdf";
  const auto pages = render({"--in", fixture("chinese.html").string(), "--out", out.string()}, out);
  ASSERT_EQ(pages.size(), 1u);
  // Finding the characters proves that the PDF maps its glyphs back to Unicode; text drawn as
  // outlines or as a picture would look the same but give no match.
  EXPECT_NE(pages[0].text.find("设计思维"), std::string::npos) << pages[0].text;
  EXPECT_NE(pages[0].text.find("访谈记录：原型测试"), std::string::npos) << pages[0].text;
}

// What a reader's tools extract. Debian's Noto CJK fonts share the glyphs of
// 工, 用 and 小 with the Kangxi radicals ⼯, ⽤ and ⼩; both weights are used.
TEST(RenderRun, TextSharingGlyphsWithRadicalsIsExtractedAsOnThePage) {
  TempFolder temp;
  // Both formats are tried because landscape fits the content onto one page while portrait slices
  // it, and the text has to survive either way.
  for (const char* format : {"a4-landscape", "a4-portrait"}) {
    const fs::path out = temp / (std::string(format) + ".pdf");
    render({"--in", fixture("radicals.html").string(), "--out", out.string(), "--format", format}, out);
    gchar* text = nullptr;
    gint status = 0;
    // The "-" sends the extracted text to standard output, where g_spawn_sync collects it into
    // `text`. The list has to end in a null pointer.
    gchar* argv[] = {const_cast<gchar*>(VELK_PDFTOTEXT), const_cast<gchar*>(out.c_str()), const_cast<gchar*>("-"),
                     nullptr};
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &text, nullptr,
                             &status, nullptr));
    std::vector<std::string> lines;
    // pdftotext ends a page with a form feed, so that splits as well as the newline. Neighbouring
    // separators give empty pieces, which the loop drops: "a\nb\n\f" leaves just "a" and "b".
    gchar** split = g_strsplit_set(text ? text : "", "\n\f", -1);
    for (gchar** line = split; *line != nullptr; ++line) {
      if (**line != '\0') lines.emplace_back(*line);
    }
    // `lines` holds copies, so both GLib buffers can go before the comparison. g_free accepts
    // null, which `text` may be.
    g_strfreev(split);
    g_free(text);
    // One line for each font weight. The comparison is by bytes, so the radical ⼯ (U+2F2F) in
    // place of 工 (U+5DE5) fails although the two look alike.
    EXPECT_EQ(lines, (std::vector<std::string>{"工作坊、用户、小组", "工作坊、用户、小组"})) << format;
  }
}

TEST(RenderRun, LaterInputReplacesEarlierOne) {
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  const auto pages = render(
      {"--in", fixture("chinese.html").string(), "--in", fixture("card.html").string(), "--out", out.string()}, out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].text.find("Empathy map card"), std::string::npos);
  // Shows that the first input is dropped, not merged with or rendered ahead of the second.
  EXPECT_EQ(pages[0].text.find("设计思维"), std::string::npos);
}

TEST(RenderRun, ImageThatNeverLoadsStillGivesThePdfAfterTheWait) {
  TempFolder temp;
  const fs::path out = temp / "lazy.pdf";
  ToolRun run;
  // The empty working folder is spelled out only to reach the last parameter, which brings back
  // the run's duration.
  const auto pages = render({"--in", fixture("lazy-image.html").string(), "--out", out.string()}, out, {}, &run);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].text.find("Storyboard"), std::string::npos);
  // Twenty retries 0.1 s apart cannot take less than two seconds; a shorter
  // run means the readiness wait was skipped.
  EXPECT_GE(run.seconds, 2.0);
}

TEST(RenderRun, RelativeReferencesResolveAgainstTheInputFolderOrTheBaseUrl) {
  TempFolder temp;
  // The first run names its files relative to the working folder given to the tool, while `render`
  // gets the absolute output path, because the test process itself stays in its own folder.
  fs::copy_file(fixture("card.html"), temp / "card.html");
  fs::copy_file(fixture("dot.png"), temp / "dot.png");
  fs::create_directory(temp / "elsewhere");

  // A relative --in, an empty --base-url: the image beside the HTML is found.
  const auto beside =
      render({"--in", "card.html", "--out", "beside.pdf", "--base-url", ""}, temp / "beside.pdf", temp.path());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(beside[0].images, 1);

  // A base in a folder without the image: the image is not found.
  const std::string elsewhere = "file://" + (temp / "elsewhere").string() + "/";
  // The image still lies beside this HTML, so a count of 0 shows that the base URL wins over the
  // input's folder. The slash at the end of the base matters: by URL rules "dot.png" against
  // ".../elsewhere" would replace the last segment and point back at the folder that has the
  // image.
  const auto moved =
      render({"--in", (temp / "card.html").string(), "--out", (temp / "moved.pdf").string(), "--base-url", elsewhere},
             temp / "moved.pdf");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].images, 0);
}

TEST(RenderRun, MissingOutputFoldersAreCreatedAndNothingElseIsLeft) {
  TempFolder temp;
  const fs::path out = temp / "exports" / "team-a" / "card.pdf";
  const auto pages = render({"--in", fixture("card.html").string(), "--out", out.string()}, out);
  ASSERT_EQ(pages.size(), 1u);
  std::vector<std::string> names;
  // Listing the whole folder, not just looking for card.pdf, also catches a temporary file left
  // beside the output.
  for (const auto& entry : fs::directory_iterator(out.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"card.pdf"});
}

TEST(RenderRun, ExistingOutputIsReplacedWhole) {
  TempFolder temp;
  const fs::path out = temp / "card.pdf";
  write_file(out, std::string(200000, 'x'));
  const auto pages = render({"--in", fixture("card.html").string(), "--out", out.string()}, out);
  EXPECT_EQ(pages.size(), 1u);
  // rfind from position 0 can match only at the very start, so this is a starts-with test. The old
  // file was nothing but 'x', so the header must come from this run.
  EXPECT_EQ(read_file(out).rfind("%PDF-", 0), 0u);
}

struct FailureCase {
  const char* name;
  // Paths are relative to a fresh temporary folder.
  std::string input;
  std::string output;
  // Compared as a prefix: texts that end in "\n" pin the whole line, those that end in ": " leave
  // the reason open.
  std::string expected_start;  // {in} and {out} stand for the full paths
};

class RenderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RenderFailures, OneErrorLineAndStatusOne) {
  const auto& c = GetParam();
  TempFolder temp;
  // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the "<" after
  // it breaks, so the file is not valid UTF-8.
  write_file(temp / "latin1.html", "<p>caf\xe9</p>");
  // A regular file where the output's parent folder should be: "a-file/out.pdf" can be neither
  // created nor have its folder made.
  write_file(temp / "a-file", "not a folder");
  fs::copy_file(fixture("card.html"), temp / "card.html");
  // An empty `input` leaves the temporary folder itself, which is how the folder case gets its
  // path.
  const std::string input = (temp / c.input).string();
  const std::string output = (temp / c.output).string();
  // Puts the real paths into the expected text, as they are known only once the temporary folder
  // exists. The first occurrence of each key is replaced.
  auto fill = [&](std::string text) {
    for (const auto& [key, value] : {std::pair{std::string("{in}"), input}, {"{out}", output}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  };
  const auto run = run_tool({"--in", input, "--out", output});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(fill(c.expected_start), 0), 0u) << run.err;
  // The first newline must also be the last character. Empty output would pass this line, as both
  // sides are then npos, but it fails the prefix check above.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line expected: " << run.err;
  EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    , RenderFailures,
    ::testing::Values(
        FailureCase{"missing_input", "missing.html", "out.pdf",
                    "Error: Failed to read HTML file '{in}': No such file or directory\n"},
        FailureCase{"input_is_a_folder", "", "out.pdf", "Error: Failed to read HTML file '{in}': Is a directory\n"},
        FailureCase{"input_not_utf8", "latin1.html", "out.pdf", "Error: Failed to read HTML file '{in}': "},
        FailureCase{"output_folder_blocked_by_a_file", "card.html", "a-file/out.pdf",
                    "Error: Failed to write PDF to '{out}': "}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RenderTimeout, PageThatNeverFinishesLoadingEndsAfterThirtySeconds) {
  // Declared ahead of the run so that the port stays open throughout: the image request is left
  // hanging, whereas a closed port would refuse it at once and let the page finish loading.
  SilentPort silent;
  TempFolder temp;
  write_file(temp / "stuck.html",
             "<p>waiting</p><img src=\"http://127.0.0.1:" + std::to_string(silent.port()) + "/photo.png\">");
  const fs::path out = temp / "stuck.pdf";
  // The page may load only from its own server, so that is the one that stalls.
  const auto run = run_tool({"--in", (temp / "stuck.html").string(), "--out", out.string(), "--base-url",
                             "http://127.0.0.1:" + std::to_string(silent.port()) + "/"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: Timed out waiting for HTML rendering / PDF export\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out));
  // Half a second of slack below the thirty, for differences in how the two sides measure time. A
  // run that gives up early fails here even if its message is right.
  EXPECT_GE(run.seconds, 29.5);
}

}  // namespace
}  // namespace velk::pdf
