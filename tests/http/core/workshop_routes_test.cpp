/*
 * Drives the workshop endpoints over HTTP and compares the replies with the JSON files in the
 * server's data folder. Workshops come into being either through POST or as files written by hand,
 * which allows contents the API would not produce. Each fixture test has its own server and starts
 * without workshops, so round numbers and list sizes can be given exactly. Within a test the order
 * of calls matters, since titles and lists depend on what was saved before. The last test replaces
 * the source of ids to see every creating path fail.
 */
#include <gtest/gtest.h>

#include "server/store/workshop_files.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::InProcessServer;
using testing::read_text_file;
using testing::write_text_file;

class WorkshopRoutes : public ::testing::Test {
 protected:
  fs::path data() const { return server_.state().data_dir; }
  // Returns the whole reply, with the new document under "workshop" and the list under
  // "workshops". The status is checked with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  Json create(const Json& body) {
    HttpResponse r = server_.json("POST", "/api/workshops", body);
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json();
  }
  InProcessServer server_;
};

// A GET that writes: with no workshop stored, listing creates one and makes it active. Repeating
// it must find that one and not create another.
TEST_F(WorkshopRoutes, ListCreatesTheFirstWorkshopOnAFreshInstall) {
  HttpResponse r = server_.get("/api/workshops");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("content-type"), "application/json");
  Json reply = r.json();
  EXPECT_EQ(reply["active"]["title"], "设计思维工作坊 · 第 1 轮");
  ASSERT_EQ(reply["workshops"].size(), 1u);
  EXPECT_EQ(reply["workshops"][0]["id"], reply["active"]["id"]);
  EXPECT_TRUE(r.body.starts_with("{\"active\":{\"artifacts\":"));
  // Asked again: the same workshop, nothing new.
  EXPECT_EQ(server_.get("/api/workshops").json()["active"]["id"], reply["active"]["id"]);
}

// A title that is not blank wins, then the team name with a fixed suffix, then a round number one
// above the workshops that can be read. All texts are trimmed first.
TEST_F(WorkshopRoutes, CreateChoosesTheTitle) {
  EXPECT_EQ(create(Json::object())["workshop"]["title"], "设计思维工作坊 · 第 1 轮");
  // Cut-off JSON is neither counted nor listed: the next title is round 2, not 3, and the list has
  // two entries.
  write_text_file(data() / "damaged.json", "{\"id\":");
  Json second = create(Json::object());
  EXPECT_EQ(second["workshop"]["title"], "设计思维工作坊 · 第 2 轮");
  EXPECT_EQ(second["workshops"].size(), 2u);
  EXPECT_EQ(second["workshops"][0]["id"], second["workshop"]["id"]);

  // The ideographic space U+3000 is trimmed like a blank or newline; the separator between the
  // names stays.
  Json team = create({{"teamName", " 晨光 "}, {"members", "\u3000甲、乙\n"}});
  EXPECT_EQ(team["workshop"]["title"], "晨光 · 设计思维工作坊");
  EXPECT_EQ(team["workshop"]["teamName"], "晨光");
  EXPECT_EQ(team["workshop"]["members"], "甲、乙");
  // Blank title and empty team both count as not given. Three readable workshops exist by now, so
  // this is round 4.
  EXPECT_EQ(create({{"title", "   "}, {"teamName", ""}})["workshop"]["title"], "设计思维工作坊 · 第 4 轮");
  EXPECT_EQ(create({{"title", " 用户旅程 "}, {"teamName", "队"}})["workshop"]["title"], "用户旅程");
  // Values of the wrong type are ignored, not refused.
  EXPECT_EQ(create({{"title", 5}, {"teamName", 7}})["workshop"]["teamName"], "");

  // What the reply says was saved is what the file holds.
  Json saved = team["workshop"];
  EXPECT_EQ(load_workshop(data(), saved["id"].get<std::string>()), saved);
}

// Port and model are judged separately, and one that is missing or of the wrong type takes its
// default. The port must be a whole number that is not negative; text, -1 and 11500.5 do not
// qualify. Accepted values are stored as given: 70000, an empty model and the blanks around " m "
// all remain.
TEST_F(WorkshopRoutes, CreateTakesTheEngineOnlyInItsTypes) {
  struct Case {
    Json engine;
    Json expected;
  } cases[] = {
      {{{"port", 11500}, {"model", "qwen2.5:1.5b"}}, {{"port", 11500}, {"model", "qwen2.5:1.5b"}}},
      {{{"port", "11500"}}, {{"port", 11434}, {"model", "qwen3.5:4b"}}},
      {{{"port", -1}}, {{"port", 11434}, {"model", "qwen3.5:4b"}}},
      {{{"port", 11500.5}}, {{"port", 11434}, {"model", "qwen3.5:4b"}}},
      {{{"port", 70000}, {"model", ""}}, {{"port", 70000}, {"model", ""}}},
      {{{"model", " m "}}, {{"port", 11434}, {"model", " m "}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create({{"engine", c.engine}})["workshop"]["engine"], c.expected) << c.engine.dump();
  }
}

TEST_F(WorkshopRoutes, GetAnswersTheStoredDocumentUnchanged) {
  write_text_file(data() / "ws-hand.json", R"({"id":"ws-hand","updatedAt":"x","extra":[1,{"b":2,"a":1}]})");
  HttpResponse r = server_.get("/api/workshops/ws-hand");
  EXPECT_EQ(r.status, 200u);
  // Only the order of object keys differs from the file, because the reply is written with sorted
  // keys; the array keeps its order. The file itself must not be rewritten by a read.
  EXPECT_EQ(r.body, R"({"workshop":{"extra":[1,{"a":1,"b":2}],"id":"ws-hand","updatedAt":"x"}})");
  EXPECT_EQ(read_text_file(data() / "ws-hand.json"), R"({"id":"ws-hand","updatedAt":"x","extra":[1,{"b":2,"a":1}]})");
  // An id that could not name a workshop gets the same 404 as one that is merely absent.
  for (const char* id : {"ws-none", "%E6%99%A8%E5%85%89", "..."}) {
    HttpResponse missing = server_.get(std::string("/api/workshops/") + id);
    EXPECT_EQ(missing.status, 404u) << id;
    EXPECT_EQ(missing.body, R"({"error":"未找到对应的工作坊"})");
    EXPECT_EQ(missing.header("content-type"), "application/json");
  }
}

// The steps build on one another, so each row also expects what earlier rows left behind. A blank
// title is ignored, whereas an empty team name clears the field. Wrong types are skipped, and id,
// createdAt and steps cannot be changed from here.
TEST_F(WorkshopRoutes, PatchChangesOnlyTheNamedKeys) {
  Json doc = create({{"title", "原题"}, {"teamName", "队"}, {"members", "甲"}})["workshop"];
  std::string path = "/api/workshops/" + doc["id"].get<std::string>();
  struct Step {
    Json body;
    const char* title;
    const char* team;
    const char* members;
  } steps[] = {
      {{{"title", "  "}}, "原题", "队", "甲"},
      {{{"title", " 新题 "}, {"teamName", 5}}, "新题", "队", "甲"},
      {{{"teamName", ""}, {"members", " 乙 "}}, "新题", "", "乙"},
      {{{"id", "ws-other"}, {"createdAt", "never"}, {"steps", Json::array()}}, "新题", "", "乙"},
  };
  for (const auto& s : steps) {
    HttpResponse r = server_.json("PATCH", path, s.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    Json w = r.json()["workshop"];
    EXPECT_EQ(w["title"], s.title);
    EXPECT_EQ(w["teamName"], s.team);
    EXPECT_EQ(w["members"], s.members);
    EXPECT_EQ(w["id"], doc["id"]);
    EXPECT_EQ(w["createdAt"], doc["createdAt"]);
    EXPECT_EQ(w["steps"].size(), 6u);
    EXPECT_EQ(r.json()["workshops"][0]["title"], s.title);
  }
  Json engine = server_.json("PATCH", path, {{"engine", {{"port", 9000}}}}).json()["workshop"]["engine"];
  // The engine is merged key by key, so the model survives a change of port.
  EXPECT_EQ(engine, (Json{{"port", 9000}, {"model", "qwen3.5:4b"}}));

  write_text_file(data() / "ws-bare.json", R"({"id":"ws-bare"})");
  Json bare = server_.json("PATCH", "/api/workshops/ws-bare", {{"engine", {{"model", ""}}}}).json()["workshop"];
  // A document that had no engine gets just the key that was sent; defaults are filled in on
  // creation, not here.
  EXPECT_EQ(bare["engine"], (Json{{"model", ""}}));
  EXPECT_TRUE(bare.contains("updatedAt"));
  EXPECT_EQ(server_.json("PATCH", "/api/workshops/ws-none", Json::object()).status, 404u);
}

// Shapes only a hand-edited file can have: refused clearly, file untouched,
// server still serving.
TEST_F(WorkshopRoutes, PatchRefusesDocumentsItCannotWriteInto) {
  struct Case {
    const char* file;
    Json body;
    const char* error;
  } cases[] = {
      {"[1,2]", {{"title", "x"}}, "工作坊文件内容不是对象，无法更新"},
      {"\"text\"", Json::object(), "工作坊文件内容不是对象，无法更新"},
      {R"({"id":"ws-odd","engine":"qwen"})",
       {{"engine", {{"port", 9000}}}},
       "工作坊的 engine 不是对象，无法更新引擎设置"},
      {R"({"id":"ws-odd","engine":null})",
       {{"engine", {{"model", "m"}}}},
       "工作坊的 engine 不是对象，无法更新引擎设置"},
  };
  for (const auto& c : cases) {
    // The second case sends an empty body and is still refused, so the document's shape is checked
    // even when nothing would change.
    write_text_file(data() / "ws-odd.json", c.file);
    HttpResponse r = server_.json("PATCH", "/api/workshops/ws-odd", c.body);
    EXPECT_EQ(r.status, 500u) << c.file;
    EXPECT_EQ(r.json(), (Json{{"error", c.error}})) << c.file;
    EXPECT_EQ(read_text_file(data() / "ws-odd.json"), c.file);
  }
  // An engine that is not an object is fine while the body leaves it alone.
  write_text_file(data() / "ws-odd.json", R"({"id":"ws-odd","engine":"qwen"})");
  EXPECT_EQ(server_.json("PATCH", "/api/workshops/ws-odd", {{"title", "t"}}).status, 200u);
  EXPECT_EQ(server_.get("/api/health").status, 200u);
}

TEST_F(WorkshopRoutes, SaveFailuresAnswer500WithTheSaveText) {
  Json doc = create(Json::object())["workshop"];
  std::string id = doc["id"];
  // Saving goes through a file of this name. A folder in its place makes the write fail while the
  // workshop's own file stays intact, which the comparison with doc below confirms.
  fs::create_directory(data() / (id + ".json.tmp"));
  HttpResponse r = server_.json("PATCH", "/api/workshops/" + id, {{"title", "新"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"j({"error":"Is a directory (os error 21)"})j");
  EXPECT_EQ(load_workshop(data(), id), doc);

  // The save takes the id from inside the document, not from the URL, so a file found by its name
  // can still fail for a missing or invalid id.
  write_text_file(data() / "ws-noid.json", R"({"title":"no id"})");
  EXPECT_EQ(server_.json("PATCH", "/api/workshops/ws-noid", Json::object()).body, R"({"error":"缺少工作坊编号"})");
  write_text_file(data() / "ws-badid.json", R"({"id":"晨光"})");
  EXPECT_EQ(server_.json("PATCH", "/api/workshops/ws-badid", Json::object()).body, R"({"error":"无效的工作坊编号"})");
}

// Deleting the last workshop creates a new one, so the client is never left without an active
// workshop. The title starts again at round 1 because none remained to count.
TEST_F(WorkshopRoutes, DeleteAlwaysAnswersTheActiveWorkshop) {
  Json only = create(Json::object())["workshop"];
  HttpResponse r = server_.request({"DELETE", "/api/workshops/" + only["id"].get<std::string>(), {}, ""});
  ASSERT_EQ(r.status, 200u);
  Json reply = r.json();
  EXPECT_NE(reply["active"]["id"], only["id"]);
  EXPECT_EQ(reply["active"]["title"], "设计思维工作坊 · 第 1 轮");
  ASSERT_EQ(reply["workshops"].size(), 1u);
  EXPECT_EQ(reply["workshops"][0]["id"], reply["active"]["id"]);
  EXPECT_FALSE(fs::exists(data() / (only["id"].get<std::string>() + ".json")));

  // Deleting what does not exist is no error and leaves the active workshop as it was.
  for (const char* id : {"ws-none", "%E6%99%A8"}) {
    HttpResponse again = server_.request({"DELETE", std::string("/api/workshops/") + id, {}, ""});
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.json()["active"]["id"], reply["active"]["id"]);
  }
}

TEST(WorkshopRoutesRandom, FailingRandomSourceAnswers500AndSavesNothing) {
  InProcessServer server(
      [](AppState& s) { s.new_uuid = [] { return Outcome<std::string>::failure("无法读取系统随机数"); }; });
  // All three requests need a new id: POST directly, GET and DELETE because the folder is empty
  // and they must supply an active workshop.
  for (auto r : {server.json("POST", "/api/workshops", Json::object()), server.get("/api/workshops"),
                 server.request({"DELETE", "/api/workshops/ws-1", {}, ""})}) {
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.json(), (Json{{"error", "无法生成工作坊编号：无法读取系统随机数"}}));
  }
  // The id is needed before anything is written, so not even a partial file may remain.
  EXPECT_TRUE(fs::is_empty(server.state().data_dir));
  EXPECT_EQ(server.get("/api/health").status, 200u);
}

}  // namespace
}  // namespace velk
