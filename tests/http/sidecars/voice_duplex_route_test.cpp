// POST /api/workshops/:id/steps/:idx/voice-duplex against the fake voice
// engine the server started.
#include <gtest/gtest.h>

#include <string>

#include "tests/http/sidecars/sidecar_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

// Sends voice turns to a step and checks the reply, what the fake engine received and the workshop
// file. A turn passes the step lock, goes to the engine with the step's context, is added to the
// step's notes and saved, and comes back together with the saved document. Where the engine fails,
// the reply is 500 and the file must not change. The engine's log grows over the whole suite, so
// the tests compare its size with a count taken before.
class VoiceDuplexRoute : public SidecarServerSuite {
 protected:
  // The index counts from 0 as in the document's "steps", so 1 is the second step and 6 is the
  // report behind the last one.
  static HttpResponse exchange(const std::string& id, int index, const Json& body) {
    return server_->json("POST", "/api/workshops/" + id + "/steps/" + std::to_string(index) + "/voice-duplex", body);
  }
};

TEST_F(VoiceDuplexRoute, TurnIsNotedAndTheStoredDocumentEqualsTheReply) {
  const Json before = put_workshop("ws-voice-turn");
  const std::size_t asked = voice_->requests("duplex").size();

  auto reply = exchange("ws-voice-turn", 1, Json{{"voicePort", voice_port_}, {"audioBase64", "UklGRiQAAABXQVZF"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");

  // What the engine was sent: the recording as it came, the step's fields as
  // compact sorted JSON and the facilitator prompt.
  const auto requests = voice_->requests("duplex");
  // Fatal, because the next check takes the last entry and would otherwise read a request from
  // another test.
  ASSERT_EQ(requests.size(), asked + 1);
  // The fields travel as JSON text inside a JSON string, hence the doubled escapes. Index 1
  // appears as step 02 in the context.
  EXPECT_EQ(
      requests.back().at("body"),
      "{\"audio_base64\":\"UklGRiQAAABXQVZF\",\"step_context\":\"当前步骤：第 02 步\\n已收集字段："
      "{\\\"一句原话\\\":\\\"我每天都要等二十分钟\\\",\\\"当时情境\\\":\\\"下课铃响后冲向食堂\\\",\\\"想了解什么\\\":"
      "\\\"排队时的感受\\\",\\\"访谈对象\\\":\\\"初一（3）班的小周\\\"}\",\"system_prompt\":\"你是星槎大学澜岫学院 "
      "Velk "
      "工作坊的现场语音引导师。小组围坐在摆满便利贴和大白板的桌旁，请用亲切、清晰、简短的中文口语引导他们一步步完成任务"
      "。\"}");

  const Json answer = reply.json();
  EXPECT_EQ(answer.at("transcript"), "我们想做食堂排队提醒");
  EXPECT_EQ(answer.at("reply"), "很好，请把它写在便利贴上。");
  EXPECT_EQ(answer.at("replyAudioBase64"), "UklGRg==");
  EXPECT_EQ(answer.at("mimeType"), "audio/wav");
  EXPECT_EQ(answer.at("model"), "fake-minicpm");
  // The five values above and the workshop make six, so nothing else of the engine's answer leaks
  // through.
  EXPECT_EQ(answer.size(), 6u);

  const Json& saved = answer.at("workshop");
  EXPECT_EQ(saved, stored("ws-voice-turn"));
  EXPECT_NE(saved.at("updatedAt"), before.at("updatedAt"));
  const Json& notes = saved.at("steps").at(1).at("notes");
  // The old count comes from the document as it was written, so exactly one note was added and the
  // earlier ones were kept.
  ASSERT_EQ(notes.size(), before.at("steps").at(1).at("notes").size() + 1);
  EXPECT_EQ(notes.back().at("value"), "🎙️ 我们想做食堂排队提醒");
  EXPECT_EQ(notes.back().at("reply"), "很好，请把它写在便利贴上。");
  EXPECT_EQ(notes.back().at("aiPowered"), true);
  // Nothing else of the document changes, and nothing is exported.
  Json without_note = saved;
  // Works on a copy: `notes` still refers to `saved`, so its size is that of the untouched list
  // and size - 1 names the new note.
  without_note["steps"][1]["notes"].erase(notes.size() - 1);
  // The time stamp is the other expected change. With it put back, one equality covers every
  // remaining part of the document.
  without_note["updatedAt"] = before.at("updatedAt");
  EXPECT_EQ(without_note, before);
  EXPECT_FALSE(fs::exists(server_->output_dir() / "ws-voice-turn"));
}

TEST_F(VoiceDuplexRoute, EmptyAnswerTakesTheDefaults) {
  put_workshop("ws-voice-empty");
  // Valid JSON without a single field, so each value of the reply has to come from its own
  // default, and the turn still counts as a success.
  voice_->set("duplex.reply", "{}");
  auto reply = exchange("ws-voice-empty", 0, Json{{"voicePort", voice_port_}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  Json answer = reply.json();
  const Json note = answer.at("workshop").at("steps").at(0).at("notes").back();
  answer.erase("workshop");
  EXPECT_EQ(answer, (Json{{"mimeType", "audio/wav"},
                          {"model", "MiniCPM-o 4.5 (4-bit)"},
                          {"reply", "已收到小组发言，请继续讨论并把关键点贴到白板上。"},
                          {"replyAudioBase64", ""},
                          {"transcript", "（现场语音发言）"}}));
  // The note stores the default transcript too, not an empty line behind the microphone.
  EXPECT_EQ(note.at("value"), "🎙️ （现场语音发言）");
  // A body without a recording sends an empty one.
  EXPECT_EQ(parse_json_text(voice_->requests("duplex").back().at("body").get<std::string>()).value().at("audio_base64"),
            "");
}

TEST_F(VoiceDuplexRoute, FailuresAnswer500AndLeaveTheFileAlone) {
  const std::string id = "ws-voice-fail";
  put_workshop(id);
  const std::string file_before = read_text_file(stored_path(id));
  const std::uint16_t nobody = free_port();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json body;
    std::string error_prefix;
    // False where the text goes on with the HTTP client's own words, which the test does not pin
    // down.
    bool whole;  // the error is exactly the prefix
  };
  // The first three cases reach the suite's engine and differ only in its control files; the last
  // one leaves the engine alone and changes the port.
  const Case cases[] = {
      {"engine status", [] { voice_->set("duplex.status", "500"); }, Json{{"voicePort", voice_port_}},
       "MiniCPM-o HTTP 500 Internal Server Error", true},
      {"not JSON", [] { voice_->set("duplex.reply", "<html>"); }, Json{{"voicePort", voice_port_}},
       "error decoding response body: ", false},
      {"dropped connection", [] { voice_->set("duplex.mode", "close"); }, Json{{"voicePort", voice_port_}},
       "MiniCPM-o 语音请求失败：", false},
      {"nobody on the port", [] {}, Json{{"voicePort", nobody}, {"audioBase64", "QQ=="}}, "MiniCPM-o 语音请求失败：",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the control files between cases. A "duplex.status" of 500 left behind would hide the
    // broken JSON of the next case.
    TearDown();
    c.arrange();
    auto reply = exchange(id, 2, c.body);
    EXPECT_EQ(reply.status, 500u) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const std::string error = reply.json().value("error", "");
    if (c.whole) {
      EXPECT_EQ(error, c.error_prefix);
    } else {
      EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
      // The prefix alone would tell the team nothing about the cause, so something has to follow
      // it.
      EXPECT_GT(error.size(), c.error_prefix.size()) << "the client's own description follows";
    }
    EXPECT_EQ(read_text_file(stored_path(id)), file_before);
  }
}

TEST_F(VoiceDuplexRoute, PortOtherThanAnIntegerGoesToTheDefault) {
  // Meaningful only where nothing answers on the default port.
  if (server_->get("/api/voice/status").json().at("ok") == true) GTEST_SKIP() << "a voice engine answers on 8088";
  put_workshop("ws-voice-port");
  const std::size_t asked = voice_->requests("duplex").size();
  // The first and last values contain the live engine's port, as text and with a half added, so a
  // lenient reading would reach it. 65536 and -1 lie just outside the 16-bit range.
  for (const Json& port : {Json(std::to_string(voice_port_)), Json(65536), Json(-1), Json(voice_port_ + 0.5)}) {
    auto reply = exchange("ws-voice-port", 0, Json{{"voicePort", port}});
    EXPECT_EQ(reply.status, 500u) << to_wire_text(port);
    // The error names the port that was tried, which shows the fallback to the default and not
    // merely some failure.
    EXPECT_NE(reply.json().value("error", "").find("8088"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(voice_->requests("duplex").size(), asked);
}

TEST_F(VoiceDuplexRoute, LockAndMissingWorkshop) {
  // With no step confirmed, only the first step and the report are open.
  put_workshop("ws-voice-open", [](Json& doc) {
    for (auto& step : doc["steps"]) step["confirmed"] = false;
  });
  const std::size_t asked = voice_->requests("duplex").size();
  auto missing = exchange("ws-voice-none", 0, Json{{"voicePort", voice_port_}});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "{\"error\":\"未找到工作坊\"}");
  // Index 1 needs step 0 confirmed. The workshop exists here, so the answer is 403 and not the 404
  // above.
  auto locked = exchange("ws-voice-open", 1, Json{{"voicePort", voice_port_}});
  EXPECT_EQ(locked.status, 403u);
  EXPECT_EQ(locked.body, "{\"error\":\"前序步骤尚未确认，无法操作当前步骤。\"}");
  EXPECT_EQ(voice_->requests("duplex").size(), asked) << "a locked step reached the engine";

  // The report (index 6) is never locked; it has no step to take a note.
  const Json before = stored("ws-voice-open");
  auto report = exchange("ws-voice-open", 6, Json{{"voicePort", voice_port_}});
  ASSERT_EQ(report.status, 200u) << report.body;
  EXPECT_EQ(voice_->requests("duplex").size(), asked + 1);
  // Only the steps are compared with the earlier document; whether the time stamp moves is left
  // open. The next check still ties the reply to the file.
  EXPECT_EQ(report.json().at("workshop").at("steps"), before.at("steps"));
  EXPECT_EQ(report.json().at("workshop"), stored("ws-voice-open"));
}

}  // namespace
}  // namespace velk::testing
