// While the voice or the image engine works, the workshop stays the team's:
// what they change meanwhile survives the engine's answer, and a workshop
// they delete meanwhile is not brought back by it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/http/sidecars/sidecar_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kEngineAsked = std::chrono::seconds(30);

class EngineWait : public SidecarServerSuite {
 protected:
  static std::string step_route(const std::string& id, int index, const std::string& what) {
    return "/api/workshops/" + id + "/steps/" + std::to_string(index) + "/" + what;
  }
  // POSTs `body` to `target` while `engine` holds its `name` requests, and
  // returns once the engine has the request.
  static std::future<HttpResponse> send_held(const fakes::FakeSidecarScript& engine, const std::string& name,
                                             std::string target, Json body) {
    engine.set(name + ".mode", "wait");
    const std::size_t asked = engine.requests(name).size();
    auto reply = std::async(std::launch::async, [target, body] { return server_->json("POST", target, body); });
    EXPECT_TRUE(engine.wait_for_requests(name, asked + 1, kEngineAsked));
    return reply;
  }
};

TEST_F(EngineWait, EditsDuringAVoiceExchangeSurviveIt) {
  put_workshop("ws-voice-wait");
  auto exchange =
      send_held(*voice_, "duplex", step_route("ws-voice-wait", 1, "voice-duplex"), {{"voicePort", voice_port_}});

  ASSERT_EQ(server_->json("PATCH", "/api/workshops/ws-voice-wait", Json{{"teamName", "晨光队"}}).status, 200u);
  const HttpResponse edit = server_->json("POST", step_route("ws-voice-wait", 1, "action"),
                                          Json{{"action", "update_field"}, {"key", "访谈对象"}, {"value", "小李"}});
  ASSERT_EQ(edit.status, 200u) << edit.body;

  voice_->set("duplex.release", "");
  const HttpResponse answered = exchange.get();
  ASSERT_EQ(answered.status, 200u) << answered.body;
  const Json doc = stored("ws-voice-wait");
  EXPECT_EQ(doc["teamName"], "晨光队");
  EXPECT_EQ(doc["steps"][1]["fields"]["访谈对象"], "小李");
  EXPECT_EQ(doc["steps"][1]["notes"].back()["value"], "🎙️ 我们想做食堂排队提醒");
  EXPECT_EQ(answered.json()["workshop"], doc);
}

TEST_F(EngineWait, AWorkshopDeletedWhileItsPictureIsDrawnStaysDeleted) {
  put_workshop("ws-image-gone");
  auto drawing =
      send_held(*image_, "generate", step_route("ws-image-gone", 4, "generate-image"), {{"imagePort", image_port_}});
  ASSERT_EQ(server_->request({"DELETE", "/api/workshops/ws-image-gone", {}, ""}).status, 200u);

  image_->set("generate.release", "");
  const HttpResponse answered = drawing.get();
  EXPECT_EQ(answered.status, 404u);
  EXPECT_EQ(answered.body, R"({"error":"未找到工作坊"})");
  EXPECT_FALSE(fs::exists(stored_path("ws-image-gone")));
}

}  // namespace
}  // namespace velk::testing
