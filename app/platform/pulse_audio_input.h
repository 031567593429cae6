#pragma once
// The microphone through PulseAudio's default source: 16 kHz mono floats in
// blocks of 1024 frames, read on a thread of its own.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/speech_interfaces.h"

struct pa_simple;

namespace velk::app {

class PulseAudioInput : public AudioInput {
 public:
  static constexpr double kSampleRate = 16000;
  static constexpr std::size_t kFramesPerBlock = 1024;

  ~PulseAudioInput() override;
  AudioFormat input_format() override;
  std::optional<std::string> start(Tap tap) override;
  void stop() override;
  bool running() const override { return running_; }

 private:
  // Opens the recording stream; the error is PulseAudio's description.
  std::optional<std::string> open();
  void read_loop(Tap tap);

  std::mutex mutex_;
  pa_simple* stream_ = nullptr;  // opened by input_format or start
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace velk::app
