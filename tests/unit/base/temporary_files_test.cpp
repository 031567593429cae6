/*
 * Checks how the scratch files of one request are named and cleaned up, using a real temporary
 * folder. Paths are handed out first, the test writes the files itself, and leaving the inner
 * block destroys the owner and must leave the folder empty.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/base/temporary_files.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

TEST(TemporaryFiles, OneStemPerRequestAndEveryFileGoneWithItsLastOwner) {
  TempDir dir;
  fs::path html;
  fs::path pdf;
  {
    auto fresh = TemporaryFiles::fresh(dir.path(), "pdf", {".html", ".pdf"});
    ASSERT_TRUE(fresh) << fresh.error();
    // The paths are copied to the outer variables because this owner dies with the block, while
    // the checks after it still need the name.
    const TemporaryFiles files = std::move(fresh).value();
    html = files.path(0);
    pdf = files.path(1);
    EXPECT_EQ(html.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(html.filename().string(), std::regex("velk-pdf-[0-9a-f]{32}\\.html"))) << html;
    EXPECT_EQ(pdf, fs::path(html).replace_extension(".pdf"));
    // Nothing is created until the caller writes.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    write_text_file(html, "<p>x</p>");
    write_text_file(pdf, "%PDF-");
    files.remove(0);
    EXPECT_FALSE(fs::exists(html));
    EXPECT_TRUE(fs::exists(pdf));
    // Written again after remove(0), so the empty folder below also shows that removing a file
    // early does not end its cleanup.
    write_text_file(html, "<p>again</p>");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  auto second = TemporaryFiles::fresh(dir.path(), "pdf", {".html"});
  ASSERT_TRUE(second);
  EXPECT_NE(second.value().path(0), html) << "two requests must never share a name";
}

}  // namespace
}  // namespace velk
