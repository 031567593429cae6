#pragma once
// The profile of this machine that the model manager shows, with the
// language model that suits its memory. The facts come from a small platform
// layer (hardware_readings_*.cpp, one per operating system); turning them
// into the profile is the same everywhere and works on given readings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/json_text.h"

namespace velk {

// What the platform reports, before any fallback is applied.
struct HardwareReadings {
  std::string os;    // "macOS", "Linux", ...
  std::string arch;  // "aarch64", "x86_64", ...
  bool is_apple_silicon = false;
  std::optional<unsigned> cpu_cores;          // logical processors online
  std::optional<std::uint64_t> memory_bytes;  // installed memory
  std::string cpu_brand;                      // the processor's name; may be empty
};

// The readings of this machine (the platform layer).
HardwareReadings read_hardware_readings();

// The HardwareProfile object of the given readings.
Json hardware_profile_from(const HardwareReadings& readings);

// The HardwareProfile of this machine; never fails.
Json detect_hardware_profile();

// Installed memory in whole GiB, halves rounded away from zero.
long long memory_gb_from_bytes(std::uint64_t bytes);

// Parsers of the platform's own texts; nothing when the text does not hold
// the figure.
// `sysctl -n hw.memsize`: bytes as an unsigned decimal, "+" allowed, white
// space around.
std::optional<std::uint64_t> parse_memsize_output(std::string_view output);
// /proc/meminfo: the "MemTotal:" line, in kB (1024 bytes).
std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo);
// /proc/cpuinfo: the value of the first "model name" line, trimmed.
std::string parse_cpuinfo_model_name(std::string_view cpuinfo);

}  // namespace velk
