// The hardware facts of a Linux machine: the kernel's own files and uname,
// so the profile names the real platform.
#include <sys/utsname.h>
#include <unistd.h>

#include "server/base/file_read.h"
#include "server/engines/hardware_profile.h"

namespace velk {
namespace {

std::string read_proc_file(const char* path) { return read_whole_file(path).value_or(""); }

}  // namespace

HardwareReadings read_hardware_readings() {
  HardwareReadings readings;
  utsname names{};
  if (::uname(&names) == 0) {
    readings.os = names.sysname;
    readings.arch = names.machine;
  } else {
    readings.os = "Linux";
    readings.arch = "unknown";
  }
  readings.is_apple_silicon = false;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) readings.cpu_cores = static_cast<unsigned>(online);
  readings.memory_bytes = parse_meminfo_total(read_proc_file("/proc/meminfo"));
  readings.cpu_brand = parse_cpuinfo_model_name(read_proc_file("/proc/cpuinfo"));
  return readings;
}

}  // namespace velk
