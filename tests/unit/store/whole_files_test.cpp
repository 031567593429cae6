// Workshop files and exports are replaced whole: a full disk keeps the last
// complete version and leaves no temporary file taking up the space, and a
// link placed at a file's name or at its temporary name is never written
// through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/store/workshop_files.h"
#include "tests/support/small_disk.h"
#include "tests/support/velk_server.h"
#include "tests/unit/store/store_folders.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::SmallDisk;
using testing::write_text_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Json workshop(const std::string& markdown) { return Json{{"id", "ws-full"}, {"report", {{"markdown", markdown}}}}; }

// A 64 KiB disk: one workshop of a few bytes fits, one with a 100 KB report
// does not.
class FullDisk : public StoreFolders {
 protected:
  void SetUp() override {
    StoreFolders::SetUp();
    disk_.emplace(small_, "size=64k");
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why_not();
  }
  void TearDown() override { disk_.reset(); }

  const fs::path small_ = dir_.path() / "small";
  const std::string too_large_ = std::string(100'000, 'x') + "完";
  std::optional<SmallDisk> disk_;
};

TEST_F(FullDisk, AnExportThatDoesNotFitKeepsTheLastCompleteOne) {
  Json first = workshop("# 第一版报告");
  const fs::path folder = export_workshop_outputs(small_, first);
  const std::string snapshot = read_text_file(folder / "workshop-snapshot.json");
  const std::string report = read_text_file(folder / "project-report.md");
  ASSERT_EQ(report, "# 第一版报告");

  export_workshop_outputs(small_, workshop(too_large_));
  EXPECT_EQ(read_text_file(folder / "workshop-snapshot.json"), snapshot);
  EXPECT_EQ(read_text_file(folder / "project-report.md"), report);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"project-report.md", "workshop-snapshot.json"}));
}

TEST_F(FullDisk, ASaveThatDoesNotFitFailsAndLeavesNoTemporaryFile) {
  Json first = workshop("短");
  ASSERT_TRUE(save_workshop(small_, first).ok());
  const std::string before = read_text_file(small_ / "ws-full.json");

  Json large = workshop(too_large_);
  Outcome<Json> saved = save_workshop(small_, large);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_text_file(small_ / "ws-full.json"), before);
  EXPECT_EQ(names_in(small_), std::vector<std::string>{"ws-full.json"});

  // The space is free again for a save that fits.
  Json next = workshop("第二版");
  EXPECT_TRUE(save_workshop(small_, next).ok());
}

class PlantedLinks : public StoreFolders {
 protected:
  // A file outside every folder of the server that a link points at.
  fs::path victim() const {
    const fs::path path = dir_.path() / "victim.txt";
    if (!fs::exists(path)) write_text_file(path, "someone else's file");
    return path;
  }
  void expect_victim_untouched() const { EXPECT_EQ(read_text_file(victim()), "someone else's file"); }
};

TEST_F(PlantedLinks, ExportsReplaceTheLinkItself) {
  const fs::path folder = output() / "ws-full";
  fs::create_directories(folder);
  fs::create_symlink(victim(), folder / "project-report.md");
  fs::create_symlink(victim(), folder / "workshop-snapshot.json");
  fs::create_symlink(victim(), folder / "velk-export.pdf");

  export_workshop_outputs(output(), workshop("# 报告"));
  keep_export_copy(output(), "ws-full", "velk-export.pdf", "%PDF-1.7");

  expect_victim_untouched();
  EXPECT_FALSE(fs::is_symlink(folder / "project-report.md"));
  EXPECT_EQ(read_text_file(folder / "project-report.md"), "# 报告");
  EXPECT_FALSE(fs::is_symlink(folder / "workshop-snapshot.json"));
  EXPECT_EQ(read_text_file(folder / "velk-export.pdf"), "%PDF-1.7");
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"project-report.md", "velk-export.pdf", "workshop-snapshot.json"}));
}

TEST_F(PlantedLinks, ASaveDoesNotWriteThroughALinkAtItsTemporaryName) {
  fs::create_symlink(victim(), data() / "ws-full.json.tmp");
  Json doc = workshop("");
  ASSERT_TRUE(save_workshop(data(), doc).ok());
  expect_victim_untouched();
  EXPECT_EQ(parse_json_text(read_text_file(data() / "ws-full.json")).value()["id"], "ws-full");
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"ws-full.json"});
}

}  // namespace
}  // namespace velk
