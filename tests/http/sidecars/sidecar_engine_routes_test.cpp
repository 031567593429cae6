// The status and start routes of the image and voice engines, with the fake
// engine scripts under the server's resource root. Each test has its own
// server, since the engine slots live in the server process.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>

#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_sidecar_engine.h"
#include "tests/support/velk_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using fakes::FakeSidecarScript;
using Engine = FakeSidecarScript::Engine;

// Checks the health probe behind the status routes with an in-process HTTP fake, and the child
// processes behind the start routes with scripts that log argv, folder and pid of each launch. A
// start ends in the same answer as a status request, so both kinds of route are compared with the
// same bodies. Whether a child lives is asked with kill(pid, 0), which sends no signal. Each
// server gets these options, which give VELK_SPEECH_RUNTIME no value, so the voice mode depends on
// the port and the files a test arranges, and on the host's espeak-ng.
ServerProcess::Options without_speech_runtime() {
  ServerProcess::Options options;
  options.env["VELK_SPEECH_RUNTIME"] = std::nullopt;
  return options;
}

// Draws again until the number differs, since a port that was only drawn and not yet bound can
// come up twice. Two engines on one port would spoil tests that need both, or that need a change
// of port.
std::uint16_t other_free_port(std::uint16_t taken) {
  std::uint16_t port = free_port();
  while (port == taken) port = free_port();
  return port;
}

TEST(SidecarStatusRoutes, ProbeTheQueriedPort) {
  ServerProcess server(without_speech_runtime());
  // Only /health answers with 200, so a probe of another path would make the engine look down.
  FakeHttpServer engine([](const fakes::FakeRequest& request) {
    return request.path == "/health" ? FakeResponse::json(200, R"({"model":"sd-turbo","device":"cpu"})")
                                     : FakeResponse::json(404, "{}");
  });
  const std::string port = std::to_string(engine.port());
  // %2B is an encoded plus sign, so the value arrives as "+" and the digits. It must still be read
  // as that port, and the reply shows it without the sign.
  auto image = server.get("/api/image/status?port=%2B" + port);
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.header("content-type"), "application/json");
  EXPECT_EQ(image.body,
            "{\"device\":\"cpu\",\"message\":\"本地图片引擎就绪 · sd-turbo (cpu)\",\"model\":\"sd-turbo\","
            "\"ok\":true,\"port\":" +
                port + "}");
  // The same fake serves both probes: the voice route takes over the model name from the health
  // answer, while its mode stays fixed.
  auto voice = server.get("/api/voice/status?port=" + port);
  EXPECT_EQ(voice.body,
            "{\"duplex\":true,\"kokoroReady\":false,\"message\":\"全双工语音就绪 · sd-turbo\","
            "\"mode\":\"minicpm-o-4.5-4bit\",\"model\":\"sd-turbo\",\"ok\":true,\"port\":" +
                port + "}");
  // Each status request asks the engine anew; an answer kept from the first would leave the count
  // at 1.
  EXPECT_EQ(engine.requests_to("/health").size(), 2u);

  // Missing, not a number, one above the 16-bit limit of 65535 and negative all fall back to the
  // default. 0 fits the range and is kept.
  const std::pair<std::string, unsigned> image_ports[] = {
      {"", 8090}, {"?port=abc", 8090}, {"?port=65536", 8090}, {"?port=-1", 8090}, {"?port=0", 0}};
  for (const auto& [query, expected] : image_ports) {
    // 99999 is no possible port, so a reply without the key cannot match by chance. Only the port
    // is compared, because a real engine may be answering on the default one.
    EXPECT_EQ(server.get("/api/image/status" + query).json().value("port", 99999u), expected) << query;
    // The voice default is 8088, so the table's 8090 is translated; the 0 stays 0.
    EXPECT_EQ(server.get("/api/voice/status" + query).json().value("port", 99999u), expected == 8090 ? 8088 : expected)
        << query;
  }
}

TEST(SidecarStatusRoutes, VoiceDownReportsTheFallbackInForce) {
  ServerProcess server(without_speech_runtime());
  const std::string nobody = std::to_string(free_port());
  const std::string down = "未检测到 127.0.0.1:" + nobody + " 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式";
  // The expected mode depends on the machine: with espeak-ng installed the server can speak by
  // itself, without it the browser has to.
  const bool system_speech = fs::is_regular_file("/usr/bin/espeak-ng");
  EXPECT_EQ(server.get("/api/voice/status?port=" + nobody).body,
            "{\"duplex\":false,\"kokoroReady\":false,\"message\":\"" + down + "\",\"mode\":\"" +
                (system_speech ? "fallback-local-speech" : "browser-speech") +
                "\",\"model\":\"MiniCPM-o 4.5 (4-bit · ~5.5GB)\",\"ok\":false,\"port\":" + nobody + "}");

  // The file alone changes the next answer, without a restart, although its content is no working
  // program. The port is still down, so "ok" and "duplex" remain false.
  write_text_file(server.root() / "speech-output" / "wexmoor-tts", "tool");
  EXPECT_EQ(server.get("/api/voice/status?port=" + nobody).body,
            "{\"duplex\":false,\"kokoroReady\":true,\"message\":\"开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 "
            "全双工端口 " +
                nobody +
                " 未启动）\",\"mode\":\"kokoro-v1.1-zh\",\"model\":\"Kokoro v1.1-zh "
                "(开源神经中文语音 · 音色 zf_001)\",\"ok\":false,\"port\":" +
                nobody + "}");
}

TEST(SidecarRouteTable, PathsAndMethodsAreServedWhereTheyBelong) {
  ServerProcess server(without_speech_runtime());
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* allow;  // "" when no Allow header is expected
  };
  // ws-1 is never written. A POST to an unserved path answers 405 here, so the two 404 rows show
  // that the route was found and its workshop was not.
  const Case cases[] = {
      {"POST", "/api/voice/status", 405, "GET,HEAD"},
      {"GET", "/api/voice/start", 405, "POST"},
      {"DELETE", "/api/image/status", 405, "GET,HEAD"},
      {"GET", "/api/image/start", 405, "POST"},
      {"GET", "/api/workshops/ws-1/steps/2/voice-duplex", 405, "POST"},
      {"GET", "/api/workshops/ws-1/steps/4/generate-image", 405, "POST"},
      // Only the literal step 4 draws; "04" is no route at all.
      {"POST", "/api/workshops/ws-1/steps/04/generate-image", 405, "GET,HEAD"},
      {"POST", "/api/workshops/ws-1/steps/5/generate-image", 405, "GET,HEAD"},
      // Step 4 still has its voice turn.
      {"POST", "/api/workshops/ws-1/steps/4/voice-duplex", 404, ""},
      {"POST", "/api/workshops/ws-1/steps/4/generate-image", 404, ""},
  };
  for (const Case& c : cases) {
    auto reply = server.json(c.method, c.target, Json::object());
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    // A missing header and the table's "" become equal here, so the 404 rows also check that no
    // Allow header is sent.
    EXPECT_EQ(reply.header("allow").value_or(""), c.allow) << c.method << " " << c.target;
  }
  // Nothing can listen on port 0, so this answers quickly and shows that an engine being down is
  // still status 200.
  auto head = server.request({"HEAD", "/api/image/status?port=0", {}, ""});
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

TEST(SidecarStartRoutes, StartTheScriptUnderTheResourceRootAndAnswerItsStatus) {
  ServerProcess server(without_speech_runtime());
  // Made after the server because the scripts go under its root, and for the same reason destroyed
  // before it.
  FakeSidecarScript image(server.root(), Engine::image);
  FakeSidecarScript voice(server.root(), Engine::voice);
  const std::uint16_t image_port = free_port();
  // Both engines run at the same time, so their ports have to differ.
  const std::uint16_t voice_port = other_free_port(image_port);

  auto started = server.json("POST", "/api/image/start", Json{{"port", image_port}});
  ASSERT_EQ(started.status, 200u) << started.body;
  // The device and model are the engine's own words, so the route answers only once the new
  // process has passed a health probe.
  EXPECT_EQ(started.body,
            "{\"device\":\"mps\",\"message\":\"本地图片引擎就绪 · SD 1.5 + LCM (mps)\",\"model\":\"SD 1.5 + "
            "LCM\",\"ok\":true,\"port\":" +
                std::to_string(image_port) + "}");
  auto voiced = server.json("POST", "/api/voice/start", Json{{"port", voice_port}});
  ASSERT_EQ(voiced.status, 200u) << voiced.body;
  EXPECT_EQ(voiced.json().at("mode"), "minicpm-o-4.5-4bit");
  EXPECT_EQ(voiced.json().at("port"), voice_port);

  for (const auto* script : {&image, &voice}) {
    const auto launches = script->launches();
    ASSERT_EQ(launches.size(), 1u);
    // The loop runs over addresses, so comparing pointers tells which engine's port to expect.
    const std::uint16_t port = script == &image ? image_port : voice_port;
    // The path is made canonical on both sides, since the root may lie behind a symbolic link. The
    // port is passed as text.
    EXPECT_EQ(launches[0].at("argv"), Json::array({fs::weakly_canonical(script->script()).string(), "--host",
                                                   "127.0.0.1", "--port", std::to_string(port)}));
    EXPECT_EQ(launches[0].at("PYTHONUNBUFFERED"), "1");
    EXPECT_EQ(fs::path(launches[0].at("cwd").get<std::string>()), fs::weakly_canonical(server.root()));
  }

  // Once up, a start answers at once and starts nothing.
  EXPECT_EQ(server.json("POST", "/api/image/start", Json{{"port", image_port}}).status, 200u);
  // The count is still 1 after the second start, so the running engine was found by its port.
  EXPECT_EQ(image.launches().size(), 1u);
  // The engines outlive the server that started them.
  const pid_t engine_pid = image.launches()[0].at("pid").get<pid_t>();
  server.send_signal(SIGTERM);
  // The server must be gone before the engine is looked at; otherwise the engine might be alive
  // only because the shutdown had not got that far.
  ASSERT_TRUE(server.wait_exit(std::chrono::seconds(20)).has_value());
  EXPECT_EQ(::kill(engine_pid, 0), 0);
}

TEST(SidecarStartRoutes, TwoConcurrentStartsForOnePortStartOneProcess) {
  ServerProcess server(without_speech_runtime());
  FakeSidecarScript image(server.root(), Engine::image);
  const std::uint16_t port = free_port();
  // The late port keeps the first start waiting while the second arrives. Without the delay the
  // second could find a finished engine, and the test would pass without any overlap.
  image.delay_port(port, std::chrono::milliseconds(1500));
  auto first = std::async(std::launch::async, [&] {
    return server.json("POST", "/api/image/start", Json{{"port", port}});
  });
  auto second = std::async(std::launch::async, [&] {
    return server.json("POST", "/api/image/start", Json{{"port", port}});
  });
  EXPECT_EQ(first.get().status, 200u);
  EXPECT_EQ(second.get().status, 200u);
  // Both callers got 200 from a single launch, so the second start joined the first instead of
  // adding or replacing a process.
  EXPECT_EQ(image.launches().size(), 1u);
}

TEST(SidecarStartRoutes, StartForAnotherPortKillsAndReapsTheFirst) {
  ServerProcess server(without_speech_runtime());
  FakeSidecarScript voice(server.root(), Engine::voice);
  const std::uint16_t first_port = free_port();
  ASSERT_EQ(server.json("POST", "/api/voice/start", Json{{"port", first_port}}).status, 200u);
  ASSERT_EQ(voice.launches().size(), 1u);
  // Read before the second start, while the log holds just this one launch.
  const pid_t first_pid = voice.launches()[0].at("pid").get<pid_t>();

  // The port must change, because a start for the same port would be answered by the engine
  // already running.
  const std::uint16_t second_port = other_free_port(first_port);
  auto second = server.json("POST", "/api/voice/start", Json{{"port", second_port}});
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(second.json().at("port"), second_port);
  // The server waited for it, so it is not even a zombie any more.
  EXPECT_EQ(::kill(first_pid, 0), -1);
  // ESRCH means no such process. kill would still succeed on a child that had exited but was not
  // yet waited for.
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(voice.launches().size(), 2u);
}

TEST(SidecarStartRoutes, MissingScriptIsReportedEvenWhileAChildIsHeld) {
  ServerProcess server(without_speech_runtime());
  // No script has been placed under this root yet, so the very first start already fails.
  EXPECT_EQ(server.json("POST", "/api/image/start", Json{{"port", free_port()}}).body,
            "{\"error\":\"缺少 image-engine/sd15_lcm_server.py 启动脚本。\"}");

  FakeSidecarScript voice(server.root(), Engine::voice);
  const std::uint16_t port = free_port();
  ASSERT_EQ(server.json("POST", "/api/voice/start", Json{{"port", port}}).status, 200u);
  // The running engine has long loaded its script, so removing the file affects only later starts.
  fs::remove(voice.script());
  // Another port would normally replace the held engine. The script therefore has to be looked for
  // before the old child is killed, or a failed start would cost the team a working engine.
  auto missing = server.json("POST", "/api/voice/start", Json{{"port", other_free_port(port)}});
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(missing.header("content-type"), "application/json");
  EXPECT_EQ(missing.body, "{\"error\":\"缺少 voice/minicpm_o_server.py 启动脚本。\"}");
  // The held engine was left running.
  const pid_t held = voice.launches()[0].at("pid").get<pid_t>();
  EXPECT_EQ(::kill(held, 0), 0);
  EXPECT_EQ(server.get("/api/voice/status?port=" + std::to_string(port)).json().at("ok"), true);
}

TEST(SidecarStartRoutes, OnlyAnIntegerBodyPortIsUsed) {
  ServerProcess server(without_speech_runtime());
  // Bodies without a usable port fall back to 8090, and an engine there would turn the expected
  // errors into 200.
  if (server.get("/api/image/status").json().at("ok") == true) GTEST_SKIP() << "an image engine answers on 8090";
  FakeHttpServer elsewhere([](const fakes::FakeRequest&) { return FakeResponse::json(200, "{}"); });
  const std::uint16_t port = elsewhere.port();
  // There is no script under this root, so 200 can only come from the probe finding something
  // alive on the port. An empty JSON object is enough for that.
  auto up = server.json("POST", "/api/image/start", Json{{"port", port}});
  EXPECT_EQ(up.status, 200u);
  EXPECT_EQ(up.json().at("port"), port);
  // The string, the fraction and the array all carry the live port's number, so a lenient reading
  // would reach the fake and answer 200. The fraction must not be rounded, nor the array
  // unwrapped.
  for (const Json& body : {Json{{"port", std::to_string(port)}}, Json{{"port", 65536}}, Json{{"port", port + 0.5}},
                           Json::array({port}), Json()}) {
    auto reply = server.json("POST", "/api/image/start", body);
    EXPECT_EQ(reply.status, 500u) << to_wire_text(body);
    EXPECT_EQ(reply.body, "{\"error\":\"缺少 image-engine/sd15_lcm_server.py 启动脚本。\"}") << to_wire_text(body);
  }
  // The one probe belongs to the valid start above; none of the five bodies led to this port.
  EXPECT_EQ(elsewhere.requests_to("/health").size(), 1u);
}

}  // namespace
}  // namespace velk::testing
