#pragma once
// Runs wexmoor-tts as the server does: a child with an explicit argument
// vector, its own working directory and a file as standard input.
#include <filesystem>
#include <string>
#include <vector>

namespace wexmoor::testing {

struct ToolRun {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

ToolRun run_tool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_dir, const std::filesystem::path& stdin_file);

// A fresh empty folder that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace wexmoor::testing
