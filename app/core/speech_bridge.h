#pragma once
// The page side of speech: the messages the page posts to "velkSpeech" and the
// script that hands an event back to it.
#include <optional>
#include <string>
#include <string_view>

#include "server/base/json_text.h"

namespace velk::app {

inline constexpr const char* kSpeechHandlerName = "velkSpeech";

struct SpeechBridgeMessage {
  enum class Action { start, stop, set_muted };
  Action action;
  bool muted = false;
};

// No value for anything that is not an object with a known "action".
std::optional<SpeechBridgeMessage> parse_speech_bridge_message(std::string_view json_text);

// The script that calls the page's event function when it is defined.
std::string speech_event_script(const Json& event);

}  // namespace velk::app
