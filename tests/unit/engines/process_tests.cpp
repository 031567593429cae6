/*
 * Runs real child processes, mostly short python3 programs, and checks what reaches them and what
 * comes back. A detached child has no pipe to the test, so it reports through a file in the
 * fixture's directory, which the test polls for; its pid then goes to kill_and_reap, which has to
 * be called for the child to be collected. run_to_completion instead feeds the input, gathers both
 * outputs and returns them with either an exit code or a signal. Failure to start is an error of
 * the call itself, not an exit code.
 */
#include "server/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velk {
namespace {

namespace fs = std::filesystem;

// The code travels as one argument after -c, so it needs no shell quoting. Python sets sys.argv[0]
// to "-c", and extra_args therefore begin at sys.argv[1].
ProcessSpec python(const std::string& code, std::vector<std::string> extra_args = {}) {
  ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", code};
  spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
  return spec;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls 200 times at 25 ms, about five seconds in all, then gives up with false. An empty file
// does not count, since it may have been created but not yet written.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velk-process-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ProcessTest, DetachedChildGetsArgvEnvironmentAndNullStreams) {
  // A descriptor the test leaves open without close-on-exec must not reach
  // the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would mean a standard stream was closed; the child's own streams would then
  // cover the descriptor and hide a leak.
  ASSERT_GE(leaked, 3);
  setenv("VELK_PROCESS_TEST_REPLACED", "old", 1);
  const fs::path report = dir_ / "report.json";
  // The script writes to a .tmp file and renames it, so the polling test never reads half a
  // report. The last three arguments would be split, expanded or cut by a shell, and so show that
  // none is involved.
  ProcessSpec spec = python(
      "import json, os, sys\n"
      "fds = sorted(int(f) for f in os.listdir('/proc/self/fd'))\n"
      "info = {'argv': sys.argv[1:], 'added': os.environ.get('VELK_PROCESS_TEST_ADDED'),\n"
      "        'replaced': os.environ.get('VELK_PROCESS_TEST_REPLACED'), 'home': os.environ.get('HOME'),\n"
      "        'streams': [os.readlink('/proc/self/fd/%d' % i) for i in range(3)], 'fds': fds,\n"
      "        'cwd': os.getcwd(), 'pgid_is_pid': os.getpgid(0) == os.getpid()}\n"
      "tmp = sys.argv[1] + '.tmp'\n"
      "open(tmp, 'w').write(json.dumps(info))\n"
      "os.rename(tmp, sys.argv[1])\n",
      {report.string(), "two words", "$HOME;", "*"});
  spec.env_additions = {{"VELK_PROCESS_TEST_ADDED", "1"}, {"VELK_PROCESS_TEST_REPLACED", "new"}};
  spec.working_dir = dir_;
  spec.own_process_group = true;

  auto pid = spawn_detached(spec);
  ::close(leaked);
  // Done only after the spawn, because the child gets its environment from this process at that
  // moment, and before the first ASSERT, which could leave the test early.
  unsetenv("VELK_PROCESS_TEST_REPLACED");
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(wait_for_file(report));
  // The script may have ended by itself already, but its pid still has to be collected.
  kill_and_reap(pid.value(), SIGKILL);

  const std::string text = read_file(report);
  // The searched texts follow the default layout of json.dumps, with a blank after each colon and
  // comma.
  EXPECT_NE(text.find(R"("argv": [")" + report.string() + R"(", "two words", "$HOME;", "*"])"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("added": "1")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("replaced": "new")"), std::string::npos) << text;
  // HOME is not among the additions, so finding it shows that they extend the inherited
  // environment and do not replace it.
  EXPECT_NE(text.find(R"("home": ")" + std::string(std::getenv("HOME"))), std::string::npos) << text;
  EXPECT_NE(text.find(R"("streams": ["/dev/null", "/dev/null", "/dev/null"])"), std::string::npos) << text;
  // Had the open descriptor been passed on as 3, the listing would have moved to 4 and the result
  // would be [0, 1, 2, 3, 4].
  EXPECT_NE(text.find(R"("fds": [0, 1, 2, 3])"), std::string::npos) << text;  // 3: the listing itself
  // getcwd reports the path with symbolic links resolved, so the expected one is made canonical
  // too.
  EXPECT_NE(text.find(R"("cwd": ")" + fs::canonical(dir_).string() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pgid_is_pid": true)"), std::string::npos) << text;
}

TEST_F(ProcessTest, StartFailureIsTheSystemDescription) {
  ProcessSpec missing;
  missing.program = dir_ / "no-such-program";
  auto pid = spawn_detached(missing);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");

  const fs::path not_executable = dir_ / "plain.txt";
  std::ofstream(not_executable) << "text";
  ProcessSpec denied;
  denied.program = not_executable;
  // The other entry point has to report a failed start in the same form.
  auto run = run_to_completion(denied);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Permission denied (os error 13)");
}

TEST_F(ProcessTest, KillAndReapLeavesNoZombie) {
  auto pid = spawn_detached(python("import time; time.sleep(60)"));
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_FALSE(has_exited(pid.value()));
  kill_and_reap(pid.value(), SIGKILL);
  // The pid has been collected by now, so has_exited must also answer for a process that no longer
  // exists.
  EXPECT_TRUE(has_exited(pid.value()));
  EXPECT_EQ(::kill(pid.value(), 0), -1);  // reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
  kill_and_reap(pid.value(), SIGKILL);  // a second time is harmless
}

TEST_F(ProcessTest, RunCollectsOutputsAndExitCode) {
  // read() returns only at end of input, so this child can finish only if its stdin is closed once
  // the text is written.
  auto run = run_to_completion(python("import sys\n"
                                      "data = sys.stdin.read()\n"
                                      "sys.stdout.write(data.upper())\n"
                                      "sys.stderr.write('warned')\n"
                                      "sys.exit(3)\n"),
                               "hello 你好");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value().exit_code, 3);
  EXPECT_FALSE(run.value().signal);
  EXPECT_FALSE(run.value().timed_out);
  EXPECT_EQ(run.value().standard_output, "HELLO 你好");
  EXPECT_EQ(run.value().standard_error, "warned");
}

TEST_F(ProcessTest, RunMovesLargeStreamsBothWaysWithoutDeadlock) {
  // 4 MiB is far more than a pipe holds. The child writes all of stderr before any stdout, so a
  // caller that read stdout to its end first would block forever, with the child stuck on stderr.
  const std::string input(4 * 1024 * 1024, 'x');
  auto run = run_to_completion(python("import sys\n"
                                      "data = sys.stdin.buffer.read()\n"
                                      "sys.stderr.buffer.write(data)\n"
                                      "sys.stdout.buffer.write(data)\n"),
                               input);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value().exit_code, 0);
  EXPECT_EQ(run.value().standard_output.size(), input.size());
  EXPECT_EQ(run.value().standard_error.size(), input.size());
}

TEST_F(ProcessTest, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // The child exits without reading, which breaks the pipe in the middle of 8 MiB. An unhandled
  // SIGPIPE would end the test program, and a write error must not turn the run into a failure.
  auto run = run_to_completion(python("print('done')"), std::string(8 * 1024 * 1024, 'x'));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value().exit_code, 0);
  EXPECT_EQ(run.value().standard_output, "done\n");
}

TEST_F(ProcessTest, TimeLimitKillsTheChild) {
  // The limit leaves a loaded machine ample time to start the child and let
  // it print; what it must not do is wait for the minute-long sleep.
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // exec puts sleep in the place of the shell, so the kill hits the very process that holds the
  // output pipe. A separate sleep would survive and keep the pipe open.
  spec.args = {"-c", "echo started; exec sleep 60"};
  auto started = std::chrono::steady_clock::now();
  auto run = run_to_completion(spec, {}, std::chrono::seconds(3));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run.value().timed_out);
  EXPECT_EQ(run.value().signal, SIGKILL);
  // A child ended by a signal has no exit code; in a normal exit it is the signal that is unset.
  EXPECT_FALSE(run.value().exit_code);
  // What was printed before the kill is still returned.
  EXPECT_EQ(run.value().standard_output, "started\n");
}

TEST_F(ProcessTest, TimeLimitHoldsForAChildThatClosedItsOutputs) {
  // Both pipes reach their end at once while the child lives on. A runner that took this for the
  // exit and then waited without a limit would sit out the 20 seconds.
  auto run = run_to_completion(python("import os, time; os.close(1); os.close(2); time.sleep(20)"), {},
                               std::chrono::milliseconds(500));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run.value().timed_out);
  EXPECT_EQ(run.value().signal, SIGKILL);
}

}  // namespace
}  // namespace velk
