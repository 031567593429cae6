#pragma once
// The two inputs of one synthesis run: the speed from the command line and the
// text from standard input. Both are checked before any engine exists, so a bad
// request never pays for loading a model.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace wexmoor {

inline constexpr float kSlowestSpeed = 0.75f;
inline constexpr float kFastestSpeed = 1.25f;
inline constexpr std::size_t kMaxTextBytes = 16384;

// The speed as strtof reads it (leading white space allowed), or nothing when
// the text is not exactly one finite number within the accepted range.
std::optional<float> parse_speed_factor(const char* text);

// The whole of `input` in one read of at most kMaxTextBytes + 1 bytes, or
// nothing when it is empty, too long, unreadable or holds a NUL byte. The
// returned text is NUL-terminated by std::string itself.
std::optional<std::string> read_speech_text(std::FILE* input);

}  // namespace wexmoor
