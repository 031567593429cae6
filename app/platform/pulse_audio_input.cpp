#include "app/platform/pulse_audio_input.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

namespace velk::app {
namespace {

constexpr const char* kClientName = "Velk";
constexpr const char* kStreamName = "Velk speech input";

}  // namespace

PulseAudioInput::~PulseAudioInput() {
  stop();
  std::lock_guard lock(mutex_);
  if (stream_ != nullptr) pa_simple_free(stream_);
}

std::optional<std::string> PulseAudioInput::open() {
  if (stream_ != nullptr) return std::nullopt;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<uint32_t>(kSampleRate);
  spec.channels = 1;
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(kFramesPerBlock * sizeof(float));
  int error = 0;
  stream_ =
      pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, nullptr, kStreamName, &spec, nullptr, &attributes, &error);
  if (stream_ == nullptr) return std::string(pa_strerror(error));
  return std::nullopt;
}

AudioFormat PulseAudioInput::input_format() {
  std::lock_guard lock(mutex_);
  if (running_) return {1, kSampleRate};
  // Without a reachable sound server or a default source there is no input.
  if (open()) return {};
  return {1, kSampleRate};
}

std::optional<std::string> PulseAudioInput::start(Tap tap) {
  std::lock_guard lock(mutex_);
  if (running_) return std::nullopt;
  if (reader_.joinable()) {
    // The last recording ended on a lost server: start over on a new stream.
    reader_.join();
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
  if (std::optional<std::string> error = open()) return error;
  stopping_ = false;
  running_ = true;
  reader_ = std::thread([this, tap = std::move(tap)] { read_loop(tap); });
  return std::nullopt;
}

void PulseAudioInput::read_loop(Tap tap) {
  std::vector<float> block(kFramesPerBlock);
  while (!stopping_) {
    int error = 0;
    if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) break;
    if (stopping_) break;
    tap(AudioBuffer{block.data(), block.size(), kSampleRate});
  }
  // A lost sound server ends the recording; the watchdog starts it again.
  running_ = false;
}

void PulseAudioInput::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  running_ = false;
  // A fresh stream at the next start drops audio recorded in between.
  if (stream_ != nullptr) {
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
}

}  // namespace velk::app
