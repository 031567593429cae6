#pragma once
// Waits for something a background task makes observable (a registry entry,
// a file growing, a status changing) by looking again every few
// milliseconds; gives up after `limit`.
#include <chrono>
#include <functional>
#include <thread>

namespace velk::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velk::testing
