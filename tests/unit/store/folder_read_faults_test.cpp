// Listing a data folder while the system fails to read some of its entries.
// This executable's own readdir stands in front of the C library's: it passes
// every call through, except that while a fault is armed it reads an entry and
// reports a read error in its place, as the system does for an entry it cannot
// describe to the caller.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "server/store/workshop_files.h"
#include "tests/unit/store/store_folders.h"

namespace {

// Entries read before the first fault, and how many entries in a row fail.
std::atomic<int> g_reads_before_fault{-1};
std::atomic<int> g_failing_entries{0};
// A fault that reads nothing: the folder's position stays where it was, so
// every later read fails the same way.
std::atomic<bool> g_stuck{false};

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

template <class Entry>
Entry* faulty_read(Entry* (*real)(DIR*), DIR* dir) {
  if (g_reads_before_fault.load() < 0) return real(dir);
  if (g_reads_before_fault.load() > 0) {
    Entry* entry = real(dir);
    // "." and ".." are no entries a listing sees; they do not count.
    if (entry != nullptr && entry->d_name[0] != '.') g_reads_before_fault.fetch_sub(1);
    return entry;
  }
  if (g_stuck.load()) {
    errno = EIO;
    return nullptr;
  }
  if (g_failing_entries.load() == 0) return real(dir);
  Entry* lost = real(dir);
  if (lost == nullptr) return nullptr;
  if (lost->d_name[0] == '.') return lost;
  g_failing_entries.fetch_sub(1);
  errno = EOVERFLOW;
  return nullptr;
}

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  static auto real = next_symbol<struct dirent* (*)(DIR*)>("readdir");
  return faulty_read(real, dir);
}

extern "C" struct dirent64* readdir64(DIR* dir) {
  static auto real = next_symbol<struct dirent64* (*)(DIR*)>("readdir64");
  return faulty_read(real, dir);
}

namespace velk {
namespace {

class FolderReadFaults : public StoreFolders {
 protected:
  void TearDown() override {
    g_reads_before_fault = -1;
    g_failing_entries = 0;
    g_stuck = false;
  }
  void put_workshops(int count) const {
    for (int i = 0; i < count; ++i) {
      const std::string id = "ws-" + std::to_string(i);
      put(id + ".json",
          R"({"id":")" + id + R"(","title":"t","updatedAt":"2026-01-01T00:00:0)" + std::to_string(i) + R"(+00:00"})");
    }
  }
};

TEST_F(FolderReadFaults, AnEntryThatCannotBeReadIsSkippedAndTheRestListed) {
  put_workshops(6);
  struct Case {
    int reads_before_fault;
    int failing_entries;
  };
  for (const Case c : {Case{0, 1}, Case{2, 1}, Case{2, 3}, Case{5, 1}}) {
    g_reads_before_fault = c.reads_before_fault;
    g_failing_entries = c.failing_entries;
    const Json list = list_workshop_summaries(data());
    EXPECT_EQ(list.size(), 6u - static_cast<unsigned>(c.failing_entries))
        << "fault after " << c.reads_before_fault << " entries, " << c.failing_entries << " failing";
  }
}

TEST_F(FolderReadFaults, AFolderThatFailsOnEveryEntryListsNothingAndEnds) {
  put_workshops(3);
  g_reads_before_fault = 0;
  g_failing_entries = 1000;
  EXPECT_EQ(list_workshop_summaries(data()), Json::array());
}

TEST_F(FolderReadFaults, AFaultThatKeepsRecurringEndsTheListingWithWhatWasRead) {
  put_workshops(5);
  g_reads_before_fault = 2;
  g_stuck = true;
  EXPECT_EQ(list_workshop_summaries(data()).size(), 2u);
}

}  // namespace
}  // namespace velk
