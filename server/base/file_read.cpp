#include "server/base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/base/json_text.h"

namespace velk {

bool read_whole_file(const std::filesystem::path& path, std::string& data) {
  // O_NONBLOCK matters only for what is not a regular file: opening a named
  // pipe would otherwise wait for a writer before fstat could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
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
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string data;
  if (!read_whole_file(path, data)) return std::nullopt;
  return data;
}

}  // namespace velk
