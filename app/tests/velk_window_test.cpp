// The whole program on a virtual display: the loading page, the page of the
// server once it answers, the page's dialogs, a PDF download, and the server
// stopped when the window closes or Velk is told to terminate. The
// screenshots land in the build folder (screenshots/) for a person to look at.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/tests/desktop_session.h"
#include "app/tests/sound_server.h"
#include "server/base/percent.h"
#include "server/base/percent_encode.h"
#include "server/base/process.h"
#include "tests/support/http_client.h"
#include "tests/support/velk_server.h"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::capture_screen;
using testing::Screenshot;
using testing::wait_until;
using velk::testing::http_get;
using velk::testing::read_text_file;
using velk::testing::TempDir;
using velk::testing::write_text_file;

constexpr const char* kWindowTitle = "Velk 七步工作坊 · 星槎大学澜岫学院";
constexpr std::uint16_t kPort = 13456;
constexpr std::uint32_t kLoadingBackground = 0xf7f6f3;
constexpr std::uint32_t kLoadingText = 0x1b1b1b;
constexpr std::uint32_t kFixtureBackground = 0x2050a0;
constexpr std::uint32_t kDialogBackground = 0xf6f5f4;  // GTK's default theme
const std::string kPortTaken =
    "端口 13456 已被其他程序占用，本地工作坊服务无法启动。请关闭占用端口 13456 的程序后再打开 Velk。";
constexpr std::uint32_t kPageTeal = 0x1d6a73;  // the workshop page's current step tab
const std::filesystem::path kScreenshots = VELK_APP_SCREENSHOTS;

void copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::map<std::string, std::string> read_settings(const std::filesystem::path& path) {
  std::map<std::string, std::string> settings;
  std::istringstream in(read_text_file(path));
  for (std::string line; std::getline(in, line);) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] += line.substr(eq + 1);
  }
  return settings;
}

// One run of Velk from a bundle in a fresh folder (a name with a blank, so
// the bundle is shown to work wherever it is copied), with its own home and
// no session bus unless the test gives one. What Velk writes to its standard
// error is kept in a file per start.
class VelkRun {
 public:
  explicit VelkRun(bool real_server, const std::filesystem::path& page = VELK_APP_FIXTURE_PAGE) {
    bundle_ = root_.path() / "Velk copy";
    if (real_server) {
      std::filesystem::copy(VELK_BUNDLE_DIR, bundle_, std::filesystem::copy_options::recursive);
    } else {
      copy_executable(std::filesystem::path(VELK_BUNDLE_DIR) / "Velk", bundle_ / "Velk");
      copy_executable(VELK_FAKE_SERVER, bundle_ / "runtime" / "velk-server");
      write_text_file(bundle_ / "runtime" / "velk-pdf", "");
      write_text_file(bundle_ / "app" / "dist" / "index.html", read_text_file(page));
    }
    std::filesystem::create_directories(control());
    std::filesystem::create_directories(home());
    env_ = {{"HOME", home().string()},
            {"XDG_DATA_HOME", (root_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
            {"XDG_CACHE_HOME", (root_.path() / "cache").string()},
            {"VELK_TEST_CONTROL", control().string()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            // No session bus: each start is on its own.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_.path() / "no-session-bus").string()},
            // No sound server: the microphone is missing.
            {"PULSE_SERVER", "unix:" + (root_.path() / "no-sound-server").string()}};
  }
  ~VelkRun() {
    // After a failed test: Velk's own quit stops its server; only a Velk
    // that does not quit is killed.
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      if (statuses_[i]) continue;
      ::kill(pids_[i], SIGTERM);
      if (!testing::wait_for_exit(pids_[i], 60s)) {
        ::kill(pids_[i], SIGKILL);
        testing::wait_for_exit(pids_[i], 30s);
      }
    }
  }

  void set_env(const std::string& name, const std::string& value) {
    for (auto& [key, old] : env_) {
      if (key == name) old = value;
    }
    if (std::none_of(env_.begin(), env_.end(), [&](const auto& entry) { return entry.first == name; })) {
      env_.emplace_back(name, value);
    }
  }

  // The first start; `start_again` starts one more Velk of the same user.
  void start() { ASSERT_EQ(start_again(), 0u); }
  std::size_t start_again() {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec \"$0\" 2>\"$1\"", (bundle_ / "Velk").string(), errors_file(pids_.size()).string()};
    spec.env_additions = env_;
    Outcome<pid_t> started = spawn_detached(spec);
    EXPECT_TRUE(started) << started.error();
    pids_.push_back(started ? started.value() : -1);
    statuses_.emplace_back();
    return pids_.size() - 1;
  }
  std::optional<int> wait_exit(std::size_t which = 0, std::chrono::seconds limit = 120s) {
    statuses_[which] = testing::wait_for_exit(pids_[which], limit);
    return statuses_[which];
  }
  // Standard error of a start, so far.
  std::string errors(std::size_t which = 0) const {
    return file_exists(errors_file(which)) ? read_text_file(errors_file(which)) : "";
  }
  // Waits until that start has written `text` to its standard error.
  bool wait_error(const std::string& text, std::size_t which = 0) const {
    return wait_until([&] { return errors(which).find(text) != std::string::npos; }, 60s);
  }

  pid_t pid(std::size_t which = 0) const { return pids_[which]; }
  const std::filesystem::path& bundle() const { return bundle_; }
  std::filesystem::path root() const { return root_.path(); }
  std::filesystem::path control() const { return root_.path() / "control"; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path support() const { return root_.path() / "data" / "Velk"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  std::string recorded() const {
    return file_exists(control() / "requests.log") ? read_text_file(control() / "requests.log") : "";
  }
  // Waits until the page has reported `line` (`times` times).
  bool wait_recorded(const std::string& line, int times = 1) const {
    return wait_until(
        [&] {
          std::istringstream lines(recorded());
          int seen = 0;
          for (std::string each; std::getline(lines, each);) seen += each == line;
          return seen >= times;
        },
        120s);
  }
  // How often the (fake) server was started.
  int server_launches() const {
    if (!file_exists(control() / "launches.log")) return 0;
    std::string log = read_text_file(control() / "launches.log");
    return int(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  std::filesystem::path errors_file(std::size_t which) const {
    return root_.path() / ("stderr-" + std::to_string(which) + ".txt");
  }

  TempDir root_;
  std::filesystem::path bundle_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<pid_t> pids_;
  std::vector<std::optional<int>> statuses_;
};

bool port_answers() { return http_get(kPort, "/api/workshops").status != 0; }

class VelkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port_answers()) << "port 13456 is taken by another program; Velk's server needs it";
  }
};

TEST_F(VelkWindow, LoadingPageDialogsDownloadAndTerminateWithAFakeServer) {
  VelkRun velk(/*real_server=*/false);
  std::filesystem::create_directories(velk.downloads());
  write_text_file(velk.downloads() / "报告.pdf", "an earlier export");
  velk.start();

  // The server as started: no arguments, the app folder, the folder settings.
  ASSERT_TRUE(wait_until([&] { return file_exists(velk.control() / "launch.txt"); }, 60s));
  std::map<std::string, std::string> launch = read_settings(velk.control() / "launch.txt");
  EXPECT_EQ(launch["cwd"], (velk.bundle() / "app").string());
  EXPECT_EQ(launch.count("arg"), 0u);
  EXPECT_EQ(launch["VELK_PORT"], "13456");
  EXPECT_EQ(launch["VELK_DATA_DIR"], (velk.support() / "Workshops").string());
  EXPECT_EQ(launch["VELK_OUTPUT_DIR"], (velk.support() / "Output").string());
  EXPECT_EQ(launch["VELK_MODELS_DIR"], (velk.support() / "Models").string());
  EXPECT_EQ(launch["VELK_PDF_BIN"], (velk.bundle() / "runtime" / "velk-pdf").string());
  EXPECT_EQ(launch.count("VELK_SPEECH_RUNTIME"), 0u) << "the bundle has no speech-output/";
  for (const char* folder : {"Workshops", "Output", "Models"}) EXPECT_TRUE(file_exists(velk.support() / folder));
  pid_t server = std::stoi(launch["pid"]);

  // The loading page stays while the server answers 503.
  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);
  Screenshot loading;
  ASSERT_TRUE(wait_until(
      [&] {
        loading = capture_screen(kScreenshots / "loading-page.png");
        return loading.width > 0 && loading.pixel(640, 300) == kLoadingBackground &&
               loading.count(440, 300, 840, 560, kLoadingText) > 50;
      },
      60s))
      << "no loading page on screen; see " << kScreenshots / "loading-page.png";
  // 1280 wide: the page's background ends at the window's edge.
  EXPECT_EQ(loading.pixel(1279, 300), kLoadingBackground);
  EXPECT_NE(loading.pixel(1281, 300), kLoadingBackground);

  std::ofstream(velk.control() / "go") << "\n";
  ASSERT_TRUE(velk.wait_recorded("loaded=1"));

  std::optional<unsigned long> confirm = testing::wait_for_window("Velk 确认", 60s);
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(testing::capture_drawn_window(*confirm, kDialogBackground, kScreenshots / "confirm-dialog.png", 60s));
  testing::press_key(*confirm, "Return");  // the first button, "确定"
  ASSERT_TRUE(velk.wait_recorded("confirmed=true"));

  std::optional<unsigned long> prompt = testing::wait_for_window("新的名称", 60s);
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(testing::capture_drawn_window(*prompt, kDialogBackground, kScreenshots / "prompt-dialog.png", 60s));
  testing::press_key(*prompt, "Escape");
  ASSERT_TRUE(velk.wait_recorded("prompt=%3Cnull%3E")) << "a cancelled prompt gives null, not the default text";

  ASSERT_TRUE(wait_until([&] { return velk.recorded().find("speech=") != std::string::npos; }, 120s));
  std::string speech = velk.recorded().substr(velk.recorded().find("speech=") + 7);
  EXPECT_EQ(percent_decode(speech.substr(0, speech.find('\n'))),
            "error:未检测到可用的麦克风输入设备，请检查系统音频输入设置。|stopped");

  ASSERT_TRUE(velk.wait_recorded("popup_window=none"));

  // Ctrl+Z and Ctrl+Shift+Z from the edit menu reach the page's field.
  ASSERT_TRUE(velk.wait_recorded("field_ready=1"));
  testing::type_text(*window, "ab");
  ASSERT_TRUE(velk.wait_recorded("field=ab"));
  testing::press_key(*window, "ctrl+z");
  ASSERT_TRUE(velk.wait_recorded("field="));
  testing::press_key(*window, "ctrl+shift+z");
  ASSERT_TRUE(velk.wait_recorded("field=ab", 2));

  // A file the page built, saved under its own name.
  ASSERT_TRUE(wait_until([&] { return file_exists(velk.downloads() / "会议记录.txt"); }, 60s));
  EXPECT_EQ(read_text_file(velk.downloads() / "会议记录.txt"), "第 1 轮记录\n");
  EXPECT_TRUE(velk.wait_recorded("download=own-true")) << "the page was not told that its file was saved";
  std::optional<unsigned long> saved = testing::wait_for_window("PDF 导出完成", 60s);
  ASSERT_TRUE(saved);
  testing::press_key(*saved, "Escape");

  // The PDF lands beside the earlier export under the next free name.
  std::ofstream(velk.control() / "pdf") << "\n";
  ASSERT_TRUE(wait_until([&] { return file_exists(velk.downloads() / "报告 (1).pdf"); }, 60s));
  EXPECT_EQ(read_text_file(velk.downloads() / "报告.pdf"), "an earlier export");
  EXPECT_EQ(read_text_file(velk.downloads() / "报告 (1).pdf").substr(0, 8), "%PDF-1.4");
  std::optional<unsigned long> saved_pdf = testing::wait_for_window("PDF 导出完成", 60s, *saved);
  ASSERT_TRUE(saved_pdf);
  EXPECT_TRUE(testing::capture_drawn_window(*saved_pdf, kDialogBackground, kScreenshots / "saved-dialog.png", 60s));
  EXPECT_EQ(capture_screen(kScreenshots / "fixture-page.png").pixel(640, 400), kFixtureBackground)
      << "the page under the dialog is still the page, not a PDF viewer";
  EXPECT_EQ(velk.recorded().find("popup=1"), std::string::npos) << "a new window was opened";

  // A desktop logout: Velk quits and stops its server with SIGTERM first.
  ::kill(velk.pid(), SIGTERM);
  EXPECT_EQ(velk.wait_exit(), 0);
  EXPECT_EQ(read_text_file(velk.control() / "terminated"), std::to_string(SIGTERM) + "\n");
  EXPECT_FALSE(testing::process_alive(server));
}

// The server's own id among Velk's children, found by its program's path.
std::optional<pid_t> child_running(pid_t parent, const std::filesystem::path& program) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  for (pid_t child; children >> child;) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == program) return child;
  }
  return std::nullopt;
}

TEST_F(VelkWindow, WorkshopPageFromTheRealServerAndClosingTheWindowStopsIt) {
  VelkRun velk(/*real_server=*/true);
  velk.start();
  ASSERT_TRUE(wait_until([] { return http_get(kPort, "/api/workshops").status == 200; }, 60s));
  std::optional<pid_t> server = child_running(velk.pid(), velk.bundle() / "runtime" / "velk-server");
  ASSERT_TRUE(server) << "the copied bundle runs its own server";

  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);
  // The bundle holds the built page: the server serves it, and the workshop
  // page itself is drawn (its step tabs, the current one in the page's
  // teal), not the plain "Not Found" answer of a bundle without it.
  EXPECT_EQ(http_get(kPort, "/").status, 200) << "the bundle has no built page in app/dist/";
  Screenshot page;
  EXPECT_TRUE(wait_until(
      [&] {
        page = capture_screen(kScreenshots / "workshop-page.png");
        return page.width > 0 && page.count(0, 30, 1280, 90, 0xffffff) > 20000 &&
               page.count(0, 90, 640, 150, kPageTeal) > 1000;
      },
      60s))
      << "no workshop page drawn; see " << kScreenshots / "workshop-page.png";

  testing::request_close(*window);
  EXPECT_EQ(velk.wait_exit(), 0);
  EXPECT_FALSE(testing::process_alive(*server));
  EXPECT_FALSE(port_answers());
}

TEST_F(VelkWindow, AServerThatCannotBeStartedIsReported) {
  VelkRun velk(/*real_server=*/false);
  // Executable, but no program the system can start.
  write_text_file(velk.bundle() / "runtime" / "velk-server", "not a program\n");
  std::filesystem::permissions(velk.bundle() / "runtime" / "velk-server", std::filesystem::perms::owner_all);
  velk.start();
  std::optional<unsigned long> alert = testing::wait_for_window("Velk 启动提示", 60s);
  ASSERT_TRUE(alert);
  EXPECT_TRUE(testing::capture_drawn_window(*alert, kDialogBackground, kScreenshots / "launch-failed-alert.png", 60s));
  ::kill(velk.pid(), SIGTERM);
  EXPECT_EQ(velk.wait_exit(), 0);
}

TEST_F(VelkWindow, InterruptQuitsAndStopsAServerThatNeverBecameReady) {
  VelkRun velk(/*real_server=*/false);
  velk.start();
  ASSERT_TRUE(wait_until([&] { return file_exists(velk.control() / "launch.txt"); }, 60s));
  pid_t server = std::stoi(read_settings(velk.control() / "launch.txt")["pid"]);
  ASSERT_TRUE(testing::wait_for_window(kWindowTitle, 60s));
  // 41 probes answered 503, then the time-out alert; the server keeps running.
  std::optional<unsigned long> alert = testing::wait_for_window("Velk 启动提示", 120s);
  ASSERT_TRUE(alert);
  EXPECT_TRUE(testing::capture_drawn_window(*alert, kDialogBackground, kScreenshots / "timeout-alert.png", 60s));
  EXPECT_TRUE(testing::process_alive(server));
  ::kill(velk.pid(), SIGINT);
  EXPECT_EQ(velk.wait_exit(), 0);
  EXPECT_EQ(read_text_file(velk.control() / "terminated"), std::to_string(SIGTERM) + "\n");
  EXPECT_FALSE(testing::process_alive(server));
}

// The text as the page's encodeURIComponent writes it into a query.
std::string percent_encode_all(std::string_view text) {
  return percent_encode(text, [](unsigned char byte) { return std::isalnum(byte) != 0; });
}

// Where the 编辑 menu and its items are on the screen (the window at the
// screen's corner, GTK's default theme).
struct Point {
  int x, y;
};
constexpr Point kEditMenu{70, 14};
const std::map<std::string, Point> kEditItems = {
    {"撤销", {76, 47}},  {"重做", {76, 79}},  {"剪切", {76, 123}},
    {"拷贝", {76, 153}}, {"粘贴", {76, 183}}, {"全选", {76, 213}},
};

// Opens the menu with the mouse, waits until it is shown, clicks the item
// and waits until the menu has gone again.
void choose_from_edit_menu(const std::string& item, const std::string& png = {}) {
  ASSERT_FALSE(testing::shown_popup()) << "a menu is open already";
  testing::click_at(kEditMenu.x, kEditMenu.y);
  std::optional<unsigned long> menu;
  ASSERT_TRUE(wait_until([&] { return (menu = testing::shown_popup()).has_value(); }, 60s))
      << "the 编辑 menu did not open";
  if (!png.empty()) {
    // Once its item texts are drawn.
    wait_until(
        [&] {
          Screenshot shot = capture_screen(kScreenshots / png, *menu);
          int dark = 0;
          for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) dark += (shot.pixel(x, y) & 0xff) < 0x60;
          }
          return dark > 100;
        },
        60s);
  }
  testing::click_at(kEditItems.at(item).x, kEditItems.at(item).y);
  ASSERT_TRUE(wait_until([&] { return !testing::shown_popup(); }, 60s)) << "the 编辑 menu did not close";
}

TEST_F(VelkWindow, EditMenuItemsChosenWithTheMouseActOnThePageField) {
  VelkRun velk(/*real_server=*/false, std::filesystem::path(VELK_APP_FIXTURES) / "edit-menu" / "index.html");
  std::ofstream(velk.control() / "go") << "\n";
  velk.start();
  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(velk.wait_recorded("field_ready=1"));

  // The text as the team left it, selected: cut, paste back, select all and
  // type over it, undo that, all from the menu and the keys after it.
  choose_from_edit_menu("剪切", "edit-menu-open.png");
  ASSERT_TRUE(velk.wait_recorded("field=")) << "剪切 from the menu did not reach the page";
  choose_from_edit_menu("粘贴");
  ASSERT_TRUE(velk.wait_recorded("field=" + percent_encode_all("便利贴一"))) << "粘贴 from the menu";
  choose_from_edit_menu("全选");
  capture_screen(kScreenshots / "edit-menu-after.png");
  testing::type_text(*window, "x");
  ASSERT_TRUE(velk.wait_recorded("field=x")) << "after 全选 the typed letter replaces the selection";
  choose_from_edit_menu("撤销");
  ASSERT_TRUE(velk.wait_recorded("field=" + percent_encode_all("便利贴一"), 2)) << "撤销 from the menu";
  // The keyboard still works in the page right after a menu click.
  testing::press_key(*window, "ctrl+a");
  testing::press_key(*window, "ctrl+x");
  ASSERT_TRUE(velk.wait_recorded("field=", 2)) << "Ctrl+X after a menu click";

  testing::request_close(*window);
  EXPECT_EQ(velk.wait_exit(), 0);
}

// A private session bus, so that two starts of Velk meet on it as two starts
// in one desktop session do.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder) : socket_(folder / "bus") {
    std::filesystem::create_directories(folder);
    ProcessSpec spec{
        "dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket_.string()}, {}, {}};
    Outcome<pid_t> started = spawn_detached(spec);
    if (started) pid_ = started.value();
  }
  ~SessionBus() {
    if (pid_ > 0) kill_and_reap(pid_, SIGTERM);
  }
  std::string address() const { return "unix:path=" + socket_.string(); }
  // True once a client can connect.
  bool wait_ready() const {
    return wait_until(
        [&] {
          int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
          bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
          ::close(fd);
          return connected;
        },
        60s);
  }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

TEST_F(VelkWindow, ASecondStartBringsTheRunningWindowForwardAndStartsNoServer) {
  VelkRun velk(/*real_server=*/false, std::filesystem::path(VELK_APP_FIXTURES) / "edit-menu" / "index.html");
  SessionBus bus(velk.root() / "session");
  ASSERT_TRUE(bus.wait_ready()) << "needs dbus-daemon";
  velk.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::ofstream(velk.control() / "go") << "\n";
  velk.start();
  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(velk.wait_recorded("field_ready=1"));

  // Another program's window over Velk's, then Velk started again.
  testing::CoveringWindow cover(0, 0, 1400, 1000);
  ASSERT_TRUE(testing::stacked_above(cover.id(), *window));
  std::size_t second = velk.start_again();
  EXPECT_EQ(velk.wait_exit(second, 60s), 0) << "the second start hands over and ends";
  EXPECT_TRUE(wait_until([&] { return testing::stacked_above(*window, cover.id()); }, 60s))
      << "the running window was not brought forward";
  EXPECT_TRUE(wait_until(
      [] {
        return capture_screen(kScreenshots / "second-start-window-forward.png").pixel(640, 300) == kFixtureBackground;
      },
      60s))
      << "the page is not shown in the window brought forward";
  EXPECT_EQ(velk.server_launches(), 1) << "one window, one server";
  EXPECT_EQ(http_get(kPort, "/api/workshops").status, 200);

  testing::request_close(*window);
  EXPECT_EQ(velk.wait_exit(), 0);
}

TEST_F(VelkWindow, WithoutASessionBusASecondStartLeavesTheFirstServerAlone) {
  VelkRun velk(/*real_server=*/true);
  velk.start();
  ASSERT_TRUE(wait_until([] { return http_get(kPort, "/api/workshops").status == 200; }, 60s));
  std::optional<pid_t> server = child_running(velk.pid(), velk.bundle() / "runtime" / "velk-server");
  ASSERT_TRUE(server);
  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);

  std::size_t second = velk.start_again();
  std::optional<unsigned long> alert = testing::wait_for_window("Velk 启动提示", 60s);
  ASSERT_TRUE(alert) << "the second start does not say that the port is taken";
  EXPECT_TRUE(velk.wait_error(kPortTaken, second)) << velk.errors(second);
  EXPECT_TRUE(testing::capture_dialog(*alert, kScreenshots / "second-start-port-taken.png", 60s));
  ::kill(velk.pid(second), SIGTERM);
  EXPECT_EQ(velk.wait_exit(second), 0);

  EXPECT_TRUE(testing::process_alive(*server)) << "quitting the second start stopped the first one's server";
  EXPECT_EQ(http_get(kPort, "/api/workshops").status, 200);
  testing::request_close(*window);
  EXPECT_EQ(velk.wait_exit(), 0);
  EXPECT_FALSE(port_answers());
}

TEST_F(VelkWindow, AKilledVelkTakesItsServerAlongAndTheNextStartServesItsOwn) {
  // Velk's orphaned server is handed to this test, which can then see it end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  VelkRun velk(/*real_server=*/true);
  velk.start();
  ASSERT_TRUE(wait_until([] { return http_get(kPort, "/api/workshops").status == 200; }, 60s));
  std::optional<pid_t> server = child_running(velk.pid(), velk.bundle() / "runtime" / "velk-server");
  ASSERT_TRUE(server);
  ASSERT_TRUE(testing::wait_for_window(kWindowTitle, 60s));

  ::kill(velk.pid(), SIGKILL);
  EXPECT_EQ(velk.wait_exit(), 128 + SIGKILL);
  std::optional<int> server_end = testing::wait_for_exit(*server, 2s);
  if (!server_end) {
    ::kill(*server, SIGKILL);
    testing::wait_for_exit(*server, 30s);
  }
  ASSERT_TRUE(server_end) << "the server outlived Velk by more than 2 s";
  EXPECT_FALSE(port_answers()) << "the port is free again";

  std::size_t next = velk.start_again();
  ASSERT_TRUE(wait_until([] { return http_get(kPort, "/api/workshops").status == 200; }, 60s));
  EXPECT_TRUE(child_running(velk.pid(next), velk.bundle() / "runtime" / "velk-server"))
      << "the next start shows a server of its own";
  ::kill(velk.pid(next), SIGTERM);
  EXPECT_EQ(velk.wait_exit(next), 0);
  EXPECT_FALSE(port_answers());
}

// A start-up failure is said at once, in the alert and on standard error;
// Ctrl+Q quits while the alert has the focus.
TEST_F(VelkWindow, StartUpFailuresSayWhatHappened) {
  struct FailureCase {
    const char* name;
    std::function<void(VelkRun&)> prepare;
    std::string says;
    int launches;
  };
  int listener = -1;
  const FailureCase cases[] = {
      {"port-taken",
       [&](VelkRun&) {
         // Another program holds the port and never answers.
         listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         int on = 1;
         ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_port = htons(kPort);
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(::listen(listener, 64), 0);
       },
       kPortTaken, 0},
      {"no-server-in-bundle", [](VelkRun& velk) { std::filesystem::remove(velk.bundle() / "runtime" / "velk-server"); },
       "未找到内置 Kern 服务运行时，请重新安装 Velk。", 0},
      {"server-ends-early",
       [](VelkRun& velk) { write_text_file(velk.control() / "fail", "starting\nWorkshops: Permission denied\n\n"); },
       "本地工作坊服务未能启动就已退出（退出状态 3）：Workshops: Permission denied。", 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    VelkRun velk(/*real_server=*/false);
    c.prepare(velk);
    velk.start();
    std::optional<unsigned long> alert = testing::wait_for_window("Velk 启动提示", 60s);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(velk.wait_error("Velk 启动提示：" + c.says + "\n")) << velk.errors();
    EXPECT_TRUE(testing::capture_dialog(*alert, kScreenshots / (std::string("startup-") + c.name + ".png"), 60s));
    EXPECT_EQ(velk.server_launches(), c.launches);
    testing::press_key(*alert, "ctrl+q");
    EXPECT_EQ(velk.wait_exit(0, 60s), 0) << "Ctrl+Q in the alert did not quit";
    if (listener >= 0) ::close(listener), listener = -1;
  }
}

TEST_F(VelkWindow, SpokenInputWithoutARecognitionModelSaysSoAndNeverClaimsToListen) {
  VelkRun velk(/*real_server=*/false, std::filesystem::path(VELK_APP_FIXTURES) / "speech" / "index.html");
  testing::SoundServer sound(velk.root() / "pulse");
  ASSERT_TRUE(sound.wait_ready()) << "needs pulseaudio";
  // A Chinese desktop with a working microphone and no Mandarin model.
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) velk.set_env(name, "zh_CN.UTF-8");
  velk.set_env("PULSE_SERVER", sound.address());
  std::ofstream(velk.control() / "go") << "\n";
  velk.start();
  std::optional<unsigned long> window = testing::wait_for_window(kWindowTitle, 60s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until([&] { return velk.recorded().find("speech=") != std::string::npos; }, 120s));
  std::string speech = velk.recorded().substr(velk.recorded().find("speech=") + 7);
  EXPECT_EQ(percent_decode(speech.substr(0, speech.find('\n'))),
            "error:本机没有可用的语音识别模型，暂时无法使用语音输入。|stopped");
  EXPECT_TRUE(wait_until(
      [] {
        return capture_screen(kScreenshots / "spoken-input-without-model.png").pixel(640, 600) == kFixtureBackground;
      },
      60s));
  testing::request_close(*window);
  EXPECT_EQ(velk.wait_exit(), 0);
}

TEST_F(VelkWindow, ADownloadThatCannotBeSavedSaysWhyInChinese) {
  VelkRun velk(/*real_server=*/false, std::filesystem::path(VELK_APP_FIXTURES) / "download" / "index.html");
  // Where the download folder should be, a file.
  write_text_file(velk.downloads(), "not a folder");
  std::ofstream(velk.control() / "go") << "\n";
  velk.start();
  std::optional<unsigned long> failed = testing::wait_for_window("PDF 下载失败", 60s);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(velk.wait_error("PDF 下载失败：下载目录 " + velk.downloads().string() +
                              " 不存在、不是文件夹或不可写入，文件未能保存。\n"))
      << velk.errors();
  EXPECT_TRUE(testing::capture_dialog(*failed, kScreenshots / "download-failed.png", 60s));
  // The page, which cannot see the save fail, is told so with the same reason.
  const std::string told = "download=own-false&reason=";
  ASSERT_TRUE(wait_until([&] { return velk.recorded().find(told) != std::string::npos; }, 60s))
      << "the page was not told that its file was not saved: " << velk.recorded();
  std::string reason = velk.recorded().substr(velk.recorded().find(told) + told.size());
  EXPECT_EQ(percent_decode(reason.substr(0, reason.find('\n'))),
            "下载目录 " + velk.downloads().string() + " 不存在、不是文件夹或不可写入，文件未能保存。");
  testing::press_key(*failed, "ctrl+q");
  EXPECT_EQ(velk.wait_exit(0, 60s), 0) << "Ctrl+Q in the dialog did not quit";
}

}  // namespace
}  // namespace velk::app
