/*
 * Runs the tool as a child process and gathers its exit status and output, with helpers for
 * scratch folders and whole-file access. Output goes to files in a temporary folder instead of
 * pipes, so a child that prints a lot cannot block on a full pipe. run_tool waits for the child
 * first and reads those files afterwards, before the folder is removed.
 */
#include "tools/tts/tests/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wexmoor::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so the buffer must be writable and holds the
  // real name only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "wexmoor-tts-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun run_tool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_dir, const std::filesystem::path& stdin_file) {
  TempDir streams;
  const auto out_path = streams.path() / "stdout";
  const auto err_path = streams.path() / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added, so relative stream paths are opened from the parent's folder
  // before the child changes to working_dir.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow from here on, or they could dangle.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The tool reads no environment variable; an empty environment makes sure
  // nothing from ours helps it find its library.
  char* envp[] = {nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + executable.string());

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the child process");
  }
  ToolRun run;
  // A child ended by a signal gives -1, which cannot clash with a real status of 0 to 255.
  run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace wexmoor::testing
