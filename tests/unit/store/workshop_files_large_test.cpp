// The store's paths for photo-sized workshops: the save that hands back its
// text, the list that reuses one read buffer, the list route's single listing,
// and load without a separate UTF-8 pass. Each must give what the plain path
// gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "server/base/uuid.h"
#include "server/store/workshop_files.h"
#include "tests/support/velk_server.h"
#include "tests/unit/store/store_folders.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

class LargeWorkshopFiles : public StoreFolders {};

TEST_F(LargeWorkshopFiles, FilesThatAreNotUtf8AreNeitherLoadedNorListed) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  } cases[] = {
      {"ws-ok", "{\"id\":\"ws-ok\",\"title\":\"晨光 😀\",\"updatedAt\":\"1\"}", true},
      {"ws-bad-value", "{\"id\":\"ws-bad-value\",\"title\":\"\xe6\x99\"}", false},
      {"ws-bad-key", "{\"id\":\"ws-bad-key\",\"\xff\":1}", false},
      {"ws-overlong", "{\"id\":\"ws-overlong\",\"title\":\"\xc0\xaf\"}", false},
      {"ws-surrogate", "{\"id\":\"ws-surrogate\",\"title\":\"\xed\xa0\x80\"}", false},
      {"ws-after", "{\"id\":\"ws-after\"}\xc2\xa0", false},
      {"ws-between", "{\"id\":\"ws-between\",\xe3\x80\x80\"t\":1}", false},
      {"ws-truncated", "{\"id\":\"ws-truncated\",\"title\":\"\xf0\x9f\x98\"}", false},
  };
  for (const auto& c : cases) put(std::string(c.name) + ".json", c.text);
  Json list = list_workshop_summaries(data());
  std::vector<std::string> listed;
  for (const Json& summary : list) listed.push_back(summary["id"].get<std::string>());
  for (const auto& c : cases) {
    EXPECT_EQ(load_workshop(data(), c.name).has_value(), c.loads) << c.name;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.name), c.loads ? 1 : 0) << c.name;
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "晨光 😀");
}

// The buffer of a large file is reused for the next one: a small file read
// after it must not see the rest of the large one, whatever the listing order.
TEST_F(LargeWorkshopFiles, SummariesOfLargeAndSmallFilesInOneFolderStayApart) {
  const std::string photo(3 << 20, 'A');
  std::map<std::string, std::string> titles;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "ws-" + std::to_string(i);
    Json doc = {{"id", id}, {"title", "第" + std::to_string(i) + "组"}, {"updatedAt", std::to_string(i)}};
    if (i % 2 == 0) doc["steps"] = Json::array({{{"confirmed", true}, {"photo", photo + std::to_string(i)}}});
    put(id + ".json", to_file_text(doc));
    titles[id] = doc["title"];
  }
  // Cuts of a large file, listed beside it: whichever is read after it must
  // be refused, not completed by the bytes its buffer still holds.
  const std::string full = to_file_text(Json{{"id", "ws-full"}, {"photo", photo}, {"updatedAt", "9"}});
  put("ws-full.json", full);
  for (int i = 0; i < 8; ++i) put("ws-cut-" + std::to_string(i) + ".json", full.substr(0, full.size() - 1 - i * 1000));

  Json list = list_workshop_summaries(data());
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0]["id"], "ws-full");
  for (std::size_t k = 1; k < list.size(); ++k) {
    const int i = static_cast<int>(list.size() - 1 - k);  // newest first
    const std::string id = "ws-" + std::to_string(i);
    EXPECT_EQ(list[k]["id"], id);
    EXPECT_EQ(list[k]["title"], titles[id]);
    EXPECT_EQ(list[k]["confirmedCount"], i % 2 == 0 ? 1 : 0);
  }
}

TEST_F(LargeWorkshopFiles, SavedTextIsTheFileAndTheSnapshot) {
  Json doc = {{"id", "ws-t"},
              {"title", "晨光\n\"引号\"\t\x01"},
              {"steps", Json::array({{{"photo", std::string(2 << 20, 'B')}}, Json::object()})},
              {"report", {{"markdown", "# 报告"}}},
              {"n", -0.5}};
  Outcome<std::string> text = save_workshop_text(data(), doc);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(doc["updatedAt"].is_string());
  EXPECT_EQ(text.value(), to_file_text(doc));
  EXPECT_EQ(read_text_file(data() / "ws-t.json"), text.value());
  EXPECT_FALSE(fs::exists(data() / "ws-t.json.tmp"));

  EXPECT_EQ(export_workshop_outputs(output(), doc, text.value()), output() / "ws-t");
  EXPECT_EQ(read_text_file(output() / "ws-t" / "workshop-snapshot.json"), text.value());
  EXPECT_EQ(read_text_file(output() / "ws-t" / "project-report.md"), "# 报告");

  Json no_id = {{"title", "t"}};
  Outcome<std::string> refused = save_workshop_text(data(), no_id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "缺少工作坊编号");
  EXPECT_FALSE(no_id.contains("updatedAt"));
}

// A handler's one buffer goes from the load to the save: whatever it held
// before must not leak into the document or the file.
TEST_F(LargeWorkshopFiles, OneBufferCarriesALoadAndASave) {
  const Json big = {{"id", "ws-big"}, {"photo", std::string(2 << 20, 'C')}};
  const Json small = {{"id", "ws-small"}, {"title", "小"}};
  put("ws-big.json", to_file_text(big));
  put("ws-small.json", to_file_text(small));
  put("ws-cut.json", to_file_text(big).substr(0, (1 << 20)));

  std::string buffer;
  ASSERT_EQ(load_workshop(data(), "ws-big", buffer), big);
  EXPECT_EQ(buffer, to_file_text(big));
  EXPECT_FALSE(load_workshop(data(), "ws-cut", buffer).has_value());
  ASSERT_TRUE(load_workshop(data(), "ws-big", buffer).has_value());
  std::optional<Json> loaded = load_workshop(data(), "ws-small", buffer);
  ASSERT_EQ(loaded, small);

  Outcome<std::string> text = save_workshop_text(data(), *loaded, std::string(3 << 20, 'x'));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), to_file_text(*loaded));
  EXPECT_EQ(read_text_file(data() / "ws-small.json"), text.value());
}

// Export writes over the old snapshot and report: a shorter one must leave
// nothing of the longer one behind, and a longer one must be whole.
TEST_F(LargeWorkshopFiles, ExportOverAnOlderExportLeavesExactlyTheNewFiles) {
  Json doc = {{"id", "ws-e"}, {"photo", std::string(3 << 20, 'D')}, {"report", {{"markdown", "# 报告\n很长的一段"}}}};
  for (const std::size_t photo : {std::size_t{3} << 20, std::size_t{1} << 20, std::size_t{5} << 20, std::size_t{0}}) {
    doc["photo"] = std::string(photo, 'D');
    doc["report"]["markdown"] = photo == 0 ? "" : "# 报告\n" + std::string(photo / 1024, 'x');
    export_workshop_outputs(output(), doc, to_file_text(doc));
    EXPECT_EQ(read_text_file(output() / "ws-e" / "workshop-snapshot.json"), to_file_text(doc)) << photo;
    EXPECT_EQ(read_text_file(output() / "ws-e" / "project-report.md"), doc["report"]["markdown"]) << photo;
  }
}

TEST_F(LargeWorkshopFiles, ActiveWorkshopAndListAgreeWithTheTwoCallsInTurn) {
  std::string buffer = "left over from an earlier request";
  // Fresh folder: the new first workshop is in the list that comes with it.
  Outcome<ActiveWorkshop> fresh = load_active_workshop_and_list(data(), random_uuid_v4, buffer);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value().active["title"], "设计思维工作坊 · 第 1 轮");
  ASSERT_EQ(fresh.value().workshops.size(), 1u);
  EXPECT_EQ(fresh.value().workshops[0]["id"], fresh.value().active["id"]);

  put("ws-old.json", R"({"id":"ws-old","updatedAt":"2000-01-01T00:00:00+00:00"})");
  put("ws-new.json", R"({"id":"ws-new","title":"新","updatedAt":"2999-01-01T00:00:00+00:00"})");
  Outcome<ActiveWorkshop> both = load_active_workshop_and_list(data(), random_uuid_v4, buffer);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both.value().active, load_active_workshop(data()).value());
  EXPECT_EQ(both.value().workshops, list_workshop_summaries(data()));
  EXPECT_EQ(both.value().active["id"], "ws-new");

  // The newest names a missing file: a new workshop, listed with the rest.
  put("ws-new.json", R"({"id":"ws-gone","updatedAt":"2999-01-01T00:00:00+00:00"})");
  Outcome<ActiveWorkshop> made = load_active_workshop_and_list(data(), random_uuid_v4, buffer);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value().workshops, list_workshop_summaries(data()));
  EXPECT_EQ(made.value().workshops.size(), 4u);
  EXPECT_TRUE(load_workshop(data(), made.value().active["id"].get<std::string>()).has_value());
}

}  // namespace
}  // namespace velk
