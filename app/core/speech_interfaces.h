#pragma once
// The pieces the speech controller works with, as small interfaces so that the
// platform provides the real ones and tests provide scripted ones.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velk::app {

// The thread the controller lives on, and its clock.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `work` on the main thread soon. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread once `delay` has passed; main thread only.
  // The returned id cancels it.
  virtual std::uint64_t post_after(std::chrono::duration<double> delay, std::function<void()> work) = 0;
  // Cancelling work that already ran, or the id 0, does nothing.
  virtual void cancel(std::uint64_t id) = 0;
  // Seconds on a monotonic clock. Callable from any thread.
  virtual double now() const = 0;
};

// One block of microphone samples: channel 0 only, as floats in [-1, 1].
struct AudioBuffer {
  const float* samples = nullptr;
  std::size_t frames = 0;
  double sample_rate = 0;
};

struct AudioFormat {
  int channels = 0;
  double sample_rate = 0;
};

class AudioInput {
 public:
  using Tap = std::function<void(const AudioBuffer&)>;
  virtual ~AudioInput() = default;
  // The format the default input delivers; no channels when there is none.
  virtual AudioFormat input_format() = 0;
  // Starts delivering buffers of about 1024 frames to `tap` on an audio
  // thread; the error is the system's description.
  virtual std::optional<std::string> start(Tap tap) = 0;
  // No tap call runs after stop returns.
  virtual void stop() = 0;
  virtual bool running() const = 0;
};

struct RecognitionResult {
  std::string text;
  bool is_final = false;
};

// One recognition: fed with audio, reports partial and final texts.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  // Called on the audio thread.
  virtual void append(const AudioBuffer& buffer) = 0;
  // No more audio follows; a pending text may still be reported.
  virtual void end_audio() = 0;
  // Nothing more is reported.
  virtual void cancel() = 0;
};

class SpeechRecognizer {
 public:
  struct TaskCallbacks {
    // Either may be called on any thread.
    std::function<void(RecognitionResult)> result;
    std::function<void(std::string)> error;
  };
  virtual ~SpeechRecognizer() = default;
  virtual bool available() = 0;
  virtual std::shared_ptr<RecognitionTask> start_task(TaskCallbacks callbacks) = 0;
};

// Whether the system lets the program listen; answers may arrive on any thread.
class SpeechPermissions {
 public:
  virtual ~SpeechPermissions() = default;
  virtual void request_recognition(std::function<void(bool)> answer) = 0;
  virtual void request_microphone(std::function<void(bool)> answer) = 0;
};

}  // namespace velk::app
