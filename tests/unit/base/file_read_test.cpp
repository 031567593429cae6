/*
 * Checks both ways of reading a whole file, one giving nothing or false on failure and the other
 * the system's reason. Each test builds real files, folders and pipes in its own temporary folder.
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
  // 196615 bytes, seven more than three blocks of 64 KiB, so the end falls inside a block. The
  // zero byte set next shows that reading does not stop at one.
  std::string big(3 * 65536 + 7, 'x');
  big[100000] = '\0';
  write_text_file(dir.path() / "big.bin", big);
  write_text_file(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "folder.json");
  // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would hang
  // the test.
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

TEST(ReadWholeFileOrError, TheBytesOrTheSystemsReason) {
  TempDir dir;
  // The length is given because the text holds a zero byte; without it the string would end after
  // "RIFF".
  write_text_file(dir.path() / "audio.wav", std::string("RIFF\0\x01", 6));
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  const Outcome<std::string> read = read_whole_file_or_error(dir.path() / "audio.wav");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), std::string("RIFF\0\x01", 6));

  // The reasons are compared whole, number included, so they are tied to Linux error texts.
  const std::pair<const char*, const char*> refused[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
      // Refused without waiting for a writer.
      {"pipe", "Invalid argument (os error 22)"},
  };
  for (const auto& [name, reason] : refused) {
    const Outcome<std::string> failed = read_whole_file_or_error(dir.path() / name);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error(), reason) << name;
  }
}

}  // namespace
}  // namespace velk
