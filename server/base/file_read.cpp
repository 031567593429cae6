#include "server/base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/base/io_error.h"
#include "server/base/json_text.h"

namespace velk {
namespace {

// 0, or the errno of the failure.
int read_into(const std::filesystem::path& path, std::string& data) {
  // O_NONBLOCK matters only for what is not a regular file: opening a named
  // pipe would otherwise wait for a writer before fstat could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  const int refused = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (refused != 0) {
    ::close(fd);
    return refused;
  }
  // The bytes go straight into a buffer of the file's size plus one byte, so
  // the read that finds the end needs no larger buffer; workshops with photos
  // are tens of megabytes, and a small chunk buffer in between cost as much as
  // parsing them. A file that grew meanwhile is still read whole.
  auto expected = static_cast<std::size_t>(st.st_size);
  reserve_large_text(data, expected + 1);
  data.resize(expected + 1);
  std::size_t used = 0;
  while (true) {
    if (used == data.size()) {
      reserve_large_text(data, data.size() * 2);
      data.resize(data.size() * 2);
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return 0;
}

}  // namespace

bool read_whole_file(const std::filesystem::path& path, std::string& data) { return read_into(path, data) == 0; }

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string data;
  if (!read_whole_file(path, data)) return std::nullopt;
  return data;
}

Outcome<std::string> read_whole_file_or_error(const std::filesystem::path& path) {
  std::string data;
  if (const int error = read_into(path, data); error != 0) return Outcome<std::string>::failure(io_error_text(error));
  return Outcome<std::string>::success(std::move(data));
}

}  // namespace velk
