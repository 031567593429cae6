/*
 * Chooses the model and the port separately, so a body that names only a model still gets the
 * document's port. With no model in either source the model stays empty.
 */
#include "server/store/engine_config.h"

#include "server/base/json_read.h"

namespace velk {
namespace {

constexpr std::uint16_t kDefaultEnginePort = 11434;

std::optional<std::uint16_t> usable_port(const Json& source) {
  std::optional<std::uint64_t> port = unsigned_at(source, "/engine/port");
  // A larger number counts as absent and the next source decides; the cast alone would turn 65537
  // into 1.
  if (!port || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace

EngineChoice resolve_engine_config(const Json& body, const Json& doc) {
  EngineChoice choice;
  if (auto model = string_at(body, "/engine/model"))
    choice.model = *model;
  else if (auto stored = string_at(doc, "/engine/model"))
    choice.model = *stored;
  if (auto port = usable_port(body))
    choice.port = *port;
  else if (auto stored = usable_port(doc))
    choice.port = *stored;
  else
    choice.port = kDefaultEnginePort;
  return choice;
}

}  // namespace velk
