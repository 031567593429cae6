// Starting the image and voice engines: the fake engine script of
// tests/fakes is placed under a temporary resource root, started under
// python3 and records how it was started.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "server/base/process.h"
#include "server/engines/sidecar_status.h"
#include "tests/fakes/fake_sidecar_engine.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using fakes::FakeSidecarScript;
using Engine = FakeSidecarScript::Engine;

// Two calls may hand out the same port, because nothing holds on to the first. The tests that need
// a different port would then find the running engine instead.
std::uint16_t other_free_port(std::uint16_t taken) {
  std::uint16_t port = testing::free_port();
  while (port == taken) port = testing::free_port();
  return port;
}

// Each test has its own resource root and its own pair of slots, so an engine held by one test is
// unknown to the next.
class StartSidecar : public ::testing::Test {
 protected:
  // A python3 of our own first on the search path: the engine then sees the
  // command name it was started under (a version manager's python3 would
  // replace it with the real program's path).
  void SetUp() override {
    // A skip leaves before saved_path_ is set, but TearDown still runs; the empty optional tells
    // it to leave PATH alone.
    if (!fs::is_regular_file(kSystemPython)) GTEST_SKIP() << kSystemPython << " is missing";
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink(kSystemPython, root_.path() / "bin/python3");
    const char* path = std::getenv("PATH");
    // The text is copied because setenv may invalidate the pointer from getenv.
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", ((root_.path() / "bin").string() + ":" + *saved_path_).c_str(), 1);
  }
  void TearDown() override {
    // Engines are stopped here, before the fixture's members are destroyed and the temporary root
    // with the running script goes away. An empty slot needs nothing.
    for (SidecarSlot* slot : {&image_slot_, &voice_slot_}) {
      if (auto held = slot->held()) kill_and_reap(held->pid, SIGKILL);
    }
    if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
  }

  // Chooses the start function and its matching slot together, so that an image engine never lands
  // in the voice slot.
  Outcome<Json> start(Engine engine, std::uint16_t port) {
    return engine == Engine::image ? start_image_engine(port, root_.path(), image_slot_)
                                   : start_voice_engine(port, root_.path(), voice_slot_);
  }
  SidecarSlot& slot(Engine engine) { return engine == Engine::image ? image_slot_ : voice_slot_; }

  static constexpr const char* kSystemPython = "/usr/bin/python3";
  testing::TempDir root_;
  std::optional<std::string> saved_path_;
  SidecarSlot image_slot_;
  SidecarSlot voice_slot_;
};

TEST_F(StartSidecar, StartsTheScriptUnderPython3WithTheEngineAddress) {
  for (Engine engine : {Engine::image, Engine::voice}) {
    SCOPED_TRACE(engine == Engine::image ? "image" : "voice");
    FakeSidecarScript script(root_.path(), engine);
    const std::uint16_t port = testing::free_port();
    // The delay makes the start wait and ask again; a single attempt right after the launch would
    // fail.
    script.delay_port(port, std::chrono::milliseconds(900));  // the first polls find nothing

    auto status = start(engine, port);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value().at("ok"), true);
    EXPECT_EQ(status.value().at("port"), port);

    const auto launches = script.launches();
    ASSERT_EQ(launches.size(), 1u);
    const Json& launch = launches[0];
    EXPECT_EQ(launch.at("interpreter"), "python3");
    EXPECT_EQ(launch.at("argv"),
              Json::array({script.script().string(), "--host", "127.0.0.1", "--port", std::to_string(port)}));
    EXPECT_EQ(launch.at("PYTHONUNBUFFERED"), "1");
    // The three standard streams lead nowhere, so the engine neither reads the server's input nor
    // writes into its output.
    EXPECT_EQ(launch.at("streams"), Json::array({"/dev/null", "/dev/null", "/dev/null"}));
    // The working folder is inherited from the starting process and is not the resource root,
    // which is why the script is passed by its path from the root.
    EXPECT_EQ(launch.at("cwd"), fs::current_path().string());
    ASSERT_TRUE(slot(engine).held());
    EXPECT_EQ(slot(engine).held()->port, port);
    // The pid the script reports is the one in the slot, so killing the held pid hits the engine
    // itself and not a shell around it.
    EXPECT_EQ(slot(engine).held()->pid, launch.at("pid").get<pid_t>());
  }
}

// The link's own path is expected as interpreter, not the program behind it: python3 finds its
// virtual environment through the path it was started under.
TEST_F(StartSidecar, ImageEnginePrefersItsOwnVirtualEnvironment) {
  FakeSidecarScript script(root_.path(), Engine::image);
  const fs::path venv_python = root_.path() / "image-engine/.venv/bin/python3";
  fs::create_directories(venv_python.parent_path());
  fs::create_symlink("/usr/bin/python3", venv_python);  // links are followed
  ASSERT_TRUE(start(Engine::image, testing::free_port()).ok());
  ASSERT_EQ(script.launches().size(), 1u);
  EXPECT_EQ(script.launches()[0].at("interpreter"), venv_python.string());

  // The voice engine has no such place: always python3.
  FakeSidecarScript voice(root_.path(), Engine::voice);
  // The environment is really there for the voice engine too, so this shows it is ignored and not
  // just missing.
  fs::create_directories(root_.path() / "voice/.venv/bin");
  fs::create_symlink("/usr/bin/python3", root_.path() / "voice/.venv/bin/python3");
  ASSERT_TRUE(start(Engine::voice, testing::free_port()).ok());
  EXPECT_EQ(voice.launches()[0].at("interpreter"), "python3");
}

TEST_F(StartSidecar, AnsweringEngineIsReturnedAndNothingStarts) {
  FakeSidecarScript script(root_.path(), Engine::image);
  const std::uint16_t port = testing::free_port();
  ASSERT_TRUE(start(Engine::image, port).ok());
  // The empty slot knows nothing of the running process, so the engine can only be found by asking
  // the port. A found engine is not adopted: the slot stays empty.
  SidecarSlot other_slot;  // a second server would find the engine up
  auto status = start_image_engine(port, root_.path(), other_slot);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().at("message"), "本地图片引擎就绪 · SD 1.5 + LCM (mps)");
  EXPECT_FALSE(other_slot.held());
  EXPECT_EQ(script.launches().size(), 1u);
}

TEST_F(StartSidecar, ConcurrentStartsForOnePortStartOneProcess) {
  FakeSidecarScript script(root_.path(), Engine::voice);
  const std::uint16_t port = testing::free_port();
  // The delay keeps the first start waiting long enough for the second to arrive while no engine
  // answers yet. Without it the second could simply find a running engine.
  script.delay_port(port, std::chrono::milliseconds(1500));
  auto first = std::async(std::launch::async, [&] { return start(Engine::voice, port); });
  auto second = std::async(std::launch::async, [&] { return start(Engine::voice, port); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Both callers get a good status although one process was launched, so the later one shares the
  // result of the earlier.
  EXPECT_EQ(script.launches().size(), 1u);
}

TEST_F(StartSidecar, StartForAnotherPortKillsAndReapsTheFirst) {
  FakeSidecarScript script(root_.path(), Engine::voice);
  const std::uint16_t first_port = testing::free_port();
  ASSERT_TRUE(start(Engine::voice, first_port).ok());
  const pid_t first_pid = slot(Engine::voice).held()->pid;

  const std::uint16_t second_port = other_free_port(first_port);
  auto status = start(Engine::voice, second_port);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().at("port"), second_port);
  // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that was not
  // waited for would still exist, so ESRCH shows that it was reaped as well.
  EXPECT_EQ(::kill(first_pid, 0), -1);  // gone, not left as a zombie
  EXPECT_EQ(errno, ESRCH);
  ASSERT_TRUE(slot(Engine::voice).held());
  EXPECT_EQ(slot(Engine::voice).held()->port, second_port);
  EXPECT_EQ(script.launches().size(), 2u);
}

// The script is looked for before a held child is touched. Otherwise a start on another port would
// kill a working engine and then have nothing to put in its place.
TEST_F(StartSidecar, MissingScriptIsReportedEvenWhileAChildIsHeld) {
  struct Case {
    Engine engine;
    const char* text;
  };
  const Case cases[] = {{Engine::image, "缺少 image-engine/sd15_lcm_server.py 启动脚本。"},
                        {Engine::voice, "缺少 voice/minicpm_o_server.py 启动脚本。"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(start(c.engine, testing::free_port()).error(), c.text);
    EXPECT_FALSE(slot(c.engine).held());

    FakeSidecarScript script(root_.path(), c.engine);
    const std::uint16_t port = testing::free_port();
    ASSERT_TRUE(start(c.engine, port).ok());
    const auto held = slot(c.engine).held();
    fs::remove(script.script());
    // A folder of the script's name is no script either.
    fs::create_directories(script.script());
    // The port differs from the held one, the situation in which an existing script would lead to
    // the old child being replaced.
    EXPECT_EQ(start(c.engine, other_free_port(port)).error(), c.text);
    ASSERT_TRUE(slot(c.engine).held());
    EXPECT_EQ(slot(c.engine).held()->pid, held->pid);  // untouched
    // The pid is still there, so the child was neither killed nor reaped.
    EXPECT_EQ(::kill(held->pid, 0), 0);
    fs::remove(script.script());
  }
}

// A file at the virtual environment's path is chosen even though it cannot run. The failure is
// reported with the system's text and number, there is no second try with the python3 on the
// search path, and the slot stays empty.
TEST_F(StartSidecar, InterpreterThatCannotRun) {
  FakeSidecarScript script(root_.path(), Engine::image);
  testing::write_text_file(root_.path() / "image-engine/.venv/bin/python3", "not a program");
  EXPECT_EQ(start(Engine::image, testing::free_port()).error(),
            "启动 SD 1.5 + LCM 失败：Permission denied (os error 13)");
  EXPECT_FALSE(image_slot_.held());
}

TEST_F(StartSidecar, TimesOutWhenTheEngineNeverAnswers) {
  struct Case {
    Engine engine;
    // The port stands in the middle of the message, so the text is kept in two parts around it.
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {Engine::image, "未能在端口 ",
       " 连接到 SD 1.5 + LCM 服务。请先在「模型管理」下载模型并按 image-engine/README.md 安装依赖。"},
      {Engine::voice, "未能在端口 ",
       " 连接到 MiniCPM-o 4.5 (4-bit) 服务。请先在「模型管理」下载模型并按 voice/README.md "
       "安装依赖，期间可继续使用 Kokoro 开源神经语音。"},
  };
  for (const Case& c : cases) {
    FakeSidecarScript script(root_.path(), c.engine);
    const std::uint16_t port = testing::free_port();
    // Three minutes is longer than the start is willing to wait, so the script is launched but its
    // port never answers in time.
    script.delay_port(port, std::chrono::minutes(3));
    EXPECT_EQ(start(c.engine, port).error(), c.before + std::to_string(port) + c.after);
    ASSERT_TRUE(slot(c.engine).held());  // the child stays
    // The slot still knows the process and its port after the timeout, so a slow engine is not
    // lost and TearDown can end it.
    EXPECT_EQ(slot(c.engine).held()->port, port);
    EXPECT_EQ(script.launches().size(), 1u);
  }
}

}  // namespace
}  // namespace velk
