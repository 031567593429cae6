#pragma once
// A lock per file path: two writers of one file wait for each other, writers
// of different files never do. Entries disappear when nobody holds them.
//
// A thread that holds a path may take it again: a change of one workshop holds
// that workshop's lock from its load to its save, and the save takes the same
// lock for the temporary file it shares with every other save of the workshop.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace velk {

class PathLock {
 public:
  // Blocks until no other thread holds the same path.
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;
  std::string key_;
};

}  // namespace velk
