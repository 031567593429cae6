#pragma once
// A small disk of its own for one test (a tmpfs), to see what the server
// does when a disk is full or read-only. Mounting needs root and a system
// that lets the test mount; a test skips where it cannot:
//
//   SmallDisk disk(folder, "size=64k");
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velk::testing {

class SmallDisk {
 public:
  // Mounts at `folder` (created when missing) with the tmpfs `options`.
  SmallDisk(const std::filesystem::path& folder, const std::string& options) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    unsigned long flags = 0;
    std::string data = options;
    if (data.starts_with("ro,")) {
      flags = MS_RDONLY;
      data.erase(0, 3);
    }
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, data.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::string("cannot mount a small disk here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace velk::testing
