// The real server is killed with SIGKILL at random moments while it saves a
// large workshop over and over. Whatever the moment, the workshop file must
// hold one whole saved version — never an empty, half-written or lost one —
// and the next server must list that workshop once, whatever temporary file
// the killed save left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "server/base/json_text.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_text_file;

constexpr std::size_t kPhotoBytes = 4 * 1024 * 1024;
// Enough kills that land between the write of the temporary file and its
// rename; the round limit keeps the test short on a slow machine.
constexpr int kWantedMidSaveKills = 6;
constexpr int kMaxRounds = 40;

ServerProcess::Options on_folder(const fs::path& data) {
  ServerProcess::Options options;
  options.env["VELK_DATA_DIR"] = data.string();
  return options;
}

// The document without what every save changes.
Json without_save_marks(Json doc) {
  doc.erase("updatedAt");
  doc.erase("teamName");
  return doc;
}

TEST(CrashDuringSave, EveryKillLeavesOneWholeSavedVersion) {
  TempDir folder;
  const fs::path data = folder.path() / "data";
  fs::create_directories(data);

  std::string id;
  {
    ServerProcess first(on_folder(data));
    auto made = first.json("POST", "/api/workshops", Json{{"title", "断电测试"}});
    ASSERT_EQ(made.status, 200u) << made.body;
    id = made.json()["workshop"]["id"];
  }
  const fs::path file = data / (id + ".json");
  const fs::path temporary = data / (id + ".json.tmp");
  Json base = parse_json_text(read_text_file(file)).value();
  base["steps"][1]["discoveryPhoto"] = {{"dataUrl", "data:image/jpeg;base64," + std::string(kPhotoBytes, 'Q')},
                                        {"name", "photo.jpg"}};
  base["teamName"] = "v0";
  write_text_file(file, to_file_text(base));
  const Json fixed_part = without_save_marks(base);

  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(0, 250);

  int last_sent = 0;   // the teamName number of the newest PATCH sent
  int last_acked = 0;  // ... and of the newest one answered 200
  int mid_save_kills = 0;
  int rounds = 0;
  for (; rounds < kMaxRounds && mid_save_kills < kWantedMidSaveKills; ++rounds) {
    ServerProcess server(on_folder(data));

    // The listing of a fresh server finds the workshop once: a complete or
    // partial .json.tmp of the previous round is no workshop, and a broken
    // workshop file would have made it create a new one.
    auto listed = server.get("/api/workshops");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    ASSERT_EQ(listed.json()["workshops"].size(), 1u) << "round " << rounds;
    EXPECT_EQ(listed.json()["workshops"][0]["id"], id);
    EXPECT_EQ(listed.json()["active"]["id"], id);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{last_sent};
    std::atomic<int> acked{last_acked};
    std::thread saver([&] {
      while (!stop) {
        int n = sent + 1;
        sent = n;
        auto reply = server.json("PATCH", "/api/workshops/" + id, Json{{"teamName", "v" + std::to_string(n)}});
        if (reply.status != 200) return;  // the server is gone
        acked = n;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    server.send_signal(SIGKILL);
    ASSERT_TRUE(server.wait_exit(std::chrono::seconds(10)).has_value());
    stop = true;
    saver.join();
    last_sent = sent;
    last_acked = acked;
    if (fs::exists(temporary)) ++mid_save_kills;

    Outcome<Json> stored = parse_json_text(read_text_file(file));
    ASSERT_TRUE(stored.ok()) << "round " << rounds << ": " << stored.error();
    const Json& doc = stored.value();
    EXPECT_EQ(without_save_marks(doc), fixed_part) << "round " << rounds;
    ASSERT_TRUE(doc["teamName"].is_string());
    const std::string team = doc["teamName"];
    ASSERT_EQ(team.front(), 'v');
    const int version = std::stoi(team.substr(1));
    // Saves are answered only once they are on disk, and none is invented.
    EXPECT_GE(version, last_acked) << "round " << rounds;
    EXPECT_LE(version, last_sent) << "round " << rounds;
    ASSERT_TRUE(doc["updatedAt"].is_string());
  }
  RecordProperty("rounds", rounds);
  RecordProperty("mid_save_kills", mid_save_kills);
  EXPECT_GT(last_acked, 0) << "no save ever completed between the kills";
  EXPECT_GE(mid_save_kills, 1) << "no kill landed inside a save in " << rounds << " rounds";

  // The next save of the workshop replaces any leftover temporary file.
  ServerProcess after(on_folder(data));
  auto saved = after.json("PATCH", "/api/workshops/" + id, Json{{"teamName", "最后"}});
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(parse_json_text(read_text_file(file)).value()["teamName"], "最后");
}

}  // namespace
}  // namespace velk
