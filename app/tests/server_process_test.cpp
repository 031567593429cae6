// The shell's own server child: what it reports when it could not start or
// ended early, that it never outlives the shell, and how the start-up alert
// words an early end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/core/server_launch.h"
#include "app/core/server_process.h"
#include "tests/support/velk_server.h"

namespace velk::app {
namespace {

using velk::testing::TempDir;
using velk::testing::write_text_file;

// Blocks until the descriptor is readable; false after `limit_ms`.
bool readable_within(int fd, int limit_ms) {
  // One descriptor is watched, so 1 means ready, 0 means the time ran out and -1 an error. A
  // hang-up also counts as ready, because poll reports it without being asked.
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, limit_ms) == 1;
}

// Runs the script through sh -c with no extra environment and no working directory; a test that
// needs either sets it on the returned spec.
ProcessSpec shell_script(const std::string& script) { return {"/bin/sh", {"-c", script}, {}, {}}; }

TEST(ServerChild, AnEarlyEndIsSeenWithItsStatusAndLastErrorLine) {
  TempDir folder;
  // The script writes three lines to stderr: "starting", the port with the folder, and a blank
  // one. The expected last line is the second, so the blank line must be skipped, and its text
  // proves that both the variable and the working directory reached the child.
  ProcessSpec spec = shell_script("echo starting >&2; echo \"$VELK_PORT in $(pwd)\" >&2; echo >&2; exit 101");
  spec.env_additions = {{"VELK_PORT", "13456"}};
  spec.working_dir = folder.path();
  Outcome<std::unique_ptr<ServerProcess>> launched = ServerProcess::launch(spec);
  ASSERT_TRUE(launched) << launched.error();
  ServerProcess& child = *launched.value();
  ASSERT_GE(child.exit_fd(), 0);
  // The minute is only an upper limit; poll returns as soon as the child's end makes the
  // descriptor readable.
  ASSERT_TRUE(readable_within(child.exit_fd(), 60'000)) << "its end is never seen";
  std::optional<ServerEnd> end = child.ended();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, 101);
  EXPECT_FALSE(end->signal);
  EXPECT_EQ(end->last_error_line, "13456 in " + folder.path().string()) << "blank lines are not a reason";
}

TEST(ServerChild, ARunningChildIsStoppedWithTheSignalAndReaped) {
  // With exec, sleep replaces the shell and keeps its pid, so the signal reaches sleep itself and
  // no grandchild is left behind.
  Outcome<std::unique_ptr<ServerProcess>> launched = ServerProcess::launch(shell_script("exec sleep 60"));
  ASSERT_TRUE(launched) << launched.error();
  ServerProcess& child = *launched.value();
  EXPECT_FALSE(child.ended());
  child.stop(SIGTERM);
  // Asked right after stop() with no wait between, so stop() may return only once the child's end
  // has been collected.
  std::optional<ServerEnd> end = child.ended();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->signal, SIGTERM);
  // Signal 0 delivers nothing and only tests whether the pid exists. A zombie would still exist
  // and give 0.
  EXPECT_EQ(::kill(child.pid(), 0), -1) << "no zombie is left";
}

TEST(ServerChild, AProgramThatCannotRunIsALaunchError) {
  TempDir bundle;
  // The file may be executed by its mode but is neither a binary nor a script with an interpreter
  // line, so the failure comes from exec itself.
  std::filesystem::path not_a_program = bundle.path() / "velk-server";
  write_text_file(not_a_program, "not a program\n");
  ::chmod(not_a_program.c_str(), 0755);
  struct LaunchCase {
    ProcessSpec spec;
    const char* error;
  };
  // A failure that happens only while the child is being set up must still come back as the result
  // of launch(). The third row has a valid program and a missing working directory, and gives the
  // same text as a missing program.
  const LaunchCase cases[] = {
      {{not_a_program, {}, {}, {}}, "Exec format error (os error 8)"},
      {{bundle.path() / "missing", {}, {}, {}}, "No such file or directory (os error 2)"},
      {{"/bin/true", {}, {}, bundle.path() / "no-such-folder"}, "No such file or directory (os error 2)"},
  };
  for (const LaunchCase& c : cases) {
    Outcome<std::unique_ptr<ServerProcess>> launched = ServerProcess::launch(c.spec);
    ASSERT_FALSE(launched) << c.spec.program;
    EXPECT_EQ(launched.error(), c.error) << c.spec.program;
  }
}

// A shell that dies without a word (SIGKILL, a crash) takes its server along:
// a helper process starts a child through ServerProcess and ends at once;
// this test, as the subreaper, is the one who sees the child's end.
TEST(ServerChild, EndsWhenTheShellEndsHoweverItEnds) {
  // Without this the orphaned server would be handed to another process, and the waitpid calls
  // below would fail because it is not a child of this test.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t shell = ::fork();
  if (shell == 0) {
    ::close(report[0]);
    Outcome<std::unique_ptr<ServerProcess>> launched = ServerProcess::launch(shell_script("exec sleep 60"));
    // A failed launch is reported as -1, which the check for a positive pid catches in the test
    // process.
    pid_t server = launched ? launched.value()->pid() : -1;
    (void)!::write(report[1], &server, sizeof server);
    ::_exit(0);  // no destructor runs: the shell is simply gone
  }
  ::close(report[1]);
  pid_t server = -1;
  // The parent has closed its own write end, so if the helper dies without reporting, the read
  // returns 0 and fails here instead of blocking.
  ASSERT_EQ(::read(report[0], &server, sizeof server), ssize_t(sizeof server));
  ::close(report[0]);
  ::waitpid(shell, nullptr, 0);
  ASSERT_GT(server, 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  pid_t reaped = 0;
  // waitpid with WNOHANG returns 0 while the server still runs, so the loop looks every 10 ms
  // until it has ended or 2 s have passed.
  while ((reaped = ::waitpid(server, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Cleans up a server that is still running so that its sleep does not linger; reaped stays 0 and
  // the next check reports the failure.
  if (reaped == 0) ::kill(server, SIGKILL), ::waitpid(server, nullptr, 0);
  ASSERT_EQ(reaped, server) << "the server outlived its shell by more than 2 s";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "it is asked to shut down cleanly";
}

TEST(ServerChild, APortHeldByAnotherProgramIsTaken) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port is left at zero, which lets the kernel pick a free one; getsockname then tells which,
  // in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  EXPECT_TRUE(local_port_taken(port));
  ::close(listener);
  EXPECT_FALSE(local_port_taken(port));
}

TEST(ServerChild, TheAlertSaysWhyTheServerEnded) {
  struct TextCase {
    ServerEnd end;
    const char* text;
  };
  // The cases are an exit status with a reason, a signal, and a status alone. With an empty last
  // error line the colon and the reason are left out, and the sentence ends after the bracket.
  const TextCase cases[] = {
      {{101, std::nullopt, "bind failed: Permission denied (os error 13)"},
       "本地工作坊服务未能启动就已退出（退出状态 101）：bind failed: Permission denied (os error 13)。"},
      {{std::nullopt, SIGSEGV, ""}, "本地工作坊服务未能启动就已退出（被信号 11 终止）。"},
      {{1, std::nullopt, ""}, "本地工作坊服务未能启动就已退出（退出状态 1）。"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(server_ended_text(c.end), c.text);
  EXPECT_EQ(port_taken_text(13456),
            "端口 13456 已被其他程序占用，本地工作坊服务无法启动。请关闭占用端口 13456 的程序后再打开 Velk。");
}

}  // namespace
}  // namespace velk::app
