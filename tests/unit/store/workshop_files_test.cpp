/*
 * Checks how workshops are kept as JSON files in a data folder: saving, loading, listing, picking
 * the active one, and exporting a snapshot with its report. The fixture's put() plants raw file
 * texts, broken ones included, while save_workshop goes the real way and stamps updatedAt, the
 * text that orders the list and decides the active workshop. Failures show up as an Outcome with
 * an exact message, an empty optional or a shorter list. Tests that count entries or look for an
 * empty folder rely on starting with one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "server/store/workshop_files.h"
#include "tests/support/velk_server.h"
#include "tests/unit/store/store_folders.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

class WorkshopFiles : public StoreFolders {
 protected:
  // Takes the document by copy, so the stamp save_workshop writes into its argument stays out of
  // the caller's. A failed save is recorded without ending the test and gives a null Json.
  Json saved(Json doc) const {
    Outcome<Json> out = save_workshop(data(), doc);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
    return out.ok() ? out.value() : Json();
  }
};

TEST_F(WorkshopFiles, ResolvesOnlyTheSafeCharactersOfAnId) {
  struct Case {
    const char* id;
    const char* file;
  } cases[] = {
      {"ws-1a2b3c4d", "ws-1a2b3c4d.json"},
      {"../ws-1a2b", "ws-1a2b.json"},
      {"A_b-9", "A_b-9.json"},
      {"晨光ws 1", "ws1.json"},
      {"晨光", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {"/", nullptr},
  };
  // Unsafe characters are dropped rather than refused: "../ws-1a2b" loses its dots and slash and
  // becomes ws-1a2b.json. An id fails only when nothing is left of it, as with ".." or "晨光".
  for (const auto& c : cases) {
    Outcome<fs::path> path = resolve_workshop_path(data(), c.id);
    if (c.file == nullptr) {
      ASSERT_FALSE(path.ok()) << c.id;
      EXPECT_EQ(path.error(), "无效的工作坊编号");
    } else {
      ASSERT_TRUE(path.ok()) << c.id;
      EXPECT_EQ(path.value(), data() / c.file);
    }
  }
}

TEST_F(WorkshopFiles, SaveWritesTheFileFormAtomicallyAndStamps) {
  Json doc = {{"id", "ws-1"}, {"title", "晨光\n\"q\"\\"},   {"list", Json::array()}, {"obj", Json::object()},
              {"n", 1.5},     {"ctl", std::string("\x01")}, {"updatedAt", "old"}};
  Outcome<Json> out = save_workshop(data(), doc);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(doc["updatedAt"], "old");
  EXPECT_EQ(out.value()["updatedAt"], doc["updatedAt"]);
  EXPECT_FALSE(fs::exists(data() / "ws-1.json.tmp"));
  // The exact bytes matter here: keys in sorted order, two-space indents, empty containers on one
  // line, control characters escaped, Chinese text left as it is, and no final line feed.
  std::string expected =
      "{\n  \"ctl\": \"\\u0001\",\n  \"id\": \"ws-1\",\n  \"list\": [],\n  \"n\": 1.5,\n"
      "  \"obj\": {},\n  \"title\": \"晨光\\n\\\"q\\\"\\\\\",\n  \"updatedAt\": \"" +
      doc["updatedAt"].get<std::string>() + "\"\n}";
  EXPECT_EQ(read_text_file(data() / "ws-1.json"), expected);
  EXPECT_EQ(load_workshop(data(), "ws-1"), doc);
}

TEST_F(WorkshopFiles, SaveRefusesDocumentsWithoutTextId) {
  for (Json doc : {Json{{"id", 5}}, Json::array({1}), Json{{"title", "x"}}}) {
    Outcome<Json> out = save_workshop(data(), doc);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "缺少工作坊编号");
  }
  Json unsafe = {{"id", "晨光"}};
  EXPECT_EQ(save_workshop(data(), unsafe).error(), "无效的工作坊编号");
  // This id is text, so it gets past the check the loop covers and fails only at the path. By then
  // the document is already stamped, though nothing has been written.
  EXPECT_TRUE(unsafe.contains("updatedAt"));
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(WorkshopFiles, SaveFailureKeepsTheOldFileAndReportsTheSystemError) {
  Json doc = {{"id", "ws-1"}, {"v", 1}};
  saved(doc);
  std::string before = read_text_file(data() / "ws-1.json");
  // The temporary file's name taken by a folder: the write fails.
  fs::create_directory(data() / "ws-1.json.tmp");
  doc["v"] = 2;
  Outcome<Json> out = save_workshop(data(), doc);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Is a directory (os error 21)");
  // The new version goes to the temporary name first, so a failed write leaves version 1 untouched
  // under the real name.
  EXPECT_EQ(read_text_file(data() / "ws-1.json"), before);

  Json elsewhere = {{"id", "ws-2"}};
  EXPECT_EQ(save_workshop(dir_.path() / "missing", elsewhere).error(), "No such file or directory (os error 2)");
}

TEST_F(WorkshopFiles, ParallelSavesOfOneWorkshopAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // The large text makes it likely that saves from the eight threads overlap. Which of the 80
  // comes last is open, so the test asks for a whole document and not for a particular writer.
  std::string big(200000, 'x');
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        Json doc = {{"id", "ws-shared"}, {"writer", i}, {"pad", big}};
        if (!save_workshop(data(), doc).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::optional<Json> doc = load_workshop(data(), "ws-shared");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["pad"], big);
}

TEST_F(WorkshopFiles, LoadGivesNothingForEveryKindOfBadFile) {
  put("ws-broken.json", "{\"id\":");
  put("ws-latin.json", "\"\xff\"");
  put("ws-two.json", "{} {}");
  put("ws-array.json", " [1,2] \n");
  fs::create_directory(data() / "ws-dir.json");
  for (const char* id : {"ws-broken", "ws-latin", "ws-two", "ws-dir", "ws-none", "晨光"}) {
    EXPECT_FALSE(load_workshop(data(), id).has_value()) << id;
  }
  // Loading asks for one valid JSON text, not for an object, and accepts blanks around it.
  EXPECT_EQ(load_workshop(data(), "ws-array"), Json::array({1, 2}));
}

TEST_F(WorkshopFiles, SummariesUseTheirFallbacksAndSkipNonWorkshops) {
  put("a.json", "[1]");
  // Without updatedAt the createdAt text stands in. Of the four steps only the two with a boolean
  // true count, not the text "true" or the number 5. The empty title stays empty, because the
  // fallback is for a missing one.
  put("b.json", R"({"id":"b","title":"","teamName":"队","members":"甲","createdAt":"2026-01-01T00:00:00+00:00",
                    "steps":[{"confirmed":true},{"confirmed":"true"},5,{"confirmed":true}],
                    "report":{"confirmed":true}})");
  // An updatedAt that is present but not text gives "", and createdAt is not consulted; the
  // numeric id becomes "" too.
  put("c.json", R"({"id":7,"updatedAt":5,"createdAt":"2026-02-01T00:00:00+00:00"})");
  put("d.json", R"({"id":"d","updatedAt":"2026-03-01T00:00:00+00:00","steps":{"confirmed":true}})");
  // None of these four names is a stem followed by a lower-case .json. Their 2027 dates would put
  // them at the top if they were listed.
  put("x.json.tmp", R"({"id":"tmp","updatedAt":"2027"})");
  put("x.JSON", R"({"id":"upper","updatedAt":"2027"})");
  put(".json", R"({"id":"dot","updatedAt":"2027"})");
  put("notes.txt", R"({"id":"txt","updatedAt":"2027"})");
  put("broken.json", "{");
  fs::create_directory(data() / "folder.json");

  Json list = list_workshop_summaries(data());
  Json expected = Json::array({
      {{"confirmedCount", 0},
       {"id", "d"},
       {"members", ""},
       {"reportConfirmed", false},
       {"teamName", ""},
       {"title", "未命名工作坊"},
       {"updatedAt", "2026-03-01T00:00:00+00:00"}},
      {{"confirmedCount", 2},
       {"id", "b"},
       {"members", "甲"},
       {"reportConfirmed", true},
       {"teamName", "队"},
       {"title", ""},
       {"updatedAt", "2026-01-01T00:00:00+00:00"}},
  });
  // The array in a.json still gets a summary made of fallbacks, while broken.json and the folder
  // are left out.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], expected[0]);
  EXPECT_EQ(list[1], expected[1]);
  // The two with an empty updatedAt sort last, in listing order.
  for (int i : {2, 3}) {
    EXPECT_EQ(list[i]["updatedAt"], "");
    EXPECT_EQ(list[i]["id"], "");
    EXPECT_EQ(list[i]["title"], "未命名工作坊");
    EXPECT_EQ(list[i]["confirmedCount"], 0);
  }
  EXPECT_EQ(to_wire_text(list[0]).substr(0, 18), "{\"confirmedCount\":");
}

TEST_F(WorkshopFiles, SummariesListNewestSaveFirst) {
  for (const char* id : {"ws-a", "ws-b", "ws-c"}) saved(Json{{"id", id}});
  Json list = list_workshop_summaries(data());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "ws-c");
  EXPECT_EQ(list[1]["id"], "ws-b");
  EXPECT_EQ(list[2]["id"], "ws-a");
  EXPECT_EQ(list_workshop_summaries(dir_.path() / "missing"), Json::array());
}

TEST_F(WorkshopFiles, ActiveWorkshopIsTheNewestOrANewFirstOne) {
  Outcome<Json> first = load_active_workshop(data());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value()["title"], "设计思维工作坊 · 第 1 轮");
  EXPECT_EQ(first.value()["teamName"], "");
  EXPECT_EQ(load_workshop(data(), first.value()["id"].get<std::string>()), first.value());
  EXPECT_EQ(load_active_workshop(data()).value(), first.value());

  // The newest file names a workshop that is not there: a new one is made
  // even though an older one exists.
  put("zz.json", R"({"id":"ws-gone","updatedAt":"2999-01-01T00:00:00+00:00"})");
  Outcome<Json> next = load_active_workshop(data());
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next.value()["id"], first.value()["id"]);
  EXPECT_NE(next.value()["id"], "ws-gone");
  EXPECT_EQ(list_workshop_summaries(data()).size(), 3u);
}

TEST_F(WorkshopFiles, ActiveWorkshopReportsAFailingRandomSource) {
  Outcome<Json> out = load_active_workshop(data(), [] { return Outcome<std::string>::failure("无法读取系统随机数"); });
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(WorkshopFiles, ExportWritesSnapshotAndReportIntoTheSafeFolder) {
  Json doc = {{"id", "../x"}, {"report", {{"markdown", "# 报告\n"}}}};
  EXPECT_EQ(export_workshop_outputs(output(), doc), output() / "x");
  EXPECT_EQ(read_text_file(output() / "x" / "workshop-snapshot.json"), to_file_text(doc));
  EXPECT_EQ(read_text_file(output() / "x" / "project-report.md"), "# 报告\n");

  // No markdown: the earlier report stays.
  doc["report"]["markdown"] = nullptr;
  export_workshop_outputs(output(), doc);
  EXPECT_EQ(read_text_file(output() / "x" / "project-report.md"), "# 报告\n");

  // A missing, non-text or fully unsafe id falls back to the folder "default". None of these
  // documents has a report, so no report file appears there.
  for (Json no_id : {Json{{"title", "t"}}, Json{{"id", 3}}, Json{{"id", "晨光"}}}) {
    EXPECT_EQ(export_workshop_outputs(output(), no_id), output() / "default");
    EXPECT_FALSE(fs::exists(output() / "default" / "project-report.md"));
  }
  // Unwritable output folder: still the path, no failure.
  EXPECT_EQ(export_workshop_outputs("/proc/velk-none", doc), fs::path("/proc/velk-none") / "x");
}

}  // namespace
}  // namespace velk
