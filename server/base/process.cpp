/*
 * Starts child programs through posix_spawn and waits for them. Both ways of starting go through
 * spawn_with, which sets up streams, signals, environment and directory; a detached child gets the
 * null device, while run_to_completion connects three pipes and serves them from one poll loop. A
 * child stays a zombie until waitpid collects it, so the pid from spawn_detached has to be
 * followed up with has_exited or kill_and_reap. The status can be collected only once, which is
 * why run_to_completion does its own waiting.
 */
#include "server/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "server/base/io_error.h"

extern char** environ;

namespace velk {
namespace {

// Ties init and destroy to the scope, so that each return of spawn_with releases the actions.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { posix_spawnattr_init(&attributes_); }
  ~Attributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The pointers lead into the strings themselves: `texts` must stay alive and unchanged until the
// spawn call has returned. The closing null marks the end of the list for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// `streams[i]` is the descriptor to put on standard stream i, or -1 for the
// null device.
Outcome<pid_t> spawn_with(const ProcessSpec& spec, const int streams[3]) {
  FileActions actions;
  for (int target = 0; target < 3; ++target) {
    if (streams[target] < 0) {
      posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      // File actions run in the order they are added, so the pipe ends must be copied onto 0 to 2
      // before everything from 3 up is closed.
      posix_spawn_file_actions_adddup2(actions.get(), streams[target], target);
    }
  }
  // The server's sockets and files must not outlive it inside an engine that
  // keeps running after the server exits (a held listening socket would block
  // the next start of the server).
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // The exec follows this change of directory, so a relative program path with a slash in it is
  // resolved from working_dir.
  if (spec.working_dir) posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str());

  Attributes attributes;
  // An attribute set below takes effect only if its flag is given as well.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  // A signal mask survives exec; a child started from a thread that blocks SIGTERM, for example,
  // would otherwise begin with it blocked.
  posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  // Dispositions the server set to "ignore" (SIGPIPE above all) would
  // otherwise be inherited by the program.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (spec.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program.string());
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = merged_environment(spec);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = 0;
  const bool bare_name = spec.program.string().find('/') == std::string::npos;
  // The spawn functions return the error number itself, so errno is not consulted. The name lookup
  // uses the server's PATH, even when env_additions sets another one for the child.
  const int error = bare_name ? posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data())
                              : posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) return Outcome<pid_t>::failure(io_error_text(error));
  return Outcome<pid_t>::success(pid);
}

// Setting the descriptor to -1 makes a second call harmless and takes the stream out of the poll
// loop.
void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void record_status(int status, ProcessOutput& output) {
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
}

int wait_blocking(pid_t pid) {
  int status = 0;
  // A signal handled by the server can interrupt the wait; without the retry the child would be
  // left unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The exit status if the child ends before `deadline`; nothing once it passes.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) return status;
    if (result < 0 && errno != EINTR) return 0;
    // The deadline is checked after waitpid, so a child that has already ended is reported even
    // when the time is up.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A child that exits before reading all its input must not end the server
// with SIGPIPE: the signal is blocked for this thread during the write and a
// pending one is taken away again.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t n = ::write(fd, data.data(), data.size());
  // The calls below may change errno, and the caller decides by it whether to close the pipe.
  const int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec no_wait{0, 0};
    // The pending signal has to be consumed before the old mask returns, or it would be delivered
    // at that moment.
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace

std::vector<std::string> merged_environment(const ProcessSpec& spec) {
  // If env_additions names a variable twice, the first entry is kept, since building a map from a
  // range does not overwrite.
  std::map<std::string, std::string> added(spec.env_additions.begin(), spec.env_additions.end());
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (added.count(name) == 0) entries.emplace_back(text);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

Outcome<pid_t> spawn_detached(const ProcessSpec& spec) {
  const int streams[3] = {-1, -1, -1};
  return spawn_with(spec, streams);
}

// A true result discards the exit status. Asking again still gives true, through ECHILD, as long
// as the pid has not gone to a newer child.
bool has_exited(pid_t pid) {
  int status = 0;
  const pid_t result = ::waitpid(pid, &status, WNOHANG);
  // ECHILD: already reaped, or not ours to wait for; either way not running
  // as our child.
  return result == pid || (result < 0 && errno == ECHILD);
}

void kill_and_reap(pid_t pid, int signal) {
  // Once a child is reaped its pid can be given to another process, so no signal may be sent after
  // that.
  if (has_exited(pid)) return;
  ::kill(pid, signal);
  wait_blocking(pid);
}

Outcome<ProcessOutput> run_to_completion(const ProcessSpec& spec, std::string_view input,
                                         std::optional<std::chrono::milliseconds> time_limit) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of programs started elsewhere at the same time; the copies made
  // by dup2 in the child do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Outcome<ProcessOutput>::failure(io_error_text(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(in_pipe[0]), ::close(in_pipe[1]);
    return Outcome<ProcessOutput>::failure(io_error_text(e));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in_pipe[0]), ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(out_pipe[1]);
    return Outcome<ProcessOutput>::failure(io_error_text(e));
  }
  const int streams[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
  auto spawned = spawn_with(spec, streams);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's ends are closed by now. If the server still held a write end of the output pipes,
  // read would never report their end.
  int to_child = in_pipe[1], from_out = out_pipe[0], from_err = err_pipe[0];
  if (!spawned) {
    close_quietly(to_child), close_quietly(from_out), close_quietly(from_err);
    return Outcome<ProcessOutput>::failure(spawned.error());
  }
  const pid_t pid = spawned.value();
  ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  // With no input the child sees end of file at once instead of waiting for data.
  if (input.empty()) close_quietly(to_child);

  ProcessOutput output;
  std::size_t written = 0;
  const auto deadline =
      time_limit ? std::chrono::steady_clock::now() + *time_limit : std::chrono::steady_clock::time_point::max();
  char buffer[65536];
  // Input and both outputs are served together because pipes hold little: a child blocked on a
  // full output pipe would stop reading its input. The loop ends when both outputs are closed,
  // even if input is left over.
  while (from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (from_out >= 0) fds[count++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[count++] = {from_err, POLLIN, 0};
    if (to_child >= 0) fds[count++] = {to_child, POLLOUT, 0};
    int wait_ms = -1;
    if (time_limit) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        output.timed_out = true;
        break;
      }
      // Waiting at most a second per round keeps the value within int; with 2500 ms left, poll
      // waits up to 1000 and the rest is computed anew.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    // After an interrupted poll every revents is still 0, so the pass below does nothing and the
    // loop starts over.
    if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child) {
        // The pipe may take only part of the data; `written` marks where the next round continues.
        const ssize_t n = write_without_sigpipe(to_child, input.substr(written));
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that stops reading (EPIPE) simply gets no more input.
        if (n < 0 && errno != EAGAIN && errno != EINTR) close_quietly(to_child);
        // Closing the pipe is what tells the child that its input is complete.
        if (written == input.size()) close_quietly(to_child);
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == from_out ? output.standard_output : output.standard_error)
            .append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_quietly(fds[i].fd == from_out ? from_out : from_err);
      }
    }
  }
  close_quietly(to_child), close_quietly(from_out), close_quietly(from_err);
  // A child can close both output streams and keep running; the limit holds
  // for it too.
  if (time_limit && !output.timed_out) {
    if (auto status = wait_until(pid, deadline)) {
      record_status(*status, output);
      return Outcome<ProcessOutput>::success(std::move(output));
    }
    output.timed_out = true;
  }
  // The child has not been reaped on this path, so the pid still belongs to it. If it exited just
  // before the kill, timed_out stands beside a normal exit code.
  if (output.timed_out) ::kill(pid, SIGKILL);
  record_status(wait_blocking(pid), output);
  return Outcome<ProcessOutput>::success(std::move(output));
}

}  // namespace velk
