// POST /api/workshops/:id/steps/4/generate-image against the fake image
// engine the server started, and the fake Ollama for the English prompt.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/fakes/fake_ollama.h"
#include "tests/http/sidecars/sidecar_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

// Posts to the picture route and compares three views of one call: the HTTP reply, the request the
// fake engine logged and the workshop file. A successful call passes the step gate, settles the
// prompt, has the engine draw, then saves picture and note and returns the saved document. The
// prompt is one of the fixed texts unless the request names a language model that answers with
// usable text. Server and engine log are shared by the suite, so the tests compare request counts
// with one taken beforehand, or read the newest entry.
constexpr const char* kInterfaceBase =
    "clean modern UI dashboard wireframe mockup, flat vector interface design, crisp minimal layout, soft neutral "
    "background, high readability, design thinking prototype concept for modern smart campus and collaborative service";
// The fixed prompt for prototype type 1; the one above belongs to type 0.
constexpr const char* kPhysicalBase =
    "isometric architectural and industrial product concept illustration, bright studio lighting, clean diagram, no "
    "text, design thinking prototype concept for modern smart campus and collaborative service";

class PrototypeImageRoute : public SidecarServerSuite {
 protected:
  // Blocks until the server answers. Being static, it can also be called from a lambda that
  // captures nothing, as the slow drawing test does.
  static HttpResponse generate(const std::string& id, Json body) {
    return server_->json("POST", "/api/workshops/" + id + "/steps/4/generate-image", body);
  }
  // Parses twice: the log entry is JSON whose "body" is the raw request text. The log spans the
  // suite, so call this only after a drawing has reached the engine, or back() may give another
  // test's request or have nothing to return.
  static Json last_generate_request() {
    return parse_json_text(image_->requests("generate").back().at("body").get<std::string>()).value();
  }
};

// The request names neither a type nor a language model, so the type stored in the workshop picks
// the fixed prompt.
TEST_F(PrototypeImageRoute, PictureIsStoredInStep05AndTheStoredDocumentEqualsTheReply) {
  const Json before = put_workshop("ws-image-draw", [](Json& doc) { doc["steps"][4]["prototypeImage"] = 1; });
  // A JPEG type shows that the data URL takes its type from the engine's answer. The 2345 ms come
  // back unchanged as elapsedMs, but as 2.3 seconds in the note.
  image_->set("generate.reply", R"({"image_base64":"/9j/4AAQ","mime_type":"image/jpeg","elapsed_ms":2345})");

  // 20 steps are asked for and the engine gets 8, so the number is capped before it is passed on.
  auto reply = generate("ws-image-draw", Json{{"imagePort", image_port_}, {"steps", 20}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");
  // Compared as text, so key order and number format count as well as the values.
  EXPECT_EQ(image_->requests("generate").back().at("body"),
            std::string("{\"guidance_scale\":1.5,\"height\":512,\"negative_prompt\":\"blurry, low quality, distorted, "
                        "watermark, ugly, text, letters, subtitle\",\"prompt\":\"") +
                kPhysicalBase + "\",\"steps\":8,\"width\":768}");

  Json answer = reply.json();
  const Json saved = answer.at("workshop");
  // With the document taken out, the equality below covers the whole rest of the answer, and an
  // extra key would fail it.
  answer.erase("workshop");
  EXPECT_EQ(answer, (Json{{"dataUrl", "data:image/jpeg;base64,/9j/4AAQ"},
                          {"elapsedMs", 2345},
                          {"englishPrompt", kPhysicalBase},
                          {"model", "SD 1.5 + LCM"}}));
  EXPECT_EQ(saved, stored("ws-image-draw"));
  const Json& step = saved.at("steps").at(4);
  // The type chosen before the call must survive it; the drawn picture goes to a key of its own.
  EXPECT_EQ(step.at("prototypeImage"), 1);
  EXPECT_EQ(step.at("customPrototypeImage"), "data:image/jpeg;base64,/9j/4AAQ");
  EXPECT_EQ(step.at("generatedPrompt"), kPhysicalBase);
  ASSERT_EQ(step.at("notes").size(), before.at("steps").at(4).at("notes").size() + 1);
  EXPECT_EQ(step.at("notes").back().at("value"), "🎨 使用本地 SD 1.5 + LCM 生成原型主图");
  EXPECT_EQ(step.at("notes").back().at("reply"),
            "已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 2.3 秒），右侧原型展示板已自动更新。");
  EXPECT_EQ(step.at("notes").back().at("aiPowered"), true);
  EXPECT_FALSE(fs::exists(server_->output_dir() / "ws-image-draw"));

  // The next picture without a type draws the same kind again.
  ASSERT_EQ(generate("ws-image-draw", Json{{"imagePort", image_port_}}).status, 200u);
  EXPECT_EQ(last_generate_request().at("prompt"), kPhysicalBase);
  // This second request gives no step count, so the default of 6 is sent.
  EXPECT_EQ(last_generate_request().at("steps"), 6);
}

TEST_F(PrototypeImageRoute, LanguageModelWritesThePromptWhenItAnswers) {
  put_workshop("ws-image-model");
  fakes::FakeOllama ollama;
  ollama.set_chat_content("cardboard pickup locker, phone app, isometric");
  // The port of the fake goes into the request itself, so no Ollama on the host is involved.
  const Json engine = {{"model", "qwen3.5:4b"}, {"port", ollama.port()}};

  // Type 2 asks for the comic storyboard style, which is drawn 768 high instead of the 512 of type
  // 1.
  auto reply = generate("ws-image-model", Json{{"imagePort", image_port_}, {"prototypeType", 2}, {"engine", engine}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json().at("englishPrompt"), "cardboard pickup locker, phone app, isometric");
  // A type given in the request is also saved, so it becomes the workshop's own.
  EXPECT_EQ(reply.json().at("workshop").at("steps").at(4).at("prototypeImage"), 2);
  EXPECT_EQ(last_generate_request().at("prompt"), "cardboard pickup locker, phone app, isometric");
  EXPECT_EQ(last_generate_request().at("height"), 768);

  const auto chats = ollama.bodies_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].at("model"), "qwen3.5:4b");
  const Json& messages = chats[0].at("messages");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("content"),
            "You output only a single concise English Stable Diffusion prompt with no explanations.");
  // The brief is put into the instruction as it stands: the literal {} in the visual description
  // has to come through and must not be treated as a placeholder.
  EXPECT_EQ(
      messages[1].at("content"),
      "Convert this Chinese design-thinking prototype brief into ONE concise English Stable Diffusion 1.5 prompt "
      "(max 50 words, comma-separated visual tags, no Chinese, no markdown):\nIdea: 课间预约取餐柜\nPurpose: "
      "演示预约到取餐的流程\nVisual description: 纸板取餐柜与手机界面{}草图\nRequired style: 3x3 grid comic "
      "storyboard illustration, 9 square panels, warm modern animation illustration style, NO text, NO subtitles, "
      "NO speech bubbles");
  // Compared with a tolerance because 0.3 has no exact binary form: passed through a float it
  // becomes about 0.30000001.
  EXPECT_NEAR(chats[0].at("options").at("temperature").get<double>(), 0.3, 1e-6);
  EXPECT_EQ(chats[0].at("options").at("num_predict"), 120);

  // An empty answer or a failing model leaves the fixed prompt; the picture is
  // still drawn.
  ollama.set_chat_content("   ");
  // The workshop holds type 2 from the request above, so a 0 mistaken for "not given" would yield
  // the storyboard prompt and fail here. The blanks in the model's answer count as empty.
  auto empty = generate("ws-image-model", Json{{"imagePort", image_port_}, {"prototypeType", 0}, {"engine", engine}});
  ASSERT_EQ(empty.status, 200u) << empty.body;
  EXPECT_EQ(empty.json().at("englishPrompt"), kInterfaceBase);
  ollama.answer("/api/chat", fakes::FakeResponse::json(500, "{}"));
  auto failing = generate("ws-image-model", Json{{"imagePort", image_port_}, {"prototypeType", 0}, {"engine", engine}});
  ASSERT_EQ(failing.status, 200u) << failing.body;
  EXPECT_EQ(failing.json().at("englishPrompt"), kInterfaceBase);
  // One chat for each of the three requests: the model is asked again after a bad answer, but not
  // twice within one request.
  EXPECT_EQ(ollama.bodies_to("/api/chat").size(), 3u);
}

TEST_F(PrototypeImageRoute, GateAsksNeitherEngine) {
  // Step 5 has index 4, so leaving index 3 unconfirmed is enough to close the gate.
  put_workshop("ws-image-gate", [](Json& doc) { doc["steps"][3]["confirmed"] = false; });
  fakes::FakeOllama ollama;
  const std::size_t drawn = image_->requests("generate").size();
  auto reply = generate("ws-image-gate", Json{{"imagePort", image_port_},
                                              {"engine", {{"model", "qwen3.5:4b"}, {"port", ollama.port()}}}});
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.body, "{\"error\":\"请先完成前四步，再生成原型主图。\"}");
  EXPECT_EQ(image_->requests("generate").size(), drawn);
  // The language model must stay unasked too, so the gate has to come before the prompt is
  // written.
  EXPECT_TRUE(ollama.requests_to("/api/chat").empty());

  // This workshop was never written; a missing one answers 404, not the gate's 403.
  auto missing = generate("ws-image-none", Json{{"imagePort", image_port_}});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "{\"error\":\"未找到工作坊\"}");
}

TEST_F(PrototypeImageRoute, EngineFailuresAnswer502AndLeaveTheFileAlone) {
  const std::string id = "ws-image-fail";
  put_workshop(id);
  // The raw text is kept, not the parsed document, so even a rewrite with the same content but
  // another layout would show.
  const std::string file_before = read_text_file(stored_path(id));
  const std::uint16_t nobody = free_port();
  const std::string no_engine = "未检测到 127.0.0.1:" + std::to_string(nobody) +
                                " 上的 SD 1.5 + LCM 本地图片引擎，请先在右上角「本地引擎」或「模型管理」中启动。";
  // A connection dropped by a running engine is reported in the same words as a port where nobody
  // listens; only the port number differs.
  const std::string dropped = "未检测到 127.0.0.1:" + std::to_string(image_port_) +
                              " 上的 SD 1.5 + LCM 本地图片引擎，请先在右上角「本地引擎」或「模型管理」中启动。";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint16_t port;
    std::string error;  // a trailing "…" asks only for this beginning
  };
  // The last three cases are well-formed JSON with status 200 and still lack a usable picture: key
  // missing, value null, and an array where an object is expected.
  const Case cases[] = {
      {"nobody on the port", [] {}, nobody, no_engine},
      {"dropped connection", [] { image_->set("generate.mode", "close"); }, image_port_, dropped},
      {"engine status", [] { image_->set("generate.status", "503"); }, image_port_,
       "SD 1.5 + LCM 返回 HTTP 503 Service Unavailable"},
      {"not JSON", [] { image_->set("generate.reply", "Traceback (most recent call last)"); }, image_port_,
       "error decoding response body: …"},
      {"no picture", [] { image_->set("generate.reply", R"({"mime_type":"image/png","elapsed_ms":10})"); }, image_port_,
       "图片引擎未返回图像数据"},
      {"picture not a text", [] { image_->set("generate.reply", R"({"image_base64":null})"); }, image_port_,
       "图片引擎未返回图像数据"},
      {"not an object", [] { image_->set("generate.reply", R"(["iVBORw0KGgo="])"); }, image_port_,
       "图片引擎未返回图像数据"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand to remove the control files of the case before. Otherwise "generate.mode" set
    // to "close" would still drop the connection in the case after it. It does not stop the
    // engine.
    TearDown();
    c.arrange();
    auto reply = generate(id, Json{{"imagePort", c.port}});
    EXPECT_EQ(reply.status, 502u) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // A reply without "error" gives an empty string here, which matches no case.
    const std::string error = reply.json().value("error", "");
    const std::string ellipsis = "…";
    if (c.error.size() > ellipsis.size() &&
        c.error.compare(c.error.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      // size() counts bytes and "…" takes three in UTF-8, so the whole character is cut off and
      // "error decoding response body: " remains as the beginning to look for.
      const std::string start = c.error.substr(0, c.error.size() - ellipsis.size());
      // rfind with position 0 can only match at the very start, so this is a "starts with" test.
      EXPECT_EQ(error.rfind(start, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // A failed drawing may leave no trace: no note, no new time stamp, no picture.
    EXPECT_EQ(read_text_file(stored_path(id)), file_before);
  }
}

TEST_F(PrototypeImageRoute, SlowDrawingDoesNotHoldUpOtherRequests) {
  put_workshop("ws-image-slow");
  // In this mode the engine takes the request and holds its answer until the release file is
  // written.
  image_->set("generate.mode", "wait");
  const std::size_t drawn = image_->requests("generate").size();
  // The launch policy matters: a deferred task would not start before get(), and the wait below
  // would never see its request.
  auto waiting = std::async(std::launch::async, [] {
    return generate("ws-image-slow", Json{{"imagePort", image_port_}});
  });
  ASSERT_TRUE(image_->wait_for_requests("generate", drawn + 1, std::chrono::seconds(30)));

  // The drawing is now inside the engine; the server answers others meanwhile.
  EXPECT_EQ(server_->get("/api/health").status, 200u);
  EXPECT_EQ(server_->get("/api/image/status?port=" + std::to_string(image_port_)).json().at("ok"), true);
  // Reading the very workshop that is being drawn for must not wait either.
  EXPECT_EQ(server_->get("/api/workshops/ws-image-slow").status, 200u);
  // A wait of zero only asks for the state; timeout means the request is still running, so the
  // answers above really came during the drawing.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the drawing finished before it was let go";

  image_->set("generate.release", "");
  auto reply = waiting.get();
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json().at("workshop"), stored("ws-image-slow"));
}

}  // namespace
}  // namespace velk::testing
