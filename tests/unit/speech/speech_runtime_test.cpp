/*
 * Checks where the neural speech runtime is looked for and which speech command the platform
 * provides. Each case builds a fresh folder tree, sets the environment variable to what its setup
 * returns, and asks find_speech_runtime for the folder it picks. The order under test is the
 * configured folder, then speech-output under the base, then speech-output beside the base; a
 * folder without the tool is passed over. The variable belongs to the whole process, so a scoped
 * object sets it for one case and clears it before the next.
 */
#include "server/engines/speech_runtime.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;
using velk::testing::write_text_file;

// base = <tmp>/app/resources, so that its parent <tmp>/app is ours too.
struct Layout {
  // tmp has to stay the first member: base and configured are initialised from its path, in the
  // order of declaration.
  TempDir tmp;
  fs::path base = tmp.path() / "app" / "resources";
  fs::path configured = tmp.path() / "configured";
  // Only base is created. The configured folder is left to the cases, since some need it absent.
  Layout() { fs::create_directories(base); }
  // Cases call this for folders nobody has created yet, so they count on write_text_file making
  // the parent folders.
  static void put_tool(const fs::path& dir) { write_text_file(dir / "wexmoor-tts", "#!/bin/sh\n"); }
};

// Holds the variable for one scope. No value means unset, which also removes one inherited from
// the shell. The destructor clears the variable and does not bring back an earlier value.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::optional<std::string>& value) {
    if (value)
      ::setenv(kName, value->c_str(), 1);
    else
      ::unsetenv(kName);
  }
  ~ScopedEnv() { ::unsetenv(kName); }

 private:
  static constexpr const char* kName = "VELK_SPEECH_RUNTIME";
};

TEST(SpeechRuntime, CandidatesInOrder) {
  enum class Found { configured, base, parent, none };
  struct Case {
    const char* name;
    // Setup does two jobs: it lays out the files and returns the variable's value, because that
    // value often contains the temporary path.
    std::function<std::optional<std::string>(Layout&)> setup;  // returns the variable's value
    Found found;
  } cases[] = {
      {"configured folder without the tool: the next candidates",
       [](Layout& l) {
         fs::create_directories(l.configured);
         Layout::put_tool(l.base / "speech-output");
         Layout::put_tool(l.base.parent_path() / "speech-output");
         return std::optional<std::string>(l.configured.string());
       },
       Found::base},
      {"configured folder with the tool comes first",
       [](Layout& l) {
         Layout::put_tool(l.configured);
         Layout::put_tool(l.base / "speech-output");
         return std::optional<std::string>(l.configured.string());
       },
       Found::configured},
      {"a blank variable is ignored",
       [](Layout& l) {
         Layout::put_tool(l.base / "speech-output");
         return std::optional<std::string>(" \t ");
       },
       Found::base},
      {"the variable is used untrimmed",
       [](Layout& l) {
         Layout::put_tool(l.configured);
         // The tool lies in the configured folder, but the value has a space at its end and so
         // names another path. Trimming it would find the tool and break the expected none.
         return std::optional<std::string>(l.configured.string() + " ");
       },
       Found::none},
      {"the parent's folder",
       [](Layout& l) {
         Layout::put_tool(l.base.parent_path() / "speech-output");
         return std::optional<std::string>();
       },
       Found::parent},
      {"a folder named like the tool does not count",
       [](Layout& l) {
         // The name exists under base but as a folder, so a bare existence test would stop here
         // and miss the real tool beside base.
         fs::create_directories(l.base / "speech-output" / "wexmoor-tts");
         Layout::put_tool(l.base.parent_path() / "speech-output");
         return std::optional<std::string>();
       },
       Found::parent},
      {"a link to the tool counts, a dangling one does not",
       [](Layout& l) {
         fs::create_directories(l.base / "speech-output");
         // The link in base points to nothing and must be skipped; the one beside base leads to a
         // regular file and must be accepted.
         fs::create_symlink(l.tmp.path() / "nowhere", l.base / "speech-output" / "wexmoor-tts");
         Layout::put_tool(l.tmp.path() / "real");
         fs::create_directories(l.base.parent_path() / "speech-output");
         fs::create_symlink(l.tmp.path() / "real" / "wexmoor-tts",
                            l.base.parent_path() / "speech-output" / "wexmoor-tts");
         return std::optional<std::string>();
       },
       Found::parent},
      {"a tool that is not executable counts",
       [](Layout& l) {
         Layout::put_tool(l.base / "speech-output");
         // Read permission alone is left. The search does not ask whether the tool can be run.
         fs::permissions(l.base / "speech-output" / "wexmoor-tts", fs::perms::owner_read);
         return std::optional<std::string>();
       },
       Found::base},
      {"no candidate", [](Layout&) { return std::optional<std::string>(); }, Found::none},
  };
  for (const auto& c : cases) {
    Layout layout;
    // Setup runs inside this declaration, so files and variable are both in place before the
    // search. The variable is cleared before the layout's folders go away.
    ScopedEnv env(c.setup(layout));
    auto runtime = find_speech_runtime(layout.base);
    switch (c.found) {
      // The continue belongs to the loop, not to the switch. It skips the tool check below, which
      // would read through an empty optional.
      case Found::none: EXPECT_FALSE(runtime.has_value()) << c.name << ": " << runtime->dir; continue;
      case Found::configured:
        ASSERT_TRUE(runtime.has_value()) << c.name;
        EXPECT_EQ(runtime->dir, layout.configured) << c.name;
        break;
      case Found::base:
        ASSERT_TRUE(runtime.has_value()) << c.name;
        EXPECT_EQ(runtime->dir, layout.base / "speech-output") << c.name;
        break;
      case Found::parent:
        ASSERT_TRUE(runtime.has_value()) << c.name;
        EXPECT_EQ(runtime->dir, layout.base.parent_path() / "speech-output") << c.name;
        break;
    }
    // The tool must be given as a path inside the folder that was picked, whichever candidate that
    // was.
    EXPECT_EQ(runtime->tool, runtime->dir / "wexmoor-tts") << c.name;
  }
}

TEST(SpeechRuntime, ThePlatformSpeechCommand) {
#if defined(__APPLE__)
  EXPECT_EQ(system_speech_command(), "/usr/bin/say");
#else
  EXPECT_EQ(system_speech_command(), "/usr/bin/espeak-ng");
#endif
  // espeak-ng is one of the project's run-time packages.
  EXPECT_TRUE(system_speech_available());
}

}  // namespace
}  // namespace velk
