// The pure rules of the PDF export: the offered file name, the tool's
// format, the download header and where the tool is looked for.
#include "server/engines/pdf_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// The label becomes the test name suffix, so it must stay unique and hold nothing but letters,
// digits and underscores. The optional keeps a request without a name apart from one that sends an
// empty text.
struct NameCase {
  const char* label;
  std::optional<std::string> requested;
  std::string expected;
};

class PdfFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PdfFileName, FollowsTheNamingRules) {
  const auto& c = GetParam();
  // The view borrows from the test parameter, which outlives the call. Both branches need the same
  // optional type, which is why the view is wrapped by hand.
  const auto requested = c.requested ? std::optional<std::string_view>(*c.requested) : std::nullopt;
  EXPECT_EQ(pdf_file_name(requested), c.expected);
}

// The expected names pin the order of the rules: trim, replace forbidden characters with one
// underscore each, then add the extension. " | " is trimmed to "|", becomes "_" and so is no
// longer blank, giving "_.pdf" and not the default. Texts that hold a NUL pass their length, since
// a plain literal would end there: in "controls", 7 bytes give six underscores and the x. A
// trailing NUL is replaced, whereas a trailing newline is trimmed.
INSTANTIATE_TEST_SUITE_P(, PdfFileName,
                         ::testing::Values(NameCase{"absent", std::nullopt, "velk-export.pdf"},
                                           NameCase{"empty", "", "velk-export.pdf"},
                                           NameCase{"only_blanks", " \t\u3000 ", "velk-export.pdf"},
                                           NameCase{"chinese_without_extension", "同理心地图", "同理心地图.pdf"},
                                           NameCase{"trimmed", "  card.pdf \n", "card.pdf"},
                                           NameCase{"slash_and_colon", "a/b:c", "a_b_c.pdf"},
                                           NameCase{"all_nine_characters", "/\\:*?\"<>|", "_________.pdf"},
                                           NameCase{"three_slashes", "///", "___.pdf"},
                                           NameCase{"upper_case_extension_kept", "REPORT.PDF", "REPORT.PDF"},
                                           NameCase{"mixed_case_extension_kept", "x.Pdf", "x.Pdf"},
                                           NameCase{"two_dots", "..", "...pdf"},
                                           NameCase{"extension_inside_name", "card.pdf.txt", "card.pdf.txt.pdf"},
                                           NameCase{"blank_after_replacing_is_not_blank", " | ", "_.pdf"},
                                           NameCase{"nul_at_the_end", std::string("a.json\0", 7), "a.json_.pdf"},
                                           NameCase{"controls", std::string("\0\x01\x1b\x1f\x7f|x", 7), "______x.pdf"},
                                           NameCase{"tab_inside", "a\tb.pdf", "a_b.pdf"}),
                         [](const auto& test_info) { return std::string(test_info.param.label); });

// Matching is by exact text: neither case nor a leading blank is forgiven, and an unknown format
// falls back without an error.
TEST(PdfToolFormat, KnownFormatsPassExactlyAndEverythingElseIsLandscapeA4) {
  const std::pair<std::string, std::string> cases[] = {{"a4-landscape", "a4-landscape"},
                                                       {"a4-portrait", "a4-portrait"},
                                                       {"a1-landscape", "a1-landscape"},
                                                       {"A4-PORTRAIT", "a4-landscape"},
                                                       {"a3-landscape", "a4-landscape"},
                                                       {" a4-portrait", "a4-landscape"},
                                                       {"", "a4-landscape"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(pdf_tool_format(given), expected) << given;
}

// The file name is escaped byte by byte from its UTF-8 form, so one Chinese character yields three
// escapes: 卡 becomes %E5%8D%A1. Even the dot before the extension is escaped, and letters keep
// their case.
TEST(PdfContentDisposition, OnlyLettersAndDigitsStayPlain) {
  // The plain filename parameter is the same ASCII text whatever the real name is; the real name
  // travels in filename* alone.
  const std::string start = "attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''";
  EXPECT_EQ(pdf_content_disposition("卡片 1.pdf"), start + "%E5%8D%A1%E7%89%87%201%2Epdf");
  EXPECT_EQ(pdf_content_disposition("card.pdf"), start + "card%2Epdf");
  EXPECT_EQ(pdf_content_disposition("a-b_c~'%.PDF"), start + "a%2Db%5Fc%7E%27%25%2EPDF");
}

// The tool lookup reads VELK_PDF_BIN; each case sets it and puts it back.
class PdfToolLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from getenv need not survive the unsetenv that
    // follows. When the variable was not set, saved_ stays empty, which TearDown tells apart from
    // a variable set to an empty text.
    if (const char* value = std::getenv("VELK_PDF_BIN")) saved_ = value;
    ::unsetenv("VELK_PDF_BIN");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("VELK_PDF_BIN", saved_->c_str(), 1);
    } else {
      ::unsetenv("VELK_PDF_BIN");
    }
  }
  // The temporary stream closes at the end of its statement, so the file is complete on disk
  // before the path is returned. No execute permission is set on it.
  static fs::path make_tool(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }
  testing::TempDir temp_;
  std::optional<std::string> saved_;
};

// Candidates are added from the weakest to the strongest, and earlier files stay in place. Each
// step therefore shows that the new candidate wins over those already there, not just that it is
// found.
TEST_F(PdfToolLookup, CandidatesInOrder) {
  const fs::path root = temp_.path() / "app";
  fs::create_directories(root);
  EXPECT_EQ(find_pdf_tool(root), std::nullopt);

  // This one lies next to the root folder, in its parent's runtime folder.
  const fs::path beside = make_tool(temp_.path() / "runtime" / "velk-pdf");
  EXPECT_EQ(find_pdf_tool(root), beside);

  const fs::path inside = make_tool(root / "runtime" / "velk-pdf");
  EXPECT_EQ(find_pdf_tool(root), inside);

  // The blanks in the name show that the value is one path and is not split like a command line.
  const fs::path configured = make_tool(temp_.path() / "bin" / "my pdf tool");
  ::setenv("VELK_PDF_BIN", configured.c_str(), 1);
  EXPECT_EQ(find_pdf_tool(root), configured);
}

// A configured value that names no regular file is passed over silently, and the tool under the
// root is returned as if the variable were not set. The values cover a folder, a missing path,
// blanks and bytes that are not UTF-8.
TEST_F(PdfToolLookup, ConfiguredPathThatIsNoFileFallsThrough) {
  const fs::path root = temp_.path() / "app";
  const fs::path inside = make_tool(root / "runtime" / "velk-pdf");
  fs::create_directories(temp_.path() / "a-folder");
  // The lookup returns the link's own path, not that of its target, so the two results can be told
  // apart.
  fs::create_symlink(inside, temp_.path() / "link-to-tool");
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {(temp_.path() / "a-folder").string(), inside},
      {(temp_.path() / "missing").string(), inside},
      {"   ", inside},
      {std::string("\xff\xfe"), inside},
      // A link is followed to the regular file it names.
      {(temp_.path() / "link-to-tool").string(), temp_.path() / "link-to-tool"},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("VELK_PDF_BIN", value.c_str(), 1);
    EXPECT_EQ(find_pdf_tool(root), expected) << value;
  }
}

// The root folder is never created here, so there is no other candidate. If the lookup trimmed the
// value, it would find nothing.
TEST_F(PdfToolLookup, UntrimmedValueIsThePath) {
  const fs::path spaced = make_tool(temp_.path() / " tool ");
  ::setenv("VELK_PDF_BIN", spaced.c_str(), 1);
  EXPECT_EQ(find_pdf_tool(temp_.path() / "app"), spaced);
}

}  // namespace
}  // namespace velk
