// What the page is told about the image and voice engines, against a fake
// engine that answers /health as told.
#include "server/engines/sidecar_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeResponse;

// The response is captured by copy, so the fake can go on answering after this function has
// returned. Paths other than /health get a 404 with an empty object, so a check that asked for the
// wrong path would see a failure instead of the scripted answer.
FakeHttpServer health_answering(FakeResponse response) {
  return FakeHttpServer([response](const fakes::FakeRequest& request) {
    return request.path == "/health" ? response : FakeResponse::json(404, "{}");
  });
}

TEST(ImageEngineStatus, ReportsWhatTheHealthCheckSays) {
  struct Case {
    const char* name;
    FakeResponse answer;
    bool ok;
    const char* model;
    const char* device;
    std::string message;  // after the port's own text
  };
  const std::string down_message = " 的 SD 1.5 + LCM 图片引擎";
  // A success status with a JSON body is enough for ok: 200 and 201 both pass, and even the array
  // [1] counts as an answer. Model and device are taken only when they are texts; otherwise "SD
  // 1.5 + LCM" and "mps" stand in. The 503 case shows that the model named in a failed answer is
  // not used, and that a down engine has a longer model label and an empty device.
  const Case cases[] = {
      {"model and device", FakeResponse::json(200, R"({"model":"sd15-lcm-int8","device":"cuda","x":1})"), true,
       "sd15-lcm-int8", "cuda", "本地图片引擎就绪 · sd15-lcm-int8 (cuda)"},
      {"empty object", FakeResponse::json(200, "{}"), true, "SD 1.5 + LCM", "mps",
       "本地图片引擎就绪 · SD 1.5 + LCM (mps)"},
      {"not an object", FakeResponse::json(201, "[1]"), true, "SD 1.5 + LCM", "mps",
       "本地图片引擎就绪 · SD 1.5 + LCM (mps)"},
      {"texts of another type", FakeResponse::json(200, R"({"model":1,"device":null})"), true, "SD 1.5 + LCM", "mps",
       "本地图片引擎就绪 · SD 1.5 + LCM (mps)"},
      {"503", FakeResponse::json(503, R"({"model":"busy"})"), false, "SD 1.5 + LCM (4-6步加速)", "", ""},
      {"not JSON", FakeResponse::text(200, "ok"), false, "SD 1.5 + LCM (4-6步加速)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = health_answering(c.answer);
    const Json status = image_engine_status(engine.port());
    // The fake's port is known only at run time, so the text for a down engine is put together
    // here and the message of the failing cases stays empty in the table.
    const std::string port = std::to_string(engine.port());
    // The whole object is compared, so a key added to the status or dropped from it fails the test
    // as well as a wrong value.
    EXPECT_EQ(status, (Json{{"device", c.device},
                            {"message", c.ok ? c.message : "未检测到 127.0.0.1:" + port + down_message},
                            {"model", c.model},
                            {"ok", c.ok},
                            {"port", engine.port()}}));
  }
  // Here nothing listens at all, unlike the 503 and non-JSON cases, where a server answers badly.
  // The page gets the same message for both.
  const std::uint16_t nobody = testing::free_port();
  EXPECT_EQ(image_engine_status(nobody).at("message"),
            "未检测到 127.0.0.1:" + std::to_string(nobody) + " 的 SD 1.5 + LCM 图片引擎");
}

TEST(ImageEngineStatus, HealthCheckGivesUpAfterThreeSeconds) {
  FakeResponse silent;
  // The fake is told to hang, so the check has to end the wait by itself.
  silent.kind = FakeResponse::Kind::hang;
  auto engine = health_answering(silent);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(image_engine_status(engine.port()).at("ok"), false);
  // The bound is far looser than the three seconds in the test's name: a slow machine still
  // passes, a check that waits much longer does not. The steady clock keeps changes of the system
  // time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(VoiceEngineStatus, FallbackTableWhenTheEngineIsDown) {
  // The failed answer is built by hand, so no server is needed and the table can use the fixed
  // port 8088.
  EngineAnswer down;
  down.failure = EngineAnswer::Failure::transport;
  const std::string message = "未检测到 127.0.0.1:8088 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式";
  struct Case {
    bool runtime;
    bool system_speech;
    Json expected;
  };
  // The neural speech runtime wins whenever it is there, so the first two cases expect the same
  // object whatever the system command. Without it, the system command decides between
  // "fallback-local-speech" and "browser-speech", while message and model stay the same.
  const Case cases[] = {
      {true,
       true,
       {{"duplex", false},
        {"kokoroReady", true},
        {"mode", "kokoro-v1.1-zh"},
        {"message", "开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 全双工端口 8088 未启动）"},
        {"model", "Kokoro v1.1-zh (开源神经中文语音 · 音色 zf_001)"},
        {"ok", false},
        {"port", 8088}}},
      {true,
       false,
       {{"duplex", false},
        {"kokoroReady", true},
        {"mode", "kokoro-v1.1-zh"},
        {"message", "开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 全双工端口 8088 未启动）"},
        {"model", "Kokoro v1.1-zh (开源神经中文语音 · 音色 zf_001)"},
        {"ok", false},
        {"port", 8088}}},
      {false,
       true,
       {{"duplex", false},
        {"kokoroReady", false},
        {"mode", "fallback-local-speech"},
        {"message", message},
        {"model", "MiniCPM-o 4.5 (4-bit · ~5.5GB)"},
        {"ok", false},
        {"port", 8088}}},
      {false,
       false,
       {{"duplex", false},
        {"kokoroReady", false},
        {"mode", "browser-speech"},
        {"message", message},
        {"model", "MiniCPM-o 4.5 (4-bit · ~5.5GB)"},
        {"ok", false},
        {"port", 8088}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voice_engine_status_of(down, 8088, c.runtime, c.system_speech), c.expected)
        << c.runtime << c.system_speech;
  }
}

TEST(VoiceEngineStatus, AnsweringEngineAndTheSpeechRuntimeUnderTheRoot) {
  testing::TempDir root;
  // The runtime search also reads this variable. A value inherited from the shell could make
  // kokoroReady true although the temporary root is still empty.
  unsetenv("VELK_SPEECH_RUNTIME");
  auto engine = health_answering(FakeResponse::json(200, R"({"model":"MiniCPM-o 4.5 int4"})"));

  EXPECT_EQ(voice_engine_status(engine.port(), root.path()), (Json{{"duplex", true},
                                                                   {"kokoroReady", false},
                                                                   {"mode", "minicpm-o-4.5-4bit"},
                                                                   {"message", "全双工语音就绪 · MiniCPM-o 4.5 int4"},
                                                                   {"model", "MiniCPM-o 4.5 int4"},
                                                                   {"ok", true},
                                                                   {"port", engine.port()}}));

  testing::write_text_file(root.path() / "speech-output" / "wexmoor-tts", "tool");
  // The new responder keeps the same engine and port but names no model, so the default label must
  // appear. The runtime file written just before turns kokoroReady on without changing the mode,
  // because an answering engine comes first.
  engine.set_responder([](const fakes::FakeRequest&) { return FakeResponse::json(200, "{}"); });
  const Json up = voice_engine_status(engine.port(), root.path());
  EXPECT_EQ(up.at("kokoroReady"), true);
  EXPECT_EQ(up.at("mode"), "minicpm-o-4.5-4bit");
  EXPECT_EQ(up.at("model"), "MiniCPM-o 4.5 (4-bit · ~5.5GB)");

  const std::uint16_t nobody = testing::free_port();
  // The root still holds the speech tool, so with the engine gone the status moves to the neural
  // voice: kokoroReady stays true, while ok and duplex become false.
  const Json down = voice_engine_status(nobody, root.path());
  EXPECT_EQ(down.at("mode"), "kokoro-v1.1-zh");
  EXPECT_EQ(down.at("kokoroReady"), true);
  EXPECT_EQ(down.at("duplex"), false);
  EXPECT_EQ(down.at("ok"), false);
}

}  // namespace
}  // namespace velk
