#pragma once
// The one way the server starts another program: an explicit argument vector
// (never a shell, so no outside text can change what runs), explicit additions
// to the environment and explicit standard streams.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/outcome.h"

namespace velk {

struct ProcessSpec {
  // A path; a bare name ("python3") is looked up in the server's PATH.
  std::filesystem::path program;
  std::vector<std::string> args;  // the arguments after the program name
  // Set on top of the server's own environment (replacing a variable of the
  // same name).
  std::vector<std::pair<std::string, std::string>> env_additions;
  std::optional<std::filesystem::path> working_dir;  // none: the server's
  // A child of its own process group does not receive the signals a terminal
  // sends to the server's group, so it outlives a Ctrl-C of the server.
  bool own_process_group = false;
};

// The server's own environment with the spec's additions set on top, as
// "NAME=value" entries for an exec.
std::vector<std::string> merged_environment(const ProcessSpec& spec);

// Starts the program with standard input, output and error on the null device
// and returns its pid. The error is the system's description
// ("No such file or directory (os error 2)").
Outcome<pid_t> spawn_detached(const ProcessSpec& spec);

// True when the child has exited (it is reaped then); false while it runs.
bool has_exited(pid_t pid);
// Sends `signal` unless the child is known to have exited, then waits for it
// and reaps it. Failures of either step are ignored: the goal is only that the
// child no longer runs.
void kill_and_reap(pid_t pid, int signal);

struct ProcessOutput {
  std::optional<int> exit_code;  // none when ended by a signal
  std::optional<int> signal;
  bool timed_out = false;  // killed because the time limit passed
  std::string standard_output;
  std::string standard_error;
};

// Runs the program to its end with `input` on its standard input and both
// output streams collected. With a time limit the child is killed when it
// passes. The error covers only a failure to start it.
Outcome<ProcessOutput> run_to_completion(const ProcessSpec& spec, std::string_view input = {},
                                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace velk
