/*
 * Exercises both forms of read_whole_file, the one that returns an optional and the one that fills
 * a caller's buffer, on real entries of a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/base/file_read.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

TEST(ReadWholeFile, RegularFilesOnlyWholeAndIntoAReusedBuffer) {
  TempDir dir;
  std::string big(3 * 65536 + 7, 'x');
  // An embedded NUL would shorten the result if the content passed through a C string.
  big[100000] = '\0';
  write_text_file(dir.path() / "big.bin", big);
  write_text_file(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "folder.json");
  // Opening a FIFO for reading blocks until a writer appears, so a reader that tried it would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "big.bin", dir.path() / "link");

  EXPECT_EQ(read_whole_file(dir.path() / "big.bin"), big);
  EXPECT_EQ(read_whole_file(dir.path() / "link"), big);
  EXPECT_EQ(read_whole_file(dir.path() / "empty"), "");
  for (const char* name : {"folder.json", "pipe.json", "missing"}) {
    EXPECT_FALSE(read_whole_file(dir.path() / name).has_value()) << name;
  }

  // A buffer that held a longer file holds exactly the next one.
  std::string buffer = big;
  write_text_file(dir.path() / "short", "晨光");
  ASSERT_TRUE(read_whole_file(dir.path() / "short", buffer));
  EXPECT_EQ(buffer, "晨光");
}

}  // namespace
}  // namespace velk
