#pragma once
// Listening on the microphone: cuts recognition into utterances and reports
// started/stopped, interim and final texts, input levels and errors as events
// for the page. All state lives on the main thread except what the audio tap
// reads (running, muted, the current request) and writes (the level time).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/speech_interfaces.h"
#include "server/base/json_text.h"

namespace velk::app {

// Texts of the events the controller sends; the system's own words.
inline constexpr const char* kRecognitionNotAllowed = "请在系统「设置 → 声音」中允许 Velk 使用语音识别。";
inline constexpr const char* kMicrophoneNotAllowed = "请在系统「设置 → 声音」中允许 Velk 使用麦克风。";
inline constexpr const char* kNoInputDevice = "未检测到可用的麦克风输入设备，请检查系统音频输入设置。";
inline constexpr const char* kRecordingFailedPrefix = "启动麦克风录音失败：";
inline constexpr const char* kRecognizerUnavailable = "本机没有可用的语音识别模型，暂时无法使用语音输入。";

struct SpeechTimings {
  double finalize = 1.6;           // unchanged partial text becomes final
  double rotate = 0.12;            // new task after a final text
  double unavailable_retry = 1.0;  // recogniser missing or unavailable
  double error_restart = 0.25;     // task error without pending text
  double watchdog = 3.0;           // health check while listening
  double level_interval = 0.065;   // at most one level event per interval
};

class NativeSpeechController {
 public:
  using EventSink = std::function<void(const Json&)>;

  NativeSpeechController(MainQueue& queue, AudioInput& audio, SpeechRecognizer& recognizer,
                         SpeechPermissions& permissions, SpeechTimings timings = {});
  ~NativeSpeechController();
  NativeSpeechController(const NativeSpeechController&) = delete;
  NativeSpeechController& operator=(const NativeSpeechController&) = delete;

  // Each only posts its work to the main queue; callable from any thread.
  void start();
  void stop();
  void set_muted(bool muted);

  // Main thread only; events without a sink are dropped.
  EventSink on_event;

 private:
  void request_permissions_and_start();
  bool start_audio_engine_if_needed();
  void start_recognition_task();
  void stop_recognition_task_only();
  void schedule_restart(double delay);
  void schedule_finalize_timer(std::uint64_t session);
  void flush_current_transcript_and_rotate(std::uint64_t session);
  void start_watchdog();
  void watchdog_tick();
  void handle_result(std::uint64_t session, const RecognitionResult& result);
  void handle_error(std::uint64_t session);
  void on_audio(const AudioBuffer& buffer);
  void send(Json event);
  void cancel_timer(std::uint64_t& id);
  // Wraps main-thread work so that it does nothing once the controller is gone.
  std::function<void()> guarded(std::function<void()> work);

  MainQueue& queue_;
  AudioInput& audio_;
  SpeechRecognizer& recognizer_;
  SpeechPermissions& permissions_;
  SpeechTimings timings_;

  bool engine_running_ = false;
  std::mutex request_lock_;
  std::shared_ptr<RecognitionTask> recognition_request_;  // guarded by request_lock_
  std::shared_ptr<RecognitionTask> recognition_task_;
  std::uint64_t session_id_ = 0;
  std::uint64_t finalize_timer_ = 0;
  std::uint64_t watchdog_timer_ = 0;
  std::uint64_t restart_work_item_ = 0;
  std::string last_transcript_;
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_muted_{false};
  std::atomic<double> last_level_sent_at_{0};
  bool unavailable_reported_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Input level of a block: rms of channel 0, times 8, at most 1.
double input_level(const AudioBuffer& buffer);

}  // namespace velk::app
