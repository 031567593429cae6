#pragma once
// The sherpa-onnx library, loaded at run time from the folder `lib` beside the
// executable. Loading it ourselves (rather than linking it) lets a missing or
// broken library end as "engine not created", so the server can fall back to the
// system speech command instead of seeing a loader crash.
#include <filesystem>
#include <optional>

#include "tools/tts/sherpa_onnx_api.h"

namespace wexmoor {

inline constexpr const char* kSherpaLibraryFile = "libsherpa-onnx-c-api.so";

struct SherpaLibrary {
  SherpaOnnxCreateOfflineTtsFn create_offline_tts;
  SherpaOnnxDestroyOfflineTtsFn destroy_offline_tts;
  SherpaOnnxOfflineTtsGenerateWithConfigFn generate_with_config;
  SherpaOnnxDestroyOfflineTtsGeneratedAudioFn destroy_generated_audio;
  SherpaOnnxWriteWaveFn write_wave;
};

// `lib/libsherpa-onnx-c-api.so` in the folder of the running executable, found
// through /proc/self/exe so the working directory (which must hold `model/`)
// plays no part.
std::optional<std::filesystem::path> sherpa_library_path();

// The library at `path` with every function the tool calls, or nothing when it
// cannot be loaded or lacks one of them. The library stays loaded for the rest
// of the process: unloading the inference runtime while its threads wind down
// is not worth the risk in a process that is about to exit.
std::optional<SherpaLibrary> load_sherpa_library(const std::filesystem::path& path);

}  // namespace wexmoor
