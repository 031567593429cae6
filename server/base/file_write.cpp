#include "server/base/file_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

namespace {

// Frees the file's pages on a thread of its own once `fd`, the last
// reference to it, is closed there.
void close_elsewhere(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A path reference to the file being replaced (it opens nothing, and a link
  // is taken as the link itself) keeps its pages until close_elsewhere.
  const int replaced = ::open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat old {};
  const bool swappable =
      replaced >= 0 && ::fstat(replaced, &old) == 0 && (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode));
  // Swapping the two names and then removing the old file from the temporary
  // name replaces `to` in one step, as a rename does. A rename onto an
  // existing file makes ext4 write the new file's data out at once, a disk
  // write of tens of megabytes on every export that the next save's flush
  // then waits behind; a swap does not. (A save has flushed its data already.)
  int error = 0;
  if (swappable && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(from.c_str());
  } else if (::rename(from.c_str(), to.c_str()) != 0) {
    error = errno;
  }
  if (replaced >= 0) close_elsewhere(replaced);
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
