#pragma once
// Where the flow gets the current time and fresh ids. The routes hand in the
// server's own; tests hand in fixed ones to pin exact time stamps and ids.
#include <functional>
#include <string>

#include "server/base/outcome.h"

namespace velk {

struct FlowSources {
  // The current time as the text every stamp of a document holds.
  std::function<std::string()> now;
  // A fresh id; fails with a text when none can be drawn.
  std::function<Outcome<std::string>()> new_id;
};

// The system clock and random version-4 UUIDs.
const FlowSources& system_flow_sources();

}  // namespace velk
