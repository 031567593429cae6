// start_ollama against the fake `ollama` program of tests/fakes, which comes
// up on OLLAMA_HOST and records how it was started.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "server/engines/ollama_engine.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Rooted at the source tree named at compile time, so no installed `ollama` found through PATH can
// take its place.
const fs::path kFakeOllama = fs::path(VELK_SOURCE_DIR) / "tests/fakes/ollama";

// Each test has its own directory, through which it steers the fake and reads back its launch
// records, and its own slot, which holds the child that start_ollama leaves running.
class StartOllama : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs running at the same time apart, as in
    // velk-start-4242-ProgramThatCannotRun.
    dir_ = fs::temp_directory_path() / ("velk-start-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, and launch records left under the same name would be counted
    // by launches().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The child inherits this variable from the test process, so it has to be set before
    // start_ollama is called.
    setenv("VELK_FAKE_OLLAMA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A started child outlives the call that started it, so it is ended here, before its directory
    // goes.
    if (auto held = slot_.held()) kill_and_reap(held->pid, SIGKILL);
    unsetenv("VELK_FAKE_OLLAMA_DIR");
    fs::remove_all(dir_);
  }

  // Reads one JSON record per started process. Directory order is unspecified, so a test may look
  // into records[0] only after checking that there is exactly one.
  std::vector<Json> launches() const {
    std::vector<Json> records;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // The delay files and the directories and links made by single tests lie here too. rfind
      // with position 0 matches only at the start, which makes it a prefix test.
      if (name.rfind("launch-", 0) != 0 || entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      records.push_back(parse_json_text(text.str()).value());
    }
    return records;
  }

  // The temporary stream closes at the end of the statement, so the number is on disk before the
  // child can look for it. Port 5000 and 700 ms give a file delay-5000 holding "700".
  void delay_port(std::uint16_t port, int ms) { std::ofstream(dir_ / ("delay-" + std::to_string(port))) << ms; }

  fs::path dir_;
  SidecarSlot slot_;
  // The first path does not exist, so each test using this list also passes over a missing
  // candidate.
  std::vector<fs::path> candidates_{"/nonexistent/ollama", kFakeOllama};
};

TEST(OllamaExecutableCandidates, AreTheFixedPlacesInOrder) {
  const std::vector<fs::path> expected = {"/Applications/Ollama.app/Contents/Resources/ollama",
                                          "/opt/homebrew/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"};
  EXPECT_EQ(ollama_executable_candidates(), expected);
}

TEST_F(StartOllama, AnsweringOllamaIsReturnedAndNothingStarts) {
  fakes::FakeOllama running;
  running.set_models(Json::array({fakes::ollama_model_entry("llama3:8b")}));
  auto status = start_ollama(running.port(), slot_, candidates_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().at("activeModel"), "llama3:8b");
  // An Ollama that was already running is not taken into the slot, which would put it under the
  // kill in TearDown.
  EXPECT_FALSE(slot_.held());
  EXPECT_TRUE(launches().empty());
}

TEST_F(StartOllama, NoProgramAmongTheCandidates) {
  // A directory exists under its path but is no program, so a check for mere existence would
  // wrongly choose it.
  fs::create_directories(dir_ / "ollama-dir");
  auto status = start_ollama(velk::testing::free_port(), slot_, {dir_ / "missing", dir_ / "ollama-dir"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "未在本机找到 Ollama 可执行文件，请先安装 Ollama。");
  EXPECT_FALSE(slot_.held());
}

TEST_F(StartOllama, StartsServeWithTheEngineEnvironmentAndWaits) {
  // The first regular file wins, symbolic links followed.
  fs::create_directories(dir_ / "ollama-dir");
  fs::create_symlink(kFakeOllama, dir_ / "ollama-link");
  const auto port = velk::testing::free_port();
  delay_port(port, 700);  // the first polls find nothing yet

  auto status = start_ollama(port, slot_, {dir_ / "ollama-dir", dir_ / "ollama-link", kFakeOllama});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().at("activeModel"), "qwen3.5:4b");
  EXPECT_EQ(status.value().at("port"), port);

  const auto records = launches();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("argv"), Json::array({"serve"}));
  // The whole object is compared, so an additional entry in the record fails as well as a missing
  // one.
  EXPECT_EQ(
      records[0].at("env"),
      Json({{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)}, {"OLLAMA_NO_CLOUD", "1"}, {"OLLAMA_NOPRUNE", "1"}}));
  EXPECT_EQ(records[0].at("streams"), Json::array({"/dev/null", "/dev/null", "/dev/null"}));
  ASSERT_TRUE(slot_.held());
  EXPECT_EQ(slot_.held()->port, port);
  // The pid written by the program itself equals the held one, so no shell or other process stands
  // between the two.
  EXPECT_EQ(slot_.held()->pid, records[0].at("pid").get<pid_t>());
}

TEST_F(StartOllama, ConcurrentStartsForOnePortStartOneProcess) {
  const auto port = velk::testing::free_port();
  // The port stays closed long enough for the second call to arrive while the first is still
  // waiting for its child.
  delay_port(port, 1500);
  auto first = std::async(std::launch::async, [&] { return start_ollama(port, slot_, candidates_); });
  auto second = std::async(std::launch::async, [&] { return start_ollama(port, slot_, candidates_); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(StartOllama, StartForAnotherPortReplacesTheChild) {
  const auto first_port = velk::testing::free_port();
  ASSERT_TRUE(start_ollama(first_port, slot_, candidates_).ok());
  const pid_t first_pid = slot_.held()->pid;

  // With the same port again, the first child would simply answer and nothing would be replaced.
  std::uint16_t second_port = velk::testing::free_port();
  while (second_port == first_port) second_port = velk::testing::free_port();
  auto status = start_ollama(second_port, slot_, candidates_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().at("port"), second_port);

  // Signal 0 delivers nothing and only asks whether the pid exists; a zombie would still give 0.
  // errno has to be read before another call can change it.
  EXPECT_EQ(::kill(first_pid, 0), -1);  // killed and reaped, not left as a zombie
  EXPECT_EQ(errno, ESRCH);
  ASSERT_TRUE(slot_.held());
  EXPECT_EQ(slot_.held()->port, second_port);
  EXPECT_NE(slot_.held()->pid, first_pid);
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(StartOllama, ProgramThatCannotRun) {
  // The file is created without execute permission. It passes as a regular file, so the failure
  // comes only when it is to be run.
  const fs::path not_executable = dir_ / "ollama";
  std::ofstream(not_executable) << "not a program";
  auto status = start_ollama(velk::testing::free_port(), slot_, {not_executable});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "启动 Ollama 失败：Permission denied (os error 13)");
  EXPECT_FALSE(slot_.held());
}

TEST_F(StartOllama, TimesOutWhenTheChildNeverAnswers) {
  const auto port = velk::testing::free_port();
  // The minute's delay must stay longer than start_ollama is willing to wait, or the call would
  // succeed.
  delay_port(port, 60000);
  auto status = start_ollama(port, slot_, candidates_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "已启动本地 Ollama（端口 " + std::to_string(port) + "），但等待连接超时。");
  ASSERT_TRUE(slot_.held());  // the child stays
  EXPECT_EQ(slot_.held()->port, port);
  EXPECT_EQ(launches().size(), 1u);
}

}  // namespace
}  // namespace velk
