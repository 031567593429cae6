// The tool never ends without saying why: no display, a web process that
// dies, a display that goes away mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::run_tool;
using testing::SilentPort;
using testing::StartedTool;
using testing::TempFolder;
using testing::write_file;

constexpr auto kPatience = std::chrono::seconds(20);
const std::string kNoDisplay =
    "Error: No display to render on: set DISPLAY or WAYLAND_DISPLAY (without a desktop session, "
    "run velk-pdf under xvfb-run -a)\n";

TEST(NoDisplay, TheInputIsReadFirstThenTheDisplayIsLookedFor) {
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  const std::string missing = (temp / "missing.html").string();
  auto run = run_tool({"--in", missing, "--out", out.string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: Failed to read HTML file '" + missing + "': No such file or directory\n");

  run = run_tool({"--in", fixture("card.html").string(), "--out", out.string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, kNoDisplay);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out));
}

// Every process below `pid`, children first.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      found.push_back(child);
      for (const pid_t below : descendants(child)) found.push_back(below);
    }
  }
  return found;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The arguments of a run whose page keeps loading (its image never arrives
// from the page's own server), so the run is still going when the test strikes.
std::vector<std::string> stalled_run(const TempFolder& temp, const SilentPort& silent, const fs::path& out) {
  const std::string server = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const fs::path page = temp / "stalled.html";
  write_file(page, "<p>waiting</p><img src=\"" + server + "p.png\">");
  return {"--in", page.string(), "--out", out.string(), "--base-url", server};
}

TEST(RenderCrash, WebProcessThatDiesIsReportedAtOnce) {
  SilentPort silent;
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  StartedTool tool(stalled_run(temp, silent, out));
  // The image is asked for only once the web process has the page.
  ASSERT_TRUE(silent.wait_for_connection(kPatience));
  pid_t web_process = -1;
  for (const pid_t pid : descendants(tool.pid())) {
    // The kernel cuts names to 15 characters.
    if (command_name(pid) == "WebKitWebProces") web_process = pid;
  }
  ASSERT_GT(web_process, 0) << "no web process below the tool";
  ASSERT_EQ(::kill(web_process, SIGKILL), 0);

  const auto run = tool.finish();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: WebView web content process ended: it crashed\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out));
}

constexpr const char* kSandboxOff = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

TEST(RenderCrash, FatalMessageOfTheEngineIsReportedNotTrapped) {
  // With warnings made fatal, the sandbox's failure to reach a session bus
  // that is not there ends the engine the way a failing sandbox does in a
  // bare chroot: by a trap, which used to leave standard error empty.
  // Where the suite runs with the sandbox turned off (a chroot cannot build
  // its mount namespace), the tool gets it back on: its start-up then fails
  // fatally there, which is the case this test stands for.
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  const char* sandbox_off = std::getenv(kSandboxOff);
  const std::optional<std::string> saved = sandbox_off ? std::optional<std::string>(sandbox_off) : std::nullopt;
  ::unsetenv(kSandboxOff);
  StartedTool tool({"--in", fixture("card.html").string(), "--out", out.string()},
                   {{"G_DEBUG", "fatal-warnings"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  if (saved) ::setenv(kSandboxOff, saved->c_str(), 1);
  const auto run = tool.finish();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err.rfind("Error: the web engine stopped on a fatal error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line expected: " << run.err;
  EXPECT_FALSE(fs::exists(out));
}

// A virtual X server of the test's own; it tells its display number once it
// takes connections.
class OwnXServer {
 public:
  OwnXServer() {
    gchar* argv[] = {const_cast<gchar*>(VELK_XVFB),   const_cast<gchar*>("-displayfd"), const_cast<gchar*>("1"),
                     const_cast<gchar*>("-nolisten"), const_cast<gchar*>("tcp"),        nullptr};
    GError* error = nullptr;
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error(message);
    }
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') number_ += c;
    ::close(out);
  }
  ~OwnXServer() { stop(); }
  std::string display() const { return ":" + number_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  GPid pid_ = -1;
  std::string number_;
};

TEST(DisplayLost, DisplayThatGoesAwayMidRunIsReported) {
  OwnXServer x;
  ASSERT_FALSE(x.display() == ":") << "the X server gave no display number";
  SilentPort silent;
  TempFolder temp;
  const fs::path out = temp / "out.pdf";
  StartedTool tool(stalled_run(temp, silent, out), {{"DISPLAY", x.display()}});
  ASSERT_TRUE(silent.wait_for_connection(kPatience));
  x.stop();

  const auto run = tool.finish();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: Lost the connection to the display " + x.display() + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace velk::pdf
