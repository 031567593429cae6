/*
 * Finds the speech library from the executable's own location and fills a table of function
 * pointers from it, all or nothing, so callers need no null check on its members.
 */
#include "tools/tts/sherpa_library.h"

#include <dlfcn.h>

#include <system_error>

namespace wexmoor {

namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

std::optional<std::filesystem::path> sherpa_library_path() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable.parent_path() / "lib" / kSherpaLibraryFile;
}

std::optional<SherpaLibrary> load_sherpa_library(const std::filesystem::path& path) {
  // RTLD_NOW binds the library's undefined functions here, so an unmet one fails the load instead
  // of a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  SherpaLibrary library{};
  // The chain stops at the first missing symbol; the half-filled table is then dropped and the
  // handle closed.
  const bool complete = resolve(handle, "SherpaOnnxCreateOfflineTts", library.create_offline_tts) &&
                        resolve(handle, "SherpaOnnxDestroyOfflineTts", library.destroy_offline_tts) &&
                        resolve(handle, "SherpaOnnxOfflineTtsGenerateWithConfig", library.generate_with_config) &&
                        resolve(handle, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", library.destroy_generated_audio) &&
                        resolve(handle, "SherpaOnnxWriteWave", library.write_wave);
  if (!complete) {
    dlclose(handle);
    return std::nullopt;
  }
  return library;
}

}  // namespace wexmoor
