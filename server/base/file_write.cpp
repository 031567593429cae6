#include "server/base/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "server/base/io_error.h"
#include "server/base/uuid.h"

namespace velk {

std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_text(errno);
  int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return io_error_text(error);
  return std::nullopt;
}

std::optional<std::string> replace_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  Outcome<std::string> uuid = random_uuid_v4();
  if (!uuid) return uuid.error();
  // Hidden and ending in ".tmp", so no listing takes it for a workshop or an
  // export; the random part keeps two writers of one file apart.
  std::filesystem::path temporary = path;
  temporary.replace_filename("." + path.filename().string() + "." + uuid.value() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_text(errno);
  int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = rename_replacing(temporary, path);
  if (error == 0) return std::nullopt;
  ::unlink(temporary.c_str());
  return io_error_text(error);
}

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The replaced file's pages are freed when the last reference to it goes,
  // so one is held across the rename: a path reference, which opens nothing
  // (a link at `to` is replaced itself, and what it names is never touched).
  const int replaced = ::open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const int error = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (replaced < 0) return error;
  try {
    std::thread([replaced] { ::close(replaced); }).detach();
  } catch (const std::system_error&) {
    ::close(replaced);
  }
  return error;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace velk
