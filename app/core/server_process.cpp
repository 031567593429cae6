#include "app/core/server_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "server/base/io_error.h"

namespace velk::app {
namespace {

// A server that writes more than this without a line break keeps only the
// end of it; an alert has no room for more anyway.
constexpr std::size_t kLongestLine = 4096;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the child needs is prepared before fork: between fork and exec a
// threaded program may only make system calls.
struct ExecImage {
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecImage(const ProcessSpec& spec) {
    argv_texts.push_back(spec.program.string());
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    env_texts = merged_environment(spec);
    for (std::string& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void fail_in_child(int report_fd) {
  int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void become_server(const ExecImage& image, const char* working_dir, pid_t shell, int error_write,
                                int report_write) {
  // The kernel ends the server when the shell's main thread (which forked it)
  // ends, whatever ended it; a shell that was already gone before this line
  // would never send it, so that case ends here.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_in_child(report_write);
  if (::getppid() != shell) ::_exit(127);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    ::sigaction(s, &standard, nullptr);

  int null_in = ::open("/dev/null", O_RDONLY);
  int null_out = ::open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0) fail_in_child(report_write);
  if (::dup2(null_in, 0) < 0 || ::dup2(null_out, 1) < 0 || ::dup2(error_write, 2) < 0) fail_in_child(report_write);
  // Nothing of the shell (its display connection, its sound server) stays
  // open in the server; the report pipe closes by exec.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (working_dir != nullptr && ::chdir(working_dir) != 0) fail_in_child(report_write);
  ::execve(image.argv[0], image.argv.data(), image.envp.data());
  fail_in_child(report_write);
}

}  // namespace

Outcome<std::unique_ptr<ServerProcess>> ServerProcess::launch(const ProcessSpec& spec) {
  using Result = Outcome<std::unique_ptr<ServerProcess>>;
  ExecImage image(spec);
  std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();
  int errors[2], report[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return Result::failure(io_error_text(errno));
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(errors[0]), ::close(errors[1]);
    return Result::failure(io_error_text(error));
  }
  const pid_t shell = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_server(image, spec.working_dir ? working_dir.c_str() : nullptr, shell, errors[1], report[1]);
  }
  int fork_error = errno;
  ::close(errors[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(errors[0]), ::close(report[0]);
    return Result::failure(io_error_text(fork_error));
  }
  // The report pipe closes unread at a successful exec; otherwise it carries
  // the child's errno.
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof child_error) {
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Result::failure(io_error_text(child_error));
  }
  ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
  return Result::success(std::unique_ptr<ServerProcess>(new ServerProcess(pid, errors[0])));
}

ServerProcess::ServerProcess(pid_t pid, int error_fd) : pid_(pid), error_fd_(error_fd) {
  exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exit_fd_ >= 0) ::fcntl(exit_fd_, F_SETFD, FD_CLOEXEC);
}

ServerProcess::~ServerProcess() {
  stop(SIGTERM);
  close_error_pipe();
  close_fd(exit_fd_);
}

void ServerProcess::close_error_pipe() { close_fd(error_fd_); }

void ServerProcess::read_errors() {
  char buffer[4096];
  while (error_fd_ >= 0) {
    ssize_t n = ::read(error_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      close_error_pipe();
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        if (partial_line_.find_first_not_of(" \t\r") != std::string::npos) last_line_ = partial_line_;
        partial_line_.clear();
      } else if (partial_line_.size() < kLongestLine) {
        partial_line_.push_back(c);
      }
    }
  }
  // A last line without its line break still counts once the pipe is closed.
  if (partial_line_.find_first_not_of(" \t\r") != std::string::npos) last_line_ = partial_line_;
  partial_line_.clear();
}

std::optional<ServerEnd> ServerProcess::ended() {
  if (end_) return end_;
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) record_end(status);
  // ECHILD: reaped elsewhere already; it runs no more either way.
  if (result < 0) record_end(std::nullopt);
  return end_;
}

void ServerProcess::stop(int signal) {
  if (ended()) return;
  ::kill(pid_, signal);
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  record_end(result == pid_ ? std::optional<int>(status) : std::nullopt);
}

void ServerProcess::record_end(std::optional<int> status) {
  ServerEnd end;
  if (status && WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
  // Whatever it wrote before it ended is in the pipe by now.
  read_errors();
  end.last_error_line = last_line_;
  end_ = std::move(end);
}

}  // namespace velk::app
