#include "server/engines/speech_runtime.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "server/base/text.h"

namespace velk {
namespace {

constexpr const char* kSiblingAppRuntime = "/Applications/Wexmoor.app/Contents/Resources/speech-output";

#if defined(__APPLE__)
constexpr const char* kSystemSpeechCommand = "/usr/bin/say";
#else
constexpr const char* kSystemSpeechCommand = "/usr/bin/espeak-ng";
#endif

bool regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<SpeechRuntime> find_speech_runtime(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> candidates;
  if (const char* configured = std::getenv("VELK_SPEECH_RUNTIME")) {
    const std::string value = configured;
    if (is_valid_utf8(value) && !is_blank(value)) candidates.emplace_back(value);
  }
  candidates.push_back(base / "speech-output");
  if (base.has_parent_path()) candidates.push_back(base.parent_path() / "speech-output");
  candidates.emplace_back(kSiblingAppRuntime);

  for (const auto& dir : candidates) {
    auto tool = dir / "wexmoor-tts";
    if (regular_file_at(tool)) return SpeechRuntime{dir, std::move(tool)};
  }
  return std::nullopt;
}

const std::filesystem::path& system_speech_command() {
  static const std::filesystem::path command = kSystemSpeechCommand;
  return command;
}

bool system_speech_available() { return regular_file_at(system_speech_command()); }

}  // namespace velk
