#pragma once
// What a spoken turn at the table does to the workshop: the step's state that
// goes to the voice engine with the recording, the engine's answer with its
// defaults, and the note that keeps the turn in the step's history.
#include <cstdint>
#include <string>

#include "server/base/json_text.h"
#include "server/flow/flow_sources.h"

namespace velk {

inline constexpr const char* VOICE_FACILITATOR_PROMPT =
    "你是星槎大学澜岫学院 Velk "
    "工作坊的现场语音引导师。小组围坐在摆满便利贴和大白板的桌旁，请用亲切、清晰、简短的中文口语引导他们一步步完成任务"
    "。";

// "当前步骤：第 0{n} 步\n已收集字段：{fields}" for step index `index`.
std::string voice_step_context(const Json& doc, std::uint64_t index);

// The DuplexRequest: the recording passed on as it came, the step context and
// the facilitator instruction.
Json duplex_request(const Json& doc, std::uint64_t index, std::string audio_base64);

// The voice engine's answer with every default applied.
struct DuplexReply {
  std::string transcript;
  std::string reply;
  std::string reply_audio_base64;
  std::string mime_type;
  std::string model;

  // The route's reply without "workshop".
  Json to_json() const;
};

// Any JSON value; one that is not an object takes all five defaults.
DuplexReply read_duplex_reply(const Json& answer);

// Appends the turn as a note of the step when the step has a notes array.
void record_voice_exchange(Json& doc, std::uint64_t index, const DuplexReply& reply,
                           const FlowSources& sources = system_flow_sources());

}  // namespace velk
