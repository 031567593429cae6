// The exit status of wexmoor-tts against the real sherpa-onnx library. No Kokoro
// model is available to the tests, so every run happens in a folder without a
// usable `model/`: a request that passes every check reaches engine creation,
// which then fails with 3. A refusal with 2 and nothing on standard error (the
// library complains there whenever creation fails) therefore also shows that
// the request was refused before any engine was attempted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tts/tests/tool_run.h"

namespace wexmoor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBadRequest = 2;
constexpr int kEngineNotCreated = 3;
constexpr const char* kSampleText = "你好，Velk workshop 第1步。";

class ToolInScratchFolder : public ::testing::Test {
 protected:
  ToolRun run(const std::vector<std::string>& arguments, const std::string& input) {
    write_file(stdin_file(), input);
    return run_tool(WEXMOOR_TTS_BIN, arguments, folder_.path(), stdin_file());
  }
  fs::path wav() const { return folder_.path() / "out.wav"; }
  fs::path stdin_file() const { return input_.path() / "text"; }

  TempDir folder_;
  TempDir input_;
};

struct SpeedCase {
  const char* speed;
  int status;
};

TEST_F(ToolInScratchFolder, SpeedIsCheckedBeforeTheEngine) {
  const SpeedCase cases[] = {
      {"0.75", kEngineNotCreated},  {"1.25", kEngineNotCreated}, {"1", kEngineNotCreated}, {" 1.0", kEngineNotCreated},
      {"\t0.9", kEngineNotCreated}, {"1.26", kBadRequest},       {"0.7", kBadRequest},     {"0.7499", kBadRequest},
      {"1.0x", kBadRequest},        {"", kBadRequest},           {" ", kBadRequest},       {"x1.0", kBadRequest},
      {"nan", kBadRequest},         {"inf", kBadRequest},        {"-inf", kBadRequest},    {"1.0 ", kBadRequest},
      {"1.0\n", kBadRequest},       {"1e40", kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("speed '") + c.speed + "'");
    const ToolRun result = run({"out.wav", c.speed}, kSampleText);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, "");
    if (c.status == kBadRequest) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(fs::exists(wav()));
  }
}

struct InputCase {
  const char* name;
  std::string text;
  int status;
};

TEST_F(ToolInScratchFolder, TextIsCheckedBeforeTheEngine) {
  std::string nul_at_start(100, 'a');
  nul_at_start[0] = '\0';
  std::string nul_in_middle = std::string(kSampleText) + '\0' + "more";
  std::string nul_at_limit(16384, 'a');
  nul_at_limit.back() = '\0';
  const InputCase cases[] = {
      {"one byte", "a", kEngineNotCreated},
      {"Chinese with English words", kSampleText, kEngineNotCreated},
      {"exactly 16384 bytes", std::string(16384, 'a'), kEngineNotCreated},
      {"16385 bytes", std::string(16385, 'a'), kBadRequest},
      {"far too long", std::string(100000, 'a'), kBadRequest},
      {"empty", "", kBadRequest},
      {"NUL first", nul_at_start, kBadRequest},
      {"NUL in the middle", nul_in_middle, kBadRequest},
      {"NUL as byte 16384", nul_at_limit, kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun result = run({"out.wav", "1.0"}, c.text);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, "");
    if (c.status == kBadRequest) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(fs::exists(wav()));
  }
}

TEST_F(ToolInScratchFolder, UnreadableInputIsRefused) {
  // Reading a folder fails with EISDIR: the stream reports an error.
  const ToolRun result = run_tool(WEXMOOR_TTS_BIN, {"out.wav", "1.0"}, folder_.path(), input_.path());
  EXPECT_EQ(result.exit_status, kBadRequest);
  EXPECT_FALSE(fs::exists(wav()));
}

TEST_F(ToolInScratchFolder, OnlyTwoArgumentsAreAccepted) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"out.wav"}, {"out.wav", "1.0", "extra"}, {"out.wav", "1.0", ""}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    const ToolRun result = run(arguments, kSampleText);
    EXPECT_EQ(result.exit_status, kBadRequest);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(wav()));
  }
}

TEST_F(ToolInScratchFolder, MissingModelMeansNoEngineAndNoWav) {
  const ToolRun result = run({"out.wav", "1.0"}, kSampleText);
  EXPECT_EQ(result.exit_status, kEngineNotCreated);
  EXPECT_EQ(result.out, "");
  // The library was found beside the executable although this folder has no
  // lib/: the complaint about the missing model files is the library's own.
  EXPECT_NE(result.err, "");
  EXPECT_FALSE(fs::exists(wav()));
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(ToolInScratchFolder, UnreadableModelFilesMeanNoEngineAndNoWav) {
  // A broken download: every file in place, none of them a model.
  const fs::path model = folder_.path() / "model";
  fs::create_directory(model);
  for (const char* name : {"model.int8.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt",
                           "date-zh.fst", "number-zh.fst"}) {
    write_file(model / name, "not a model\n");
  }
  const ToolRun result = run({"out.wav", "1.0"}, kSampleText);
  EXPECT_EQ(result.exit_status, kEngineNotCreated);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(wav()));
}

// A copy of the tool whose lib/ is missing or broken, started in a folder that
// does hold a working lib/: the tool must not fall back to the working
// directory, and must end with 3 so the caller uses the system voice.
TEST(ToolWithoutLibrary, EndsAsEngineNotCreated) {
  enum class Lib { missing, empty_file, unrelated_library };
  const std::pair<const char*, Lib> cases[] = {
      {"no lib folder", Lib::missing},
      {"empty library file", Lib::empty_file},
      {"library without the functions", Lib::unrelated_library},
  };
  for (const auto& [name, lib] : cases) {
    SCOPED_TRACE(name);
    TempDir install;
    TempDir work;
    fs::copy_file(WEXMOOR_TTS_BIN, install.path() / "wexmoor-tts");
    const fs::path lib_dir = install.path() / "lib";
    if (lib != Lib::missing) fs::create_directory(lib_dir);
    if (lib == Lib::empty_file) write_file(lib_dir / "libsherpa-onnx-c-api.so", "");
    if (lib == Lib::unrelated_library) {
      fs::copy_file(fs::path(WEXMOOR_TTS_LIB_DIR) / "libonnxruntime.so", lib_dir / "libonnxruntime.so");
      fs::create_symlink("libonnxruntime.so", lib_dir / "libsherpa-onnx-c-api.so");
    }
    fs::create_directory_symlink(WEXMOOR_TTS_LIB_DIR, work.path() / "lib");
    write_file(install.path() / "text", kSampleText);

    const ToolRun result =
        run_tool(install.path() / "wexmoor-tts", {"out.wav", "1.0"}, work.path(), install.path() / "text");
    EXPECT_EQ(result.exit_status, kEngineNotCreated);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(work.path() / "out.wav"));
  }
}

}  // namespace
}  // namespace wexmoor::testing
