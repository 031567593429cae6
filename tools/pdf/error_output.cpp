#include "tools/pdf/error_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace velk::pdf {
namespace {

constexpr std::string_view kErrorPrefix = "Error: ";

int error_fd = STDERR_FILENO;
// Set by the first "Error: " line; fatal faults may arrive on any thread.
std::atomic<bool> failure_reported = false;

void write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(error_fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void silence_library_output() {
  // The copy is close-on-exec, so the engine's processes see only /dev/null.
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || null_fd < 0) {
    if (saved >= 0) ::close(saved);
    if (null_fd >= 0) ::close(null_fd);
    return;
  }
  ::dup2(null_fd, STDERR_FILENO);
  // Standard output is never the tool's to write, nor its helpers'.
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
  error_fd = saved;
}

void write_error_line(std::string_view line) {
  if (line.substr(0, kErrorPrefix.size()) == kErrorPrefix) failure_reported = true;
  write_line(line);
}

[[noreturn]] void exit_with_fatal_error(std::string_view message) {
  if (!failure_reported.exchange(true)) write_line(std::string(kErrorPrefix) + std::string(message));
  // Whatever state the libraries are in, nothing of theirs may run now.
  ::_exit(1);
}

}  // namespace velk::pdf
