// POST /api/voice/tts on the real server: a stand-in offline voice in the
// resource root's speech-output/, the platform's real speech command behind
// it, and a temporary folder of its own that must be empty after every request.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/base/base64.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::HttpResponse;
using velk::testing::read_text_file;
using velk::testing::ServerProcess;
using velk::testing::TempDir;
using velk::testing::write_text_file;

// Writes the lowest byte first by shifting right 8 bits per step, so 22050 (0x5622) in four bytes
// becomes 22 56 00 00. With two bytes the upper half of the value is dropped. `bytes` must stay at
// 4 or below, since shifting a 32-bit value by 32 is undefined.
std::string little_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A 16-bit mono 22,050 Hz WAV with `samples` samples of a rising ramp.
std::string small_wav(std::uint32_t samples) {
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) data += little_endian(i * 97, 2);
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the fmt chunk and 8
  // of the data header make 36, plus the samples. For 200 samples the data is 400 bytes, the field
  // says 436 and the whole string is 444 bytes long.
  return "RIFF" + little_endian(36 + static_cast<std::uint32_t>(data.size()), 4) + "WAVEfmt " + little_endian(16, 4) +
         little_endian(1, 2) + little_endian(1, 2) + little_endian(22050, 4) + little_endian(44100, 4) +
         little_endian(2, 2) + little_endian(16, 2) + "data" +
         little_endian(static_cast<std::uint32_t>(data.size()), 4) + data;
}

class TtsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerProcess::Options options;
    // Points the server's temporary files at a folder nothing else writes to, which is what lets
    // speak() demand that it be empty.
    options.env["TMPDIR"] = server_tmp_.path().string();
    // A configured runtime folder without the tool: the resource root's
    // speech-output/ is the next candidate.
    options.env["VELK_SPEECH_RUNTIME"] = configured_runtime_.path().string();
    server_ = std::make_unique<ServerProcess>(options);
  }

  fs::path runtime() const { return server_->root() / "speech-output"; }

  // The stand-in records its arguments, its working directory and its
  // standard input beside itself, then does `then`.
  void install_tool(const std::string& then) const {
    write_text_file(runtime() / "reply.wav", kToolWav);
    // The relative file names work because the tool is started with runtime() as its working
    // directory. `cat` reads until end of input, so the server has to close the pipe before the
    // script goes on. `then` runs last and so decides the exit status.
    write_text_file(runtime() / "wexmoor-tts",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\npwd > cwd.txt\ncat > stdin.txt\n" + then + "\n");
    fs::permissions(runtime() / "wexmoor-tts", fs::perms::owner_all);
  }
  // Splits args.txt on newlines. The script ends each argument with one, so two arguments give
  // exactly two entries; an argument holding a newline would count as two.
  std::vector<std::string> tool_args() const {
    std::vector<std::string> lines;
    std::string text = read_text_file(runtime() / "args.txt");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  HttpResponse speak(const Json& body) const {
    auto reply = server_->json("POST", "/api/voice/tts", body);
    // Checked once the reply is in, for refused and failed requests as well as for successful
    // ones.
    EXPECT_TRUE(fs::is_empty(server_tmp_.path())) << "a temporary file was left for " << body.dump();
    return reply;
  }
  // The WAV bytes of a success reply, checked for its exact form.
  static std::string audio_of(const HttpResponse& reply) {
    // These checks do not stop the test. A missing or badly encoded audioBase64 ends as an empty
    // string, which then also fails the caller's comparison.
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const Json json = reply.json();
    EXPECT_EQ(json.size(), 2u) << reply.body;
    EXPECT_EQ(json.value("mimeType", ""), "audio/wav");
    auto bytes = base64_decode(json.value("audioBase64", ""));
    EXPECT_TRUE(bytes.has_value()) << "not standard base64";
    return bytes.value_or("");
  }
  // The platform's voice answered: a whole WAV, not the stand-in's.
  static void expect_system_voice(const std::string& wav, const std::string& context) {
    ASSERT_GT(wav.size(), 4000u) << context;
    EXPECT_EQ(wav.substr(0, 4), "RIFF") << context;
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << context;
    EXPECT_EQ(wav.substr(4, 4), little_endian(static_cast<std::uint32_t>(wav.size() - 8), 4)) << context;
    EXPECT_NE(wav, kToolWav) << context;
  }

  inline static const std::string kToolWav = small_wav(200);
  TempDir server_tmp_;
  TempDir configured_runtime_;
  // Declared last and therefore destroyed first, before the two folders that the server was told
  // to use.
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TtsRoute, TheOfflineVoiceSpeaksTheCleanedText) {
  install_tool("cp reply.wav \"$1\"");
  // Here （1-1） is kept, while （2-1）, the asterisks, the bullet and the emoji go. Each inner line
  // break turns into ，, so the two after ： give ，，, and the space that followed the bullet
  // remains. The unknown key "other" does no harm.
  auto reply = speak({{"text", "  （1-1）用户画像\n**要点**（2-1）：\n\n• 晨光 ✨  \n"}, {"other", true}});
  EXPECT_EQ(audio_of(reply), kToolWav);
  EXPECT_EQ(read_text_file(runtime() / "stdin.txt"), "（1-1）用户画像，要点：，， 晨光");
  EXPECT_EQ(read_text_file(runtime() / "cwd.txt"), runtime().string() + "\n");
  const auto args = tool_args();
  ASSERT_EQ(args.size(), 2u);
  // The folder's path is escaped so that a dot in it matches only a dot. regex_match has to cover
  // the whole argument, which pins the name to 32 lowercase hex digits.
  const std::regex audio_file(
      std::regex_replace(server_tmp_.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "/velk-tts-[0-9a-f]{32}\\.wav");
  EXPECT_TRUE(std::regex_match(args[0], audio_file)) << args[0];
  EXPECT_EQ(args[1], "0.92");
}

TEST_F(TtsRoute, SpeedReachesTheToolWithTwoDecimals) {
  install_tool("cp reply.wav \"$1\"");
  // Zero, a negative number, a string and null fall back to 0.92. Other numbers are held between
  // 0.75 and 1.35, so 0.5 becomes 0.75 and 1e300 becomes 1.35, and are then printed with two
  // decimals.
  const std::pair<Json, const char*> cases[] = {
      {0, "0.92"},       {-1, "0.92"}, {0.5, "0.75"}, {2, "1.35"},    {"1.1", "0.92"},
      {nullptr, "0.92"}, {1, "1.00"},  {1.3, "1.30"}, {1.25, "1.25"}, {1e300, "1.35"},
  };
  for (const auto& [speed, text] : cases) {
    const std::string label = speed.dump();
    EXPECT_EQ(audio_of(speak({{"text", "你好"}, {"speed", speed}})), kToolWav) << label;
    const auto args = tool_args();
    ASSERT_EQ(args.size(), 2u) << label;
    EXPECT_EQ(args[1], text) << label;
  }
}

TEST_F(TtsRoute, ToolWithoutUsableAudioLeadsToTheSystemVoice) {
  // Neither a zero exit status nor a complete file is enough by itself. The first case exits with
  // 0 but leaves just the 44 header bytes; the second and the last write a whole WAV and then
  // fail.
  const std::pair<const char*, std::string> cases[] = {
      {"exit 0 with a bare header", "head -c 44 reply.wav > \"$1\""},
      {"refuses the request", "cp reply.wav \"$1\"\nexit 2"},
      {"exit 0 without a file", "exit 0"},
      {"killed", "cp reply.wav \"$1\"\nkill -9 $$"},
  };
  for (const auto& [name, then] : cases) {
    install_tool(then);
    expect_system_voice(audio_of(speak({{"text", "你好，欢迎来到工作坊。"}})), name);
    EXPECT_EQ(read_text_file(runtime() / "stdin.txt"), "你好，欢迎来到工作坊。") << name;
  }
  // The script is still in place but has lost its execute bit, so starting it fails instead of
  // running it.
  fs::permissions(runtime() / "wexmoor-tts", fs::perms::owner_read);
  expect_system_voice(audio_of(speak({{"text", "你好"}})), "a tool that cannot be started");
}

TEST_F(TtsRoute, TheRealToolRefusingTheSpeedLeadsToTheSystemVoice) {
  // Finds the built tool from the running test binary: two folders up, then down into tools/tts.
  const fs::path tool =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "tts" / "wexmoor-tts";
  if (!fs::is_regular_file(tool)) GTEST_SKIP() << "wexmoor-tts is not built here";
  fs::create_directories(runtime());
  fs::create_symlink(tool, runtime() / "wexmoor-tts");
  // 1.3 lies inside the range the route passes on unchanged, so the tool itself is handed this
  // speed.
  expect_system_voice(audio_of(speak({{"text", "你好"}, {"speed", 1.3}})), "speed 1.3");
}

TEST_F(TtsRoute, TheSystemVoiceTakesATextBeginningWithADashAsText) {
  // As an option, "--help" would make the command print its usage and write
  // no file at all.
  expect_system_voice(audio_of(speak({{"text", "--help"}})), "--help");
  expect_system_voice(audio_of(speak({{"text", "-v 你好"}})), "-v 你好");
}

TEST_F(TtsRoute, RefusesTextThatCannotBeSpoken) {
  install_tool("cp reply.wav \"$1\"");
  // 400 covers a missing, non-string or blank text, where U+3000 counts as blank, and bodies that
  // are not objects. The last text is not blank, but cleaning leaves nothing of it, and that
  // answers 500.
  const std::pair<Json, unsigned> cases[] = {
      {Json::object(), 400},
      {{{"text", 5}}, 400},
      {{{"text", nullptr}}, 400},
      {{{"text", " \n\u3000\t"}}, 400},
      {Json::array({"你好"}), 400},
      {"你好", 400},
      {{{"text", "（2-1） ** \t ✨ （6-2）"}}, 500},
  };
  for (const auto& [body, status] : cases) {
    auto reply = speak(body);
    EXPECT_EQ(reply.status, status) << body.dump();
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, status == 400 ? "{\"error\":\"缺少朗读文本\"}" : "{\"error\":\"朗读文本为空\"}")
        << body.dump();
  }
  // The script creates args.txt with its first command, so its absence shows that the tool was not
  // started for any of the cases.
  EXPECT_FALSE(fs::exists(runtime() / "args.txt")) << "the tool ran for a text that cannot be spoken";
}

}  // namespace
}  // namespace velk
