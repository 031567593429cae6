/*
 * Finds the offline speech tool by trying folders in a fixed order, and names the system command
 * to fall back on. The disk is checked on each call, so a runtime installed while the server runs
 * is found next time.
 */
#include "server/engines/speech_runtime.h"

#include <vector>

#include "server/base/file_lookup.h"

namespace velk {
namespace {

constexpr const char* kSiblingAppRuntime = "/Applications/Wexmoor.app/Contents/Resources/speech-output";

#if defined(__APPLE__)
constexpr const char* kSystemSpeechCommand = "/usr/bin/say";
#else
constexpr const char* kSystemSpeechCommand = "/usr/bin/espeak-ng";
#endif

}  // namespace

std::optional<SpeechRuntime> find_speech_runtime(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> candidates;
  // A configured folder goes first but is not binding: without the tool in it, the search moves
  // on.
  if (auto configured = path_from_environment("VELK_SPEECH_RUNTIME")) candidates.push_back(std::move(*configured));
  candidates.push_back(base / "speech-output");
  // A base of one part, such as "app", has no parent path and adds no candidate here.
  if (base.has_parent_path()) candidates.push_back(base.parent_path() / "speech-output");
  candidates.emplace_back(kSiblingAppRuntime);

  for (const auto& dir : candidates) {
    auto tool = dir / "wexmoor-tts";
    if (is_regular_file_at(tool)) return SpeechRuntime{dir, std::move(tool)};
  }
  return std::nullopt;
}

const std::filesystem::path& system_speech_command() {
  static const std::filesystem::path command = kSystemSpeechCommand;
  return command;
}

bool system_speech_available() { return is_regular_file_at(system_speech_command()); }

}  // namespace velk
