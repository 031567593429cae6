#include "server/engines/sidecar_slot.h"

#include <signal.h>

#include <thread>

#include "server/base/json_read.h"

namespace velk {

std::optional<SidecarSlot::Held> SidecarSlot::held() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return held_;
}

Outcome<Json> start_and_wait(SidecarSlot& slot, const SidecarStartPlan& plan) {
  using Result = Outcome<Json>;
  Json status = plan.probe();
  if (is_true_at(status, "/ok")) return Result::success(std::move(status));

  auto command = plan.command();
  if (!command) return Result::failure(command.error());

  {
    std::lock_guard lock(slot.mutex_);
    if (slot.poisoned_) return Result::failure(plan.lock_error);
    try {
      if (slot.held_ && slot.held_->port != plan.port) {
        kill_and_reap(slot.held_->pid, SIGKILL);
        slot.held_.reset();
      }
      // A child held for this port is still coming up (or died, which the
      // polls will show): starting a second one would fight it for the port.
      if (!slot.held_) {
        auto pid = plan.spawn(command.value());
        if (!pid) return Result::failure(plan.start_error_prefix + pid.error());
        slot.held_ = SidecarSlot::Held{plan.port, pid.value()};
      }
    } catch (...) {
      slot.poisoned_ = true;
      throw;
    }
  }

  for (int poll = 0; poll < plan.polls; ++poll) {
    std::this_thread::sleep_for(plan.pause_before_poll);
    status = plan.probe();
    if (is_true_at(status, "/ok")) return Result::success(std::move(status));
  }
  return Result::failure(plan.timeout_error);
}

}  // namespace velk
