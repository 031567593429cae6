#pragma once
// Whether the image and voice engines answer, what the page should say about
// them, and starting them when nothing answers. Starting follows the same
// start-and-wait as Ollama, with each engine's script under the resource root.
#include <cstdint>
#include <filesystem>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/engines/sidecar_engines.h"
#include "server/engines/sidecar_slot.h"

namespace velk {

// The ImageEngineStatus of the port; never fails.
Json image_engine_status(std::uint16_t port);

// The VoiceEngineStatus of the port; when the engine is down it names the
// fallback voice in force (the speech runtime under `root`, else the system
// speech command, else the browser's own voice). Never fails.
Json voice_engine_status(std::uint16_t port, const std::filesystem::path& root);

// The VoiceEngineStatus for a health answer and the two fallbacks found.
Json voice_engine_status_of(const EngineAnswer& health, std::uint16_t port, bool speech_runtime_found,
                            bool system_speech_found);

// The engine's status once it answers on the port, launching its script under
// `root` first when nothing answers.
Outcome<Json> start_image_engine(std::uint16_t port, const std::filesystem::path& root);
Outcome<Json> start_image_engine(std::uint16_t port, const std::filesystem::path& root, SidecarSlot& slot);
Outcome<Json> start_voice_engine(std::uint16_t port, const std::filesystem::path& root);
Outcome<Json> start_voice_engine(std::uint16_t port, const std::filesystem::path& root, SidecarSlot& slot);

}  // namespace velk
