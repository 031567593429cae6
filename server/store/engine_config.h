#pragma once
#include <cstdint>
#include <string>

#include "server/base/json_text.h"

namespace velk {

struct EngineChoice {
  std::string model;
  std::uint16_t port = 11434;
};

// The model and port of one language-model call: from the request body
// (/engine/model, /engine/port), then the document's `engine`, then the
// defaults. Never fails.
EngineChoice resolve_engine_config(const Json& body, const Json& doc);

}  // namespace velk
