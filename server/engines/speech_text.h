#pragma once
// What the voice is given to read: the facilitator's reply without card
// labels, markdown marks and pictographs, and the speed as the speech tool
// takes it.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// Labels of the cards whose numbers would only be read out as noise; those of
// cards 1-1 and 6-3 are meant to be heard.
inline constexpr std::array<std::string_view, 8> TTS_LABEL_PATTERNS = {"（2-1）", "（2-2）", "（3-1）", "（3-2）",
                                                                       "（4-1）", "（5-1）", "（6-1）", "（6-2）"};

// Markdown marks, bullets and the pictographs of the page's buttons.
inline constexpr std::array<std::string_view, 20> TTS_DROPPED_CHARS = {
    "#",      "*",      ">",      "_",      "`",      "~",      "\u00B7",     "\u2022",     "\u23F1",     "\u23F8",
    "\u23F9", "\u25B6", "\u26A0", "\u2713", "\u2728", "\u2B07", "\U0001F399", "\U0001F4CC", "\U0001F4F7", "\U0001F504"};

inline constexpr std::size_t kSpokenCharLimit = 280;
inline constexpr float kDefaultSpeechSpeed = 0.92f;
inline constexpr float kSlowestSpeechSpeed = 0.75f;
inline constexpr float kFastestSpeechSpeed = 1.35f;

// The text cleaned for speaking and cut to at most kSpokenCharLimit
// characters, after its last sentence end when it had to be cut. May be
// empty.
std::string clean_speech_text(std::string_view text);

// The speed as the tool's argument: defaulted when not above zero, clamped,
// with exactly two decimals.
std::string speech_speed_text(float speed);

}  // namespace velk
