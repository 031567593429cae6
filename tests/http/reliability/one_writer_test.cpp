// No change of a workshop is lost: changes sent at once all land, and a turn
// that waits for the language model neither undoes what other requests
// stored meanwhile nor brings back a workshop deleted meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "server/engines/ollama_chat.h"
#include "server/store/workshop_files.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;
using fakes::FakeRequest;
using fakes::FakeResponse;
using testing::HttpResponse;
using testing::InProcessServer;

constexpr auto kTurnArrives = std::chrono::seconds(60);

// A fake Ollama whose chat turns all wait until the test lets them go, then
// answer `content`.
class HeldOllama {
 public:
  explicit HeldOllama(std::string content) {
    ollama_.server().set_responder([this, content](const FakeRequest& request) {
      if (request.path != "/api/chat") return FakeResponse::text(404, "404 page not found");
      released_.wait();
      Json reply = {{"model", "held"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
      return FakeResponse::json(200, to_wire_text(reply));
    });
  }
  // No connection of the fake may still wait when it stops.
  ~HeldOllama() { release(); }

  Json engine() const { return Json{{"model", "held"}, {"port", ollama_.port()}}; }
  bool wait_for_turn() { return ollama_.server().wait_for_requests(1, kTurnArrives); }
  void release() {
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
  FakeOllama ollama_;
};

class OneWriter : public ::testing::Test {
 protected:
  std::string create() {
    HttpResponse made = server_.json("POST", "/api/workshops", Json{{"title", "一个写者"}});
    EXPECT_EQ(made.status, 200u) << made.body;
    return made.json()["workshop"]["id"];
  }
  HttpResponse act(const std::string& id, Json body) const {
    return server_.json("POST", "/api/workshops/" + id + "/steps/0/action", body);
  }
  Json stored(const std::string& id) const { return load_workshop(server_.state().data_dir, id).value(); }

  InProcessServer server_{[](AppState& s) { s.chat = make_ollama_chat(); }};
};

TEST_F(OneWriter, FiftyEditsAtOnceAllLand) {
  constexpr int kEdits = 50;
  const std::string id = create();
  std::latch start(kEdits);
  std::vector<std::future<HttpResponse>> replies;
  for (int i = 0; i < kEdits; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] {
      start.arrive_and_wait();
      return act(id, {{"action", "update_field"}, {"key", "字段" + std::to_string(i)}, {"value", std::to_string(i)}});
    }));
  }
  for (auto& reply : replies) {
    const HttpResponse r = reply.get();
    ASSERT_EQ(r.status, 200u) << r.body;
  }
  const Json fields = stored(id)["steps"][0]["fields"];
  for (int i = 0; i < kEdits; ++i) EXPECT_EQ(fields.value("字段" + std::to_string(i), ""), std::to_string(i)) << i;
}

// The model extracts two fields of step 01 while the team, in another window,
// types the third and uploads a whiteboard photo (which notes itself in the
// same step's history as the turn does).
TEST_F(OneWriter, EditsDuringAModelTurnSurviveIt) {
  const std::string id = create();
  HeldOllama ollama(
      to_wire_text(Json{{"fields", {{"具体场景", "社区食堂"}, {"遇到的问题", "看不清菜单"}}}, {"reply", "记下了。"}}));
  auto turn = std::async(std::launch::async, [&] {
    return server_.json("POST", "/api/workshops/" + id + "/steps/0/message",
                        {{"message", "我们在社区食堂看到老人看不清菜单"}, {"engine", ollama.engine()}});
  });
  ASSERT_TRUE(ollama.wait_for_turn());

  const HttpResponse edit = act(id, {{"action", "update_field"}, {"key", "目标用户"}, {"value", "独居老人"}});
  ASSERT_EQ(edit.status, 200u) << edit.body;
  const HttpResponse photo =
      act(id, {{"action", "upload_board_photo"}, {"dataUrl", "data:image/png;base64,AAAA"}, {"name", "白板.png"}});
  ASSERT_EQ(photo.status, 200u) << photo.body;
  // Reads do not wait for the turn either.
  EXPECT_EQ(server_.get("/api/workshops/" + id).json()["workshop"]["steps"][0]["fields"]["目标用户"], "独居老人");

  ollama.release();
  const HttpResponse answered = turn.get();
  ASSERT_EQ(answered.status, 200u) << answered.body;
  const Json doc = stored(id);
  const Json& step = doc["steps"][0];
  EXPECT_EQ(step["fields"]["目标用户"], "独居老人");
  EXPECT_EQ(step["fields"]["具体场景"], "社区食堂");
  EXPECT_EQ(step["fields"]["遇到的问题"], "看不清菜单");
  ASSERT_EQ(step["boardPhotos"].size(), 1u);
  ASSERT_EQ(step["notes"].size(), 2u);
  EXPECT_EQ(step["notes"][0]["value"], "📷 已上传线下白板/便利贴照片：白板.png");
  EXPECT_EQ(step["notes"][1]["value"], "我们在社区食堂看到老人看不清菜单");
  EXPECT_EQ(answered.json()["workshop"], doc);
}

TEST_F(OneWriter, AWorkshopDeletedDuringAModelTurnStaysDeleted) {
  const std::string id = create();
  HeldOllama ollama("{}");
  auto turn = std::async(std::launch::async, [&] {
    return act(id, {{"action", "regenerate_candidates"}, {"engine", ollama.engine()}});
  });
  ASSERT_TRUE(ollama.wait_for_turn());
  ASSERT_EQ(server_.request({"DELETE", "/api/workshops/" + id, {}, ""}).status, 200u);

  ollama.release();
  const HttpResponse answered = turn.get();
  EXPECT_EQ(answered.status, 404u);
  EXPECT_EQ(answered.body, R"({"error":"未找到工作坊"})");
  EXPECT_FALSE(fs::exists(server_.state().data_dir / (id + ".json")));
  EXPECT_FALSE(fs::exists(server_.state().output_dir / id));
}

}  // namespace
}  // namespace velk
