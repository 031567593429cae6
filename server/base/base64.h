#pragma once
// Standard base64 (the RFC 4648 alphabet, with "=" padding), for binary
// payloads carried inside JSON: audio, images.
#include <optional>
#include <string>
#include <string_view>

namespace velk {

std::string base64_encode(std::string_view bytes);

// The bytes of padded standard base64, or nothing for any other text (a
// character outside the alphabet, a length not a multiple of four, padding
// anywhere but at the end, or non-zero bits left over in the last group).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velk
