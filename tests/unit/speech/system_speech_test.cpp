// The fallback voice: the platform's real speech command, and stand-ins for
// it where the real one cannot be made to fail.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/engines/speech_runtime.h"
#include "server/engines/speech_synthesis.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::read_text_file;
using velk::testing::TempDir;
using velk::testing::write_text_file;

// Writes a shell script that stands in for the speech command. Its mode is set after writing,
// because the file must be executable to be started directly. The body can reach its own folder
// through $0.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir.path() / name;
  write_text_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(SystemSpeech, TheRealCommandSpeaksATextThatLooksLikeAnOption) {
  TempDir dir;
  const fs::path wav = dir.path() / "out.wav";
  // Taken as an option, "--help" would print the usage and write no file.
  auto audio = speak_with_system_command(system_speech_command(), wav, "--help");
  ASSERT_TRUE(audio) << audio.error();
  // A WAV file starts with "RIFF", then four bytes of size, then "WAVE" at offset 8, hence the two
  // separate looks.
  EXPECT_EQ(audio.value().substr(0, 4), "RIFF");
  EXPECT_EQ(audio.value().substr(8, 4), "WAVE");
  // A bare header is far smaller than this, so the file has to contain sound.
  EXPECT_GT(audio.value().size(), 4000u);
}

TEST(SystemSpeech, ArgumentsOfTheCommand) {
  TempDir dir;
  const fs::path wav = dir.path() / "out.wav";
  // The script writes its arguments one per line next to itself and then four bytes to "$4". The
  // output path is the fourth argument on both platforms, after the voice option, the voice and
  // the output option.
  const auto command =
      script(dir, "speak", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nprintf 'RIFF' > \"$4\"\n");
  auto audio = speak_with_system_command(command, wav, "-v 你好");
  ASSERT_TRUE(audio) << audio.error();
  // No minimum size is asked of the command's file.
  EXPECT_EQ(audio.value(), "RIFF");
#if defined(__APPLE__)
  const std::string expected = "-v\nTingting\n-o\n" + wav.string() + "\n--data-format=LEI16@22050\n--\n-v 你好\n";
#else
  // The "--" ends the options, so a text that itself begins with "-v" arrives as one argument and
  // is spoken.
  const std::string expected = "-v\ncmn-latn-pinyin\n-w\n" + wav.string() + "\n--\n-v 你好\n";
#endif
  EXPECT_EQ(read_text_file(dir.path() / "args.txt"), expected);
}

TEST(SystemSpeech, Failures) {
  TempDir dir;
  const fs::path wav = dir.path() / "out.wav";
  fs::create_directories(dir.path() / "a-folder");
  const auto not_executable = script(dir, "not-executable", "exit 0\n");
  fs::permissions(not_executable, fs::perms::owner_read);
  // A missing path and a folder share one message, as neither is a command file. A file that
  // exists but may not be run gives the system's own error instead. The "fails" and "killed"
  // scripts write a file first, so a present file must not hide the bad status. The "silent"
  // script ends well, and the error comes from the absent file.
  struct Case {
    const char* name;
    fs::path command;
    std::string error;
  } cases[] = {
      {"missing", dir.path() / "missing", "缺少 Kokoro 语音运行时与本机 say 语音合成"},
      {"a folder", dir.path() / "a-folder", "缺少 Kokoro 语音运行时与本机 say 语音合成"},
      {"cannot be started", not_executable, "本机语音合成失败：Permission denied (os error 13)"},
      {"non-zero status", script(dir, "fails", "printf 'RIFF....' > \"$4\"\nexit 3\n"), "本机语音合成返回错误"},
      {"killed", script(dir, "killed", "printf 'RIFF....' > \"$4\"\nkill -9 $$\n"), "本机语音合成返回错误"},
      {"status 0 without a file", script(dir, "silent", "exit 0\n"), "No such file or directory (os error 2)"},
  };
  // The cases share one output path, so a file left by one of them could be mistaken for the
  // output of the next.
  for (const auto& c : cases) {
    auto audio = speak_with_system_command(c.command, wav, "你好");
    ASSERT_FALSE(audio) << c.name;
    EXPECT_EQ(audio.error(), c.error) << c.name;
    // A failed command's file goes away with it.
    EXPECT_FALSE(fs::exists(wav)) << c.name;
  }
}

}  // namespace
}  // namespace velk
