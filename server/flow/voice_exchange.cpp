/*
 * Turns one spoken turn into a request for the voice engine, and the engine's answer into a page
 * reply and a step note. The request pairs the recording with a text built from the fields the
 * step has collected so far. The answer is read once into a DuplexReply, which feeds both the JSON
 * reply and the note, so defaults filled in there show up in both. Only record_voice_exchange
 * changes the document.
 */
#include "server/flow/voice_exchange.h"

#include "server/base/json_read.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

// The zero is fixed text, not padding: index 0 reads 01, index 9 reads 010.
constexpr const char* kContextBefore = "当前步骤：第 0";
constexpr const char* kContextMiddle = " 步\n已收集字段：";
constexpr const char* kDefaultTranscript = "（现场语音发言）";
constexpr const char* kDefaultReply = "已收到小组发言，请继续讨论并把关键点贴到白板上。";
constexpr const char* kDefaultMimeType = "audio/wav";
constexpr const char* kDefaultModel = "MiniCPM-o 4.5 (4-bit)";
// U+1F399 STUDIO MICROPHONE, U+FE0F, a blank.
constexpr const char* kMicrophoneMark = "\U0001F399\uFE0F ";

// The index plus one in decimal, also for the largest index the router lets
// through (whose successor does not fit 64 bits).
std::string step_number_text(std::uint64_t index) {
  std::string digits = std::to_string(index);
  // Adds one from the last digit, carrying over nines: 129 becomes 120, then 130.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  // Only nines get here, already turned to zeros: 99 is now 00 and becomes 100.
  return "1" + digits;
}

std::string filled_or(const Json& answer, const char* pointer, const char* fallback) {
  // An empty text takes the fallback too.
  std::string text = text_at(answer, pointer);
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

std::string voice_step_context(const Json& doc, std::uint64_t index) {
  // The pointer takes the zero-based index, the text its successor: index 2 reads /steps/2/fields
  // and shows 03.
  const Json* fields = value_at(doc, "/steps/" + std::to_string(index) + "/fields");
  const Json shown = fields != nullptr && fields->is_object() ? *fields : Json::object();
  return kContextBefore + step_number_text(index) + kContextMiddle + to_wire_text(shown);
}

Json duplex_request(const Json& doc, std::uint64_t index, std::string audio_base64) {
  return Json{{"audio_base64", std::move(audio_base64)},
              {"step_context", voice_step_context(doc, index)},
              {"system_prompt", VOICE_FACILITATOR_PROMPT}};
}

Json DuplexReply::to_json() const {
  return Json{{"mimeType", mime_type},
              {"model", model},
              {"reply", reply},
              {"replyAudioBase64", reply_audio_base64},
              {"transcript", transcript}};
}

DuplexReply read_duplex_reply(const Json& answer) {
  DuplexReply reply;
  reply.transcript = filled_or(answer, "/transcript", kDefaultTranscript);
  reply.reply = filled_or(answer, "/replyText", kDefaultReply);
  reply.reply_audio_base64 = text_at(answer, "/replyAudioBase64");
  // An empty media type or model is the engine's own word and stays.
  reply.mime_type = string_at(answer, "/mimeType").value_or(kDefaultMimeType);
  reply.model = string_at(answer, "/model").value_or(kDefaultModel);
  return reply;
}

void record_voice_exchange(Json& doc, std::uint64_t index, const DuplexReply& reply, const FlowSources& sources) {
  // Compared before the cast, so narrowing cannot turn a huge index into a valid step.
  if (index >= STEP_COUNT) return;
  Json* step = step_object(doc, static_cast<std::size_t>(index));
  if (step == nullptr) return;
  // The note keeps the two texts; the reply audio is left out of the document.
  append_step_note(*step, kMicrophoneMark + reply.transcript, reply.reply, true, sources);
}

}  // namespace velk
