#include "server/routes/speech_routes.h"

#include <exception>
#include <string>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/engines/speech_synthesis.h"
#include "server/engines/speech_text.h"

namespace velk {
namespace {

constexpr const char* kMissingSpeechText = "缺少朗读文本";
constexpr const char* kWavMimeType = "audio/wav";

}  // namespace

Reply tts_handler(const AppState& state, const RouteInput& input) {
  const std::string text = trim(text_at(input.body, "/text"));
  if (text.empty()) return json_error_response_static(400, kMissingSpeechText);
  float speed = kDefaultSpeechSpeed;
  if (const Json* given = value_at(input.body, "/speed"); given != nullptr && given->is_number()) {
    speed = given->get<float>();
  }

  // Handlers already run on the blocking pool, so the synthesis runs here;
  // a fault inside it fails this request only, with its description.
  try {
    auto audio = synthesize_speech_blocking(state.root_dir, text, speed);
    if (!audio) return json_error_response(500, audio.error());
    return json_reply(Json{{"audioBase64", std::move(audio).value()}, {"mimeType", kWavMimeType}});
  } catch (const std::exception& fault) {
    return json_error_response(500, fault.what());
  }
}

}  // namespace velk
