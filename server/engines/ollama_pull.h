#pragma once
// Pulling a language model through the local Ollama: its streamed progress
// lines, turned into the registry entry of the model.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/app_state.h"

namespace velk {

// Cuts a streamed body into its lines at each "\n"; a rest without one waits
// for more data (and is dropped if the body ends first).
class PullLineSplitter {
 public:
  // The complete lines that `chunk` finishes, without their "\n".
  std::vector<std::string> feed(std::string_view chunk);

 private:
  std::string rest_;
};

// Bytes per second between samples at least half a second apart; lines in
// between report no speed, so the figure changes about twice a second.
class PullSpeedSampler {
 public:
  explicit PullSpeedSampler(std::chrono::steady_clock::time_point start) : sampled_at_(start) {}
  // The speed this line reports, 0 for none.
  std::uint64_t sample(std::chrono::steady_clock::time_point now, std::uint64_t completed);

 private:
  std::chrono::steady_clock::time_point sampled_at_;
  std::uint64_t sampled_bytes_ = 0;
};

// Asks Ollama on `port` to pull `model` and follows its progress into the
// entry of `id`. Returns the error text, nothing on success. Stops once
// `control` is cancelled.
std::optional<std::string> ollama_pull(const DownloadRegistry& registry, const std::string& id, std::string_view model,
                                       std::uint16_t port, DownloadControl& control);

}  // namespace velk
