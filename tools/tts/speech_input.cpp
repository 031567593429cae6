#include "tools/tts/speech_input.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace wexmoor {

std::optional<float> parse_speed_factor(const char* text) {
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  if (!std::isfinite(value) || value < kSlowestSpeed || value > kFastestSpeed) return std::nullopt;
  return value;
}

std::optional<std::string> read_speech_text(std::FILE* input) {
  // One byte more than allowed, so that an over-long text is seen as such
  // instead of being cut silently to the limit.
  std::string buffer(kMaxTextBytes + 1, '\0');
  const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), input);
  if (std::ferror(input) || count == 0 || count > kMaxTextBytes) return std::nullopt;
  if (std::memchr(buffer.data(), '\0', count) != nullptr) return std::nullopt;
  buffer.resize(count);
  return buffer;
}

}  // namespace wexmoor
