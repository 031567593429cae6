/*
 * Reads the page's speech requests from JSON text and builds the JavaScript that hands events
 * back; malformed or unknown requests give no value.
 */
#include "app/core/speech_bridge.h"

namespace velk::app {

std::optional<SpeechBridgeMessage> parse_speech_bridge_message(std::string_view json_text) {
  Outcome<Json> parsed = parse_json_text(json_text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const Json& body = parsed.value();
  auto action = body.find("action");
  if (action == body.end() || !action->is_string()) return std::nullopt;
  const std::string& name = action->get_ref<const std::string&>();
  if (name == "start") return SpeechBridgeMessage{SpeechBridgeMessage::Action::start};
  if (name == "stop") return SpeechBridgeMessage{SpeechBridgeMessage::Action::stop};
  if (name == "setMuted") {
    // A missing "muted", or one that is not a boolean, counts as false:
    // {"action":"setMuted","muted":1} unmutes and is not rejected.
    auto muted = body.find("muted");
    return SpeechBridgeMessage{SpeechBridgeMessage::Action::set_muted,
                               muted != body.end() && muted->is_boolean() && muted->get<bool>()};
  }
  return std::nullopt;
}

std::string speech_event_script(const Json& event) {
  return "window.__velkNativeSpeechEvent && window.__velkNativeSpeechEvent(" + to_wire_text(event) + ");";
}

}  // namespace velk::app
