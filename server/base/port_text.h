#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace velk {

// A port written as text (environment variable or query value): an optional
// single leading "+", then one or more ASCII digits and nothing else, leading
// zeros allowed, at most 65535. Nothing for any other text.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace velk
