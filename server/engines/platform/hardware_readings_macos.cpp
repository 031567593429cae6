// The hardware facts of a Mac: the two sysctl values, read through the
// command found on the search path, and the processors online.
#include <unistd.h>

#include "server/base/process.h"
#include "server/base/text.h"
#include "server/engines/hardware_profile.h"

namespace velk {
namespace {

// The command's standard output; the empty text when it cannot be started.
// Its exit status says nothing the output does not.
std::string sysctl_value(const char* name) {
  ProcessSpec spec;
  spec.program = "sysctl";
  spec.args = {"-n", name};
  auto ran = run_to_completion(spec);
  if (!ran) return "";
  return ran.value().standard_output;
}

}  // namespace

HardwareReadings read_hardware_readings() {
  HardwareReadings readings;
  readings.os = "macOS";
  readings.arch = "aarch64";
  readings.is_apple_silicon = true;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) readings.cpu_cores = static_cast<unsigned>(online);
  readings.memory_bytes = parse_memsize_output(sysctl_value("hw.memsize"));
  const std::string brand = sysctl_value("machdep.cpu.brand_string");
  if (is_valid_utf8(brand)) readings.cpu_brand = trim(brand);
  return readings;
}

}  // namespace velk
