// The voice turn of a step as the workshop sees it: what goes to the voice
// engine, which defaults fill its answer, and the note it leaves.
#include "server/flow/voice_exchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velk {
namespace {

// The fields of the first step are written in unsorted order, which lets the context test see the
// sorting. Both steps start with an empty notes list, which the note test needs to append to.
Json two_steps() {
  return Json{
      {"steps", Json::array({Json{{"fields", {{"目标用户", "初一学生"}, {"场景", "食堂"}}}, {"notes", Json::array()}},
                             Json{{"fields", Json::object()}, {"notes", Json::array()}}})}};
}

TEST(VoiceStepContext, NamesTheStepAndItsFieldsAsCompactSortedJson) {
  Json doc = two_steps();
  doc["steps"].push_back(Json{{"notes", Json::array()}});        // no fields object
  doc["steps"].push_back(Json{{"fields", Json::array({"a"})}});  // fields of another type
  doc["steps"].push_back(Json{{"fields", {{"b", "x\"y"}, {"a", {{"z", 1}, {"k", true}}}}}});
  // The step number is the index plus one with a plain "0" put in front, not padding to two
  // digits: index 9 gives "010". The largest index must give 18446744073709551616, so adding one
  // may not wrap round to zero. Indexes 6 and 9 lie past the five steps and give empty fields, as
  // do steps whose fields are absent or not an object.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "当前步骤：第 01 步\n已收集字段：{\"场景\":\"食堂\",\"目标用户\":\"初一学生\"}"},
      {1, "当前步骤：第 02 步\n已收集字段：{}"},
      {2, "当前步骤：第 03 步\n已收集字段：{}"},
      {3, "当前步骤：第 04 步\n已收集字段：{}"},
      {4, "当前步骤：第 05 步\n已收集字段：{\"a\":{\"k\":true,\"z\":1},\"b\":\"x\\\"y\"}"},
      {6, "当前步骤：第 07 步\n已收集字段：{}"},
      {9, "当前步骤：第 010 步\n已收集字段：{}"},
      {std::numeric_limits<std::uint64_t>::max(), "当前步骤：第 018446744073709551616 步\n已收集字段：{}"},
  };
  for (const auto& [index, expected] : cases) {
    EXPECT_EQ(voice_step_context(doc, index), expected) << index;
  }
}

TEST(DuplexRequest, CarriesTheRecordingUnchangedWithTheFacilitatorPrompt) {
  // The recording is not valid base64 on purpose of the case: it must pass through without being
  // decoded or checked.
  const Json request = duplex_request(two_steps(), 1, "not base64 at all");
  // Comparing the wire text instead of the object also fixes the key order and the escaping of the
  // line feed inside step_context.
  EXPECT_EQ(to_wire_text(request),
            "{\"audio_base64\":\"not base64 at all\",\"step_context\":\"当前步骤：第 02 步\\n已收集字段：{}\","
            "\"system_prompt\":\"你是星槎大学澜岫学院 Velk 工作坊的现场语音引导师。小组围坐在摆满便利贴和大白板的桌旁，"
            "请用亲切、清晰、简短的中文口语引导他们一步步完成任务。\"}");
}

TEST(DuplexReply, DefaultsFillWhatTheEngineLeftOut) {
  const char* transcript = "（现场语音发言）";
  const char* reply = "已收到小组发言，请继续讨论并把关键点贴到白板上。";
  struct Case {
    Json answer;
    Json expected;
  };
  // Values of the wrong type count as left out, and so does the whole answer when it is an array
  // or a bare text. An array holding a good object is not searched for it. The last case shows
  // that good texts pass unchanged and that an unknown key is dropped.
  const Case cases[] = {
      {Json::object(),
       {{"mimeType", "audio/wav"},
        {"model", "MiniCPM-o 4.5 (4-bit)"},
        {"reply", reply},
        {"replyAudioBase64", ""},
        {"transcript", transcript}}},
      // Empty texts: heard and answer take their defaults, media type and
      // model stay as the engine said.
      {{{"transcript", ""}, {"replyText", ""}, {"replyAudioBase64", ""}, {"mimeType", ""}, {"model", ""}},
       {{"mimeType", ""}, {"model", ""}, {"reply", reply}, {"replyAudioBase64", ""}, {"transcript", transcript}}},
      {{{"transcript", 3}, {"replyText", nullptr}, {"replyAudioBase64", false}, {"mimeType", 1}, {"model", {"m"}}},
       {{"mimeType", "audio/wav"},
        {"model", "MiniCPM-o 4.5 (4-bit)"},
        {"reply", reply},
        {"replyAudioBase64", ""},
        {"transcript", transcript}}},
      {Json::array({Json{{"transcript", "听到了"}}}),
       {{"mimeType", "audio/wav"},
        {"model", "MiniCPM-o 4.5 (4-bit)"},
        {"reply", reply},
        {"replyAudioBase64", ""},
        {"transcript", transcript}}},
      {"just text",
       {{"mimeType", "audio/wav"},
        {"model", "MiniCPM-o 4.5 (4-bit)"},
        {"reply", reply},
        {"replyAudioBase64", ""},
        {"transcript", transcript}}},
      {{{"transcript", "我们想做排队提醒"},
        {"replyText", "请写下来。"},
        {"replyAudioBase64", "UklGRg=="},
        {"mimeType", "audio/mpeg"},
        {"model", "m1"},
        {"extra", 1}},
       {{"mimeType", "audio/mpeg"},
        {"model", "m1"},
        {"reply", "请写下来。"},
        {"replyAudioBase64", "UklGRg=="},
        {"transcript", "我们想做排队提醒"}}},
  };
  for (const Case& c : cases) {
    // The page's keys differ from the engine's: replyText comes in and reply goes out, so the
    // comparison checks the renaming too.
    EXPECT_EQ(read_duplex_reply(c.answer).to_json(), c.expected) << to_wire_text(c.answer);
  }
}

TEST(VoiceExchangeNote, IsAppendedWithTheMicrophoneMarkOnlyWhereNotesExist) {
  Json doc = two_steps();
  // A notes value of another type must survive as it is, neither replaced by a list nor appended
  // to.
  doc["steps"][1]["notes"] = "not an array";
  // Only the transcript is given, so the reply checked in the note further down is the default
  // text filled in by read_duplex_reply.
  const DuplexReply reply = read_duplex_reply(Json{{"transcript", "我们想做排队提醒"}});

  // Four calls, one note: index 0 has a list, index 1 has a text in its place, and 6 and 40 lie
  // past the two steps. The size check at the end would catch steps created just to hold a note.
  record_voice_exchange(doc, 0, reply);
  record_voice_exchange(doc, 1, reply);
  record_voice_exchange(doc, 6, reply);
  record_voice_exchange(doc, 40, reply);

  ASSERT_EQ(doc["steps"][0]["notes"].size(), 1u);
  const Json& note = doc["steps"][0]["notes"][0];
  // The mark is spelled as UTF-8 bytes and is followed by one space and the transcript.
  EXPECT_EQ(note.at("value"), "\xF0\x9F\x8E\x99\xEF\xB8\x8F 我们想做排队提醒");
  EXPECT_EQ(note.at("reply"), "已收到小组发言，请继续讨论并把关键点贴到白板上。");
  EXPECT_EQ(note.at("aiPowered"), true);
  EXPECT_TRUE(note.at("timestamp").is_string());
  EXPECT_EQ(doc["steps"][1]["notes"], "not an array");
  EXPECT_EQ(doc["steps"].size(), 2u);
}

}  // namespace
}  // namespace velk
