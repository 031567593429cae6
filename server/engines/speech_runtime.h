#pragma once
// Where the offline voice lives: the folder holding `wexmoor-tts` and its
// model/, and the platform's own speech command used when it is missing.
#include <filesystem>
#include <optional>

namespace velk {

struct SpeechRuntime {
  std::filesystem::path dir;   // the tool's working directory, holds model/
  std::filesystem::path tool;  // dir / "wexmoor-tts"
};

// The first candidate folder (VELK_SPEECH_RUNTIME, <base>/speech-output,
// <base>/../speech-output, the sibling app's folder) whose wexmoor-tts is a
// regular file; `base` is the resource root.
std::optional<SpeechRuntime> find_speech_runtime(const std::filesystem::path& base);

// The system speech command: /usr/bin/say on macOS, espeak-ng on Linux.
const std::filesystem::path& system_speech_command();
// True when that command is a regular file (following symbolic links).
bool system_speech_available();

}  // namespace velk
