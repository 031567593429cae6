#pragma once
// Whether the local Ollama answers, which chat models it has, which one a
// workshop would use, and starting `ollama serve` when nothing answers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/engines/sidecar_slot.h"

namespace velk {

inline constexpr std::uint16_t OLLAMA_DEFAULT_PORT = 11434;

// The places `ollama` is looked for, in this order.
const std::vector<std::filesystem::path>& ollama_executable_candidates();

// The slot of the Ollama child the server started.
SidecarSlot& ollama_child();

// The installed chat models (OllamaModelInfo objects) in Ollama's order.
Outcome<Json> ollama_list_models(std::uint16_t port);

// The LlmEngineStatus of the port; never fails.
Json ollama_engine_status(std::uint16_t port, const std::string& requested_model);

// The LlmEngineStatus once Ollama answers on the port, starting it first when
// nothing answers.
Outcome<Json> start_ollama(std::uint16_t port);
Outcome<Json> start_ollama(std::uint16_t port, SidecarSlot& slot, const std::vector<std::filesystem::path>& candidates);

}  // namespace velk
