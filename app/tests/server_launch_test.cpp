// What the shell starts as its server, from what the bundle holds; where the
// user's data goes; and which page messages reach the speech controller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/core/page_policy.h"
#include "app/core/server_launch.h"
#include "app/core/speech_bridge.h"
#include "tests/support/velk_server.h"

namespace velk::app {
namespace {

using velk::testing::TempDir;
using velk::testing::write_text_file;

// Checks three decisions the shell takes: which program to launch as its server, where user data
// lives, and which page messages, addresses and responses it accepts. The launch tests build a
// throwaway bundle folder file by file and ask again after a change, so each result follows from
// what is on disk at that moment. Nothing is launched; only the returned spec is compared. The
// bridge and page policy tests are tables of input and expected answer, with the input printed on
// failure to name the row. The data folder test changes the process environment and puts it back
// at its end.
void make_program(const std::filesystem::path& path, bool executable = true) {
  write_text_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// Turns the list of additions into a map so that a comparison does not depend on their order. A
// name listed twice would collapse into one entry and go unnoticed here.
std::map<std::string, std::string> env_of(const ProcessSpec& spec) {
  return {spec.env_additions.begin(), spec.env_additions.end()};
}

// These paths need not exist: the tests only check that they arrive unchanged in the server's
// environment.
const AppFolders kFolders{"/data/Velk/Workshops", "/data/Velk/Output", "/data/Velk/Models"};

TEST(ServerLaunch, BundledServerRunsWithoutArgumentsInTheAppFolder) {
  TempDir bundle;
  make_program(bundle.path() / "runtime" / "velk-server");
  // The executable bit on runtime/velk-server is what selects it; the fallback test below makes
  // the same file without that bit and gets a different answer.
  std::optional<ProcessSpec> spec = server_launch_spec(bundle.path(), kFolders);
  // Fatal on purpose: the lines below dereference the spec.
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->program, bundle.path() / "runtime" / "velk-server");
  EXPECT_TRUE(spec->args.empty());
  EXPECT_EQ(spec->working_dir, bundle.path() / "app");
  // The whole map is compared, so an extra variable fails the test just as a missing one does.
  // That is how the absence of the speech and PDF variables is checked.
  const std::map<std::string, std::string> expected = {{"VELK_PORT", "13456"},
                                                       {"VELK_DATA_DIR", "/data/Velk/Workshops"},
                                                       {"VELK_OUTPUT_DIR", "/data/Velk/Output"},
                                                       {"VELK_MODELS_DIR", "/data/Velk/Models"}};
  EXPECT_EQ(env_of(*spec), expected) << "no speech runtime or PDF tool in this bundle";
}

TEST(ServerLaunch, SpeechRuntimeAndPdfToolArePassedOnWhenPresent) {
  TempDir bundle;
  make_program(bundle.path() / "runtime" / "velk-server");
  // An empty folder is enough for the speech runtime to be announced.
  std::filesystem::create_directories(bundle.path() / "speech-output");
  // Existence is enough, whatever kind of file it is.
  write_text_file(bundle.path() / "runtime" / "velk-pdf", "");
  std::map<std::string, std::string> env = env_of(*server_launch_spec(bundle.path(), kFolders));
  // Indexing a missing name yields an empty string, so a variable that was not passed on shows up
  // as a failed comparison and not as an exception.
  EXPECT_EQ(env["VELK_SPEECH_RUNTIME"], (bundle.path() / "speech-output").string());
  EXPECT_EQ(env["VELK_PDF_BIN"], (bundle.path() / "runtime" / "velk-pdf").string());
}

TEST(ServerLaunch, WithoutTheServerTheBundledNodeRunsTheFallbackScript) {
  TempDir bundle;
  // A server file without the executable bit counts as absent, which opens the way to the Node
  // fallback.
  make_program(bundle.path() / "runtime" / "velk-server", /*executable=*/false);
  make_program(bundle.path() / "runtime" / "node");
  EXPECT_FALSE(server_launch_spec(bundle.path(), kFolders)) << "a node runtime without the script is no server";
  // Only the script was missing: with this empty file in place, the same call that just returned
  // nothing now returns a spec.
  write_text_file(bundle.path() / "app" / "server" / "index.mjs", "");
  std::optional<ProcessSpec> spec = server_launch_spec(bundle.path(), kFolders);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->program, bundle.path() / "runtime" / "node");
  // The script is named by its path from the bundle root, not relative to the working directory,
  // although that directory is the app folder that contains it.
  EXPECT_EQ(spec->args, std::vector<std::string>{(bundle.path() / "app" / "server" / "index.mjs").string()});
  EXPECT_EQ(spec->working_dir, bundle.path() / "app");
  EXPECT_EQ(env_of(*spec).at("VELK_PORT"), "13456");
}

TEST(ServerLaunch, NodeFallbackListAfterTheBundledOne) {
  TempDir bundle;
  // The bundle is still empty, so the answer depends on the machine running the test. The branches
  // below repeat the expected search order: /usr/local/bin first, then /usr/bin, then nothing.
  std::optional<std::filesystem::path> node = resolve_node_binary(bundle.path());
  // This machine's node is /usr/bin/node; /usr/local/bin/node would come first.
  std::error_code ec;
  if (std::filesystem::exists("/usr/local/bin/node", ec)) {
    EXPECT_EQ(node, std::filesystem::path("/usr/local/bin/node"));
  } else if (std::filesystem::exists("/usr/bin/node", ec)) {
    EXPECT_EQ(node, std::filesystem::path("/usr/bin/node"));
  } else {
    EXPECT_FALSE(node);
  }
  make_program(bundle.path() / "runtime" / "node", /*executable=*/false);
  // This also holds when no node is found at all, because an empty optional differs from every
  // path.
  EXPECT_NE(resolve_node_binary(bundle.path()), bundle.path() / "runtime" / "node")
      << "a node that cannot be executed is skipped";
}

TEST(AppFolders, UnderXdgDataHomeElseTheDefault) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // The values are copied before setenv runs, since changing the environment may invalidate what
  // getenv returned. From here on the two pointers serve only as flags for whether the variable
  // was set.
  std::string data = saved_data ? saved_data : "", home = saved_home ? saved_home : "";
  ::setenv("XDG_DATA_HOME", "/srv/share", 1);
  ::setenv("HOME", "/home/team", 1);
  EXPECT_EQ(app_support_dir(), std::filesystem::path("/srv/share/Velk"));
  ::setenv("XDG_DATA_HOME", "relative/share", 1);  // not absolute: ignored, as the XDG rules say
  // With the relative value ignored, the path is built from HOME: /home/team plus
  // .local/share/Velk.
  EXPECT_EQ(app_support_dir(), std::filesystem::path("/home/team/.local/share/Velk"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_support_dir(), std::filesystem::path("/home/team/.local/share/Velk"));
  // The three folders depend only on the root passed in, not on the environment changed above.
  AppFolders folders = app_folders("/x/Velk");
  EXPECT_EQ(folders.workshops, std::filesystem::path("/x/Velk/Workshops"));
  EXPECT_EQ(folders.output, std::filesystem::path("/x/Velk/Output"));
  EXPECT_EQ(folders.models, std::filesystem::path("/x/Velk/Models"));
  // A variable that was unset is removed again and not left as an empty string. The checks above
  // are non-fatal, so a failed one still reaches these two lines and later tests see the original
  // environment.
  saved_data ? ::setenv("XDG_DATA_HOME", data.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  saved_home ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

TEST(SpeechBridge, MessagesFromThePage) {
  using Action = SpeechBridgeMessage::Action;
  struct BridgeCase {
    const char* body;
    // No value means the message must be rejected; the muted column is then not looked at.
    std::optional<Action> action;
    bool muted;
  };
  // The flag counts only for setMuted: stop with muted true still yields false. A value that is
  // not a boolean, such as "yes", reads as false too. Action names are case-sensitive, and broken
  // JSON gives no message instead of an exception.
  const BridgeCase cases[] = {
      {R"({"action":"start"})", Action::start, false},
      {R"({"action":"stop","muted":true})", Action::stop, false},
      {R"({"action":"setMuted","muted":true})", Action::set_muted, true},
      {R"({"action":"setMuted","muted":false})", Action::set_muted, false},
      {R"({"action":"setMuted"})", Action::set_muted, false},  // no key unmutes
      {R"({"action":"setMuted","muted":"yes"})", Action::set_muted, false},
      {R"({"action":"Start"})", std::nullopt, false},
      {R"({"action":1})", std::nullopt, false},
      {R"({"muted":true})", std::nullopt, false},
      {R"(["start"])", std::nullopt, false},
      {R"("start")", std::nullopt, false},
      {"{", std::nullopt, false},
  };
  for (const BridgeCase& c : cases) {
    std::optional<SpeechBridgeMessage> message = parse_speech_bridge_message(c.body);
    // Fatal, because the comparisons below dereference both optionals.
    ASSERT_EQ(message.has_value(), c.action.has_value()) << c.body;
    if (!message) continue;
    EXPECT_EQ(message->action, *c.action) << c.body;
    EXPECT_EQ(message->muted, c.muted) << c.body;
  }
}

TEST(SpeechBridge, EventScriptCallsThePageFunctionOnlyWhenDefined) {
  // The keys come out sorted, so text precedes type although the object was built the other way
  // round. Quotes are escaped as JSON, while the Chinese text and the closing script tag pass
  // through as they are. The leading test of the function makes the call do nothing on a page that
  // does not define it.
  EXPECT_EQ(
      speech_event_script(Json{{"type", "final"}, {"text", "他说\"好\"</script>"}}),
      R"(window.__velkNativeSpeechEvent && window.__velkNativeSpeechEvent({"text":"他说\"好\"</script>","type":"final"});)");
}

}  // namespace
}  // namespace velk::app

namespace velk::app {
namespace {

TEST(PagePolicy, OnlyTheLocalPageMayUseCameraAndMicrophone) {
  struct HostCase {
    const char* url;
    bool allowed;
  };
  // The host must match as a whole, in any letter case, with any port and under http or https. The
  // refused rows put the local address where it is not the host: as the start of a longer name,
  // before an @, or inside a query. The IPv6 loopback address is refused as well.
  const HostCase cases[] = {
      {"http://127.0.0.1:13456/", true},
      {"http://localhost:13456/#/step/3", true},
      {"http://LOCALHOST/", true},
      {"https://127.0.0.1/", true},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com:13456/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://evil.example/?next=http://127.0.0.1/", false},
      {"http://192.168.1.20:13456/", false},
      {"http://[::1]:13456/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const HostCase& c : cases) EXPECT_EQ(media_capture_allowed(c.url), c.allowed) << c.url;
}

TEST(PagePolicy, WhichAnswersAreSaved) {
  struct ResponseCase {
    bool shown;
    std::optional<const char*> mime;
    const char* url;
    bool download;
  };
  // One reason is enough to save a response: shown is false, the type is PDF, or the address
  // starts with blob:. The last two ignore letter case. A missing type alone is no reason, as the
  // last row shows.
  const ResponseCase cases[] = {
      {true, "text/html", "http://127.0.0.1:13456/", false},
      {true, "application/pdf", "http://127.0.0.1:13456/api/export", true},
      {true, "Application/PDF", "http://127.0.0.1:13456/x", true},
      {true, "image/png", "blob:http://127.0.0.1:13456/5f2c", true},
      {true, "image/png", "BLOB:http://127.0.0.1:13456/5f2c", true},
      {false, "application/zip", "http://127.0.0.1:13456/a.zip", true},
      {true, std::nullopt, "http://127.0.0.1:13456/", false},
  };
  for (const ResponseCase& c : cases) {
    // Filled only when the row has a type, so a missing one reaches the function as an empty
    // optional and never as a view built from a null pointer.
    std::optional<std::string_view> mime;
    if (c.mime) mime = *c.mime;
    EXPECT_EQ(response_is_download(c.shown, mime, c.url), c.download) << c.url;
  }
}

}  // namespace
}  // namespace velk::app
