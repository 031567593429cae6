#pragma once
// The local server as the shell's child. It is told to end when the shell
// ends however that happens (a crash or SIGKILL included), so it never holds
// the port for a later start; its standard error comes back through a pipe so
// that a server that gives up early can say why; and its end can be watched
// like any readable descriptor.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "server/base/outcome.h"
#include "server/base/process.h"

namespace velk::app {

struct ServerEnd {
  std::optional<int> exit_code;  // none when ended by a signal
  std::optional<int> signal;
  std::string last_error_line;  // the last non-empty line it wrote to standard error
};

class ServerProcess {
 public:
  // Starts `spec.program` (a path) with standard input and output on the null
  // device and standard error into the pipe. The error is the system's
  // description of why it could not be started, the program not being
  // executable included ("Exec format error (os error 8)").
  static Outcome<std::unique_ptr<ServerProcess>> launch(const ProcessSpec& spec);

  // Stops a child that still runs with SIGTERM and waits for it.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Readable when the child wrote to its standard error or closed it; -1 once
  // the pipe is at its end.
  int error_fd() const { return error_fd_; }
  // Readable once the child has ended.
  int exit_fd() const { return exit_fd_; }

  // Takes what the child has written so far without blocking.
  void read_errors();
  // The child's end, once it has ended (it is reaped then); none while it runs.
  std::optional<ServerEnd> ended();
  // Sends `signal` unless the child has ended, then waits for it.
  void stop(int signal);

 private:
  ServerProcess(pid_t pid, int error_fd);
  void close_error_pipe();
  void record_end(std::optional<int> wait_status);

  pid_t pid_;
  int error_fd_;
  int exit_fd_ = -1;
  std::string partial_line_;
  std::string last_line_;
  std::optional<ServerEnd> end_;
};

}  // namespace velk::app
