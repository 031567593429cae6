// Many requests that change workshops at the same moment: every one is
// answered without an error, every file parses afterwards, and a save of one
// workshop never waits for a save of another.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/base/path_lock.h"
#include "server/store/workshop_files.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::InProcessServer;
using testing::read_text_file;

constexpr int kRequests = 32;

class ConcurrentSaves : public ::testing::Test {
 protected:
  std::string create(const std::string& title) {
    auto made = server_.json("POST", "/api/workshops", Json{{"title", title}});
    EXPECT_EQ(made.status, 200u) << made.body;
    return made.json()["workshop"]["id"];
  }
  fs::path data() const { return server_.state().data_dir; }

  // Sends one PATCH per id, all released at the same moment.
  std::vector<HttpResponse> patch_all_at_once(const std::vector<std::string>& ids) {
    std::latch start(static_cast<std::ptrdiff_t>(ids.size()));
    std::vector<std::future<HttpResponse>> replies;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      replies.push_back(std::async(std::launch::async, [&, i] {
        start.arrive_and_wait();
        return server_.json("PATCH", "/api/workshops/" + ids[i], Json{{"teamName", "队" + std::to_string(i)}});
      }));
    }
    std::vector<HttpResponse> out;
    for (auto& r : replies) out.push_back(r.get());
    return out;
  }

  void expect_every_file_parses() {
    for (const auto& entry : fs::directory_iterator(data())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
      EXPECT_TRUE(parse_json_text(read_text_file(entry.path())).ok()) << name;
    }
  }

  InProcessServer server_;
};

TEST_F(ConcurrentSaves, ThirtyTwoChangesOfOneWorkshop) {
  const std::string id = create("同一个");
  std::vector<HttpResponse> replies = patch_all_at_once(std::vector<std::string>(kRequests, id));
  std::set<std::string> written;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(replies[i].status, 200u) << i << ": " << replies[i].body;
    EXPECT_EQ(replies[i].json()["workshop"]["teamName"], "队" + std::to_string(i));
    written.insert("队" + std::to_string(i));
  }
  expect_every_file_parses();
  // The last rename wins; it is one of the changes, whole.
  std::optional<Json> stored = load_workshop(data(), id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(written.count((*stored)["teamName"].get<std::string>()), 1u);
  EXPECT_EQ((*stored)["title"], "同一个");
}

TEST_F(ConcurrentSaves, ThirtyTwoChangesOfDifferentWorkshops) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRequests; ++i) ids.push_back(create("工作坊 " + std::to_string(i)));
  std::vector<HttpResponse> replies = patch_all_at_once(ids);
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(replies[i].status, 200u) << i << ": " << replies[i].body;
  expect_every_file_parses();
  for (int i = 0; i < kRequests; ++i) {
    std::optional<Json> stored = load_workshop(data(), ids[i]);
    ASSERT_TRUE(stored.has_value()) << ids[i];
    EXPECT_EQ((*stored)["teamName"], "队" + std::to_string(i));
    EXPECT_EQ((*stored)["title"], "工作坊 " + std::to_string(i));
  }
  EXPECT_EQ(server_.get("/api/workshops").json()["workshops"].size(), static_cast<std::size_t>(kRequests));
}

// While the save lock of one workshop's file is held here, a save of that
// workshop cannot finish, and a save of another workshop still does.
TEST_F(ConcurrentSaves, ASaveWaitsOnlyForItsOwnWorkshop) {
  const std::string held_id = create("被占用");
  const std::string free_id = create("不相干");
  std::future<HttpResponse> held_save;
  {
    PathLock lock(resolve_workshop_path(data(), held_id).value());
    held_save = std::async(std::launch::async, [&] {
      return server_.json("PATCH", "/api/workshops/" + held_id, Json{{"teamName", "等锁"}});
    });
    HttpResponse other = server_.json("PATCH", "/api/workshops/" + free_id, Json{{"teamName", "照常"}});
    ASSERT_EQ(other.status, 200u) << other.body;
    EXPECT_EQ(load_workshop(data(), free_id).value()["teamName"], "照常");
    // Cannot be ready: its save needs the lock this scope holds.
    EXPECT_EQ(held_save.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_NE(load_workshop(data(), held_id).value()["teamName"], "等锁");
  }
  HttpResponse released = held_save.get();
  ASSERT_EQ(released.status, 200u) << released.body;
  EXPECT_EQ(load_workshop(data(), held_id).value()["teamName"], "等锁");
}

}  // namespace
}  // namespace velk
