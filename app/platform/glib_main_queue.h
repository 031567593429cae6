#pragma once
// The controller's main queue on the GLib main loop that GTK runs.
#include <cstdint>
#include <map>

#include "app/core/speech_interfaces.h"

namespace velk::app {

class GlibMainQueue : public MainQueue {
 public:
  ~GlibMainQueue() override;
  void post(std::function<void()> work) override;
  std::uint64_t post_after(std::chrono::duration<double> delay, std::function<void()> work) override;
  void cancel(std::uint64_t id) override;
  double now() const override;

 private:
  struct Pending;
  static int run_pending(void* data);
  std::map<std::uint64_t, unsigned> sources_;  // id -> GLib source id, main thread only
  std::uint64_t next_id_ = 1;
};

}  // namespace velk::app
