#pragma once
// Speaks a reply into a WAV file: the offline voice when its runtime is
// installed and works, otherwise the platform's speech command.
#include <filesystem>
#include <string>

#include "server/base/outcome.h"

namespace velk {

// The base64 text of the whole WAV file, or a Chinese error text. Blocks for
// the whole run of the tool or the command; `resource_root` is where the
// runtime folder is looked for.
Outcome<std::string> synthesize_speech_blocking(const std::filesystem::path& resource_root, const std::string& text,
                                                float speed);

// The fallback on its own, with the speech command given: the bytes of the
// WAV file it wrote to `audio_file`, or a Chinese error text (or the system's
// description of a read error). `text` is already cleaned; the file stays the
// caller's to remove.
Outcome<std::string> speak_with_system_command(const std::filesystem::path& command,
                                               const std::filesystem::path& audio_file, const std::string& text);

}  // namespace velk
