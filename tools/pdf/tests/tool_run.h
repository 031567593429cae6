#pragma once
// Runs the built velk-pdf as a child process and reads the PDFs it writes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velk::pdf::testing {

struct ToolRun {
  int exit_status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// `unset` names environment variables the child does not inherit.
ToolRun run_tool(const std::vector<std::string>& arguments, const std::vector<std::string>& unset = {},
                 const std::filesystem::path& working_folder = {});

// A run left going while the test acts on it (kills its web process, takes
// its display away). The destructor kills a run that was not finished.
class StartedTool {
 public:
  // `env` is set on top of the test's environment.
  StartedTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {});
  ~StartedTool();
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;
  pid_t pid() const { return pid_; }
  // Reads both streams to their end and waits for the exit.
  ToolRun finish();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool finished_ = false;
  std::chrono::steady_clock::time_point started_;
};

// A port on 127.0.0.1 that takes connections (the kernel completes them) but
// never answers a request, so a page that loads from it never finishes.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }
  // True once a connection comes in: the page is being loaded.
  bool wait_for_connection(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::filesystem::path fixture(const std::string& name);

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct PdfPage {
  double width = 0;
  double height = 0;
  std::string text;
  int images = 0;
};

// Nothing when the bytes are no PDF.
std::optional<std::vector<PdfPage>> read_pdf(const std::string& bytes);

// RGB of the pixel at (x, y) points on a page rendered at 1 pixel per point.
struct Rgb {
  int r, g, b;
};
Rgb pixel_at(const std::string& pdf, int page_index, double x, double y);

}  // namespace velk::pdf::testing
