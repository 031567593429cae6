#include "server/engines/speech_text.h"

#include <algorithm>
#include <charconv>

#include "server/base/text.h"

namespace velk {
namespace {

constexpr std::string_view kLineFeedReplacement = "，";
constexpr std::array<std::string_view, 5> kSentenceEnds = {"。", "！", "？", "!", "?"};

// One pass into a new text: replacing in place moves the whole rest of the
// text for every match, which a long reply of marks turns into hours.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t kept_from = 0;
  for (; pos != std::string::npos; pos = text.find(from, kept_from)) {
    out.append(text, kept_from, pos - kept_from);
    out.append(to);
    kept_from = pos + from.size();
  }
  out.append(text, kept_from);
  text = std::move(out);
}

// Cuts right after the last sentence end, so the voice never stops in the
// middle of a sentence; without one the text stays as it is.
void cut_after_last_sentence_end(std::string& text) {
  std::size_t end = std::string::npos;
  for (std::string_view mark : kSentenceEnds) {
    const std::size_t pos = text.rfind(mark);
    if (pos != std::string::npos && (end == std::string::npos || pos + mark.size() > end)) end = pos + mark.size();
  }
  if (end != std::string::npos) text.resize(end);
}

}  // namespace

std::string clean_speech_text(std::string_view input) {
  std::string text(input);
  for (std::string_view label : TTS_LABEL_PATTERNS) replace_all(text, label, "");
  replace_all(text, "\n", kLineFeedReplacement);
  for (std::string_view dropped : TTS_DROPPED_CHARS) replace_all(text, dropped, "");
  text = collapse_white_space(text);
  if (char_count(text) > kSpokenCharLimit) {
    text = first_chars(text, kSpokenCharLimit);
    cut_after_last_sentence_end(text);
  }
  return text;
}

std::string speech_speed_text(float speed) {
  if (!(speed > 0.0f)) speed = kDefaultSpeechSpeed;
  speed = std::clamp(speed, kSlowestSpeechSpeed, kFastestSpeechSpeed);
  char buffer[16];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed, 2);
  return std::string(buffer, written.ptr);
}

}  // namespace velk
