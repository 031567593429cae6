// Download names: the clean-up table, and the counter that keeps an earlier
// download from being overwritten.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/core/download_name.h"
#include "tests/support/velk_server.h"

namespace velk::app {
namespace {

struct NameCase {
  const char* suggested;
  std::optional<const char*> mime;
  const char* expected;
};

TEST(DownloadNames, CleanUpTable) {
  // The rows pin down several rules: only the last path component counts, a colon turns into a
  // dash, and a name with nothing usable left gets the fallback. For application/pdf, matched in
  // any case, .pdf is added unless the name already ends in it: "notes.txt" becomes
  // "notes.txt.pdf", while "卡片.PDF" stays.
  const NameCase cases[] = {
      {"报告.pdf", "application/pdf", "报告.pdf"},
      {"Unknown", "application/pdf", "Velk-导出.pdf"},
      {"download", "application/pdf", "Velk-导出.pdf"},
      {"Unknown", std::nullopt, "Velk-导出.pdf"},
      {"", "text/csv", "Velk-导出.pdf"},
      {" \n\t", std::nullopt, "Velk-导出.pdf"},
      {"unknown", "application/pdf", "unknown.pdf"},  // the fallback test is case-sensitive
      {"a/b:c", "application/pdf", "b-c.pdf"},
      {"a/b:c", std::nullopt, "b-c"},
      {"../../etc/passwd", std::nullopt, "passwd"},
      {"reports/", std::nullopt, "reports"},
      {"x/..", std::nullopt, "Velk-导出.pdf"},
      {"卡片.PDF", "application/pdf", "卡片.PDF"},
      {"卡片", "Application/PDF", "卡片.pdf"},
      {"卡片", "text/html", "卡片"},
      {"  第 1 轮 : 报告 .pdf ", "application/pdf", "第 1 轮 - 报告 .pdf"},
      {"notes.txt", "application/pdf", "notes.txt.pdf"},
  };
  for (const NameCase& c : cases) {
    // Converted by hand so that a missing type stays missing and does not become a string.
    std::optional<std::string_view> mime;
    if (c.mime) mime = *c.mime;
    EXPECT_EQ(clean_download_name(c.suggested, mime), c.expected) << c.suggested;
  }
}

// The stream is a temporary, so the file is closed and on disk when the statement ends. It does
// not create the parent folder.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(DownloadNames, TakenNamesGetTheNextFreeCounter) {
  velk::testing::TempDir temp;
  std::filesystem::path folder = temp.path() / "Downloads";  // created on demand
  const std::optional<std::string_view> pdf = "application/pdf";
  for (const char* expected : {"报告.pdf", "报告 (1).pdf", "报告 (2).pdf"}) {
    std::filesystem::path path = unique_download_path(folder, "报告.pdf", pdf);
    EXPECT_EQ(path, folder / expected);
    // Takes the name, so the next turn must get another one. It works on the first turn only if
    // unique_download_path has created the folder.
    touch(path);
  }
  // A gap is filled: the first free counter wins.
  std::filesystem::remove(folder / "报告 (1).pdf");
  EXPECT_EQ(unique_download_path(folder, "报告.pdf", pdf), folder / "报告 (1).pdf");

  touch(folder / "notes");
  EXPECT_EQ(unique_download_path(folder, "notes", std::nullopt), folder / "notes (1)");
  touch(folder / "archive.tar.gz");
  // The counter goes before the last extension only.
  EXPECT_EQ(unique_download_path(folder, "archive.tar.gz", std::nullopt), folder / "archive.tar (1).gz");
  touch(folder / ".profile");
  // A leading dot does not start an extension, so the counter goes at the end.
  EXPECT_EQ(unique_download_path(folder, ".profile", std::nullopt), folder / ".profile (1)");
  // A dangling link still holds its name.
  std::filesystem::create_symlink(folder / "gone", folder / "link.pdf");
  // The link's target does not exist, so an existence test that follows links would call this name
  // free.
  EXPECT_EQ(unique_download_path(folder, "link.pdf", pdf), folder / "link (1).pdf");
}

}  // namespace
}  // namespace velk::app
