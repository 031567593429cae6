#pragma once
// A lock per file path: two writers of one file wait for each other, writers
// of different files never do. Entries disappear when nobody holds them.
#include <filesystem>
#include <memory>
#include <mutex>

namespace velk {

class PathLock {
 public:
  // Blocks until no other PathLock holds the same path.
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::string key_;
};

}  // namespace velk
