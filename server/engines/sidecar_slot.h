#pragma once
// The start-and-wait pattern shared by every engine the server may launch
// (Ollama, the image engine, the voice engine): probe first, start a child
// only when nothing answers, and never hold the slot's lock while waiting.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/base/process.h"

namespace velk {

struct SidecarStartPlan;

// The one child process of one engine and the port it was started for. The
// server never stops a held child except to replace it, also not when it
// exits.
class SidecarSlot {
 public:
  struct Held {
    std::uint16_t port = 0;
    pid_t pid = 0;
  };

  // What the slot holds now; nothing while empty or once the lock is broken.
  std::optional<Held> held() const;

 private:
  friend Outcome<Json> start_and_wait(SidecarSlot& slot, const SidecarStartPlan& plan);
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // a start failed while holding the lock
  std::optional<Held> held_;
};

struct SidecarStartPlan {
  std::uint16_t port = 0;
  // The engine's status for the port; "ok" true means it answers.
  std::function<Json()> probe;
  // The command that starts the engine, or the engine's text for a missing
  // program or script. Looked at before the slot is locked.
  std::function<Outcome<ProcessSpec>()> command;
  int polls = 0;
  std::chrono::milliseconds pause_before_poll{0};
  std::string lock_error;          // the slot's lock is broken
  std::string start_error_prefix;  // followed by the system's description
  std::string timeout_error;       // no successful probe after every poll
  std::function<Outcome<pid_t>(const ProcessSpec&)> spawn = spawn_detached;
};

// The engine's status once it answers, or one of the plan's error texts.
Outcome<Json> start_and_wait(SidecarSlot& slot, const SidecarStartPlan& plan);

}  // namespace velk
