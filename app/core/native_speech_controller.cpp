/*
 * Runs a listening period as a chain of short recognition tasks and reports to the page through
 * on_event. start asks for permissions, opens the microphone, then starts a task and the watchdog;
 * results feed an interim text that a quiet spell or a final result flushes, after which a fresh
 * task replaces the old one. Work from other threads is posted to the main queue through guarded,
 * so the plain fields need no lock. Each task carries a session number, and callbacks with an
 * outdated number are ignored.
 */
#include "app/core/native_speech_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "server/base/text.h"

namespace velk::app {
namespace {

Json event_of(const char* type) { return Json{{"type", type}}; }

Json event_of(const char* type, const char* key, Json value) {
  Json event = event_of(type);
  event[key] = std::move(value);
  return event;
}

}  // namespace

double input_level(const AudioBuffer& buffer) {
  if (buffer.samples == nullptr || buffer.frames == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < buffer.frames; ++i) sum += double(buffer.samples[i]) * double(buffer.samples[i]);
  double rms = std::sqrt(sum / double(buffer.frames));
  // An rms of 0.05 gives 0.4, and anything from 0.125 up gives 1.
  return std::min(rms * 8, 1.0);
}

NativeSpeechController::NativeSpeechController(MainQueue& queue, AudioInput& audio, SpeechRecognizer& recognizer,
                                               SpeechPermissions& permissions, SpeechTimings timings)
    : queue_(queue), audio_(audio), recognizer_(recognizer), permissions_(permissions), timings_(timings) {}

NativeSpeechController::~NativeSpeechController() {
  // The tap must be quiet before the state it reads goes away.
  is_running_ = false;
  audio_.stop();
  for (std::uint64_t* timer : {&finalize_timer_, &watchdog_timer_, &restart_work_item_}) cancel_timer(*timer);
  if (recognition_task_) recognition_task_->cancel();
  *alive_ = false;
}

// The weak pointer keeps queued work from prolonging the token's life. The token is tested when
// the work runs, not when it is posted, so work still queued at destruction does nothing.
std::function<void()> NativeSpeechController::guarded(std::function<void()> work) {
  return [alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
    std::shared_ptr<bool> token = alive.lock();
    if (token && *token) work();
  };
}

void NativeSpeechController::start() {
  queue_.post(guarded([this] {
    if (!is_running_) {
      request_permissions_and_start();
    } else if (!recognition_task_) {
      // Listening but between tasks, for instance waiting for a retry: a new task starts at once.
      start_recognition_task();
    }
  }));
}

void NativeSpeechController::stop() {
  queue_.post(guarded([this] {
    is_running_ = false;
    // Results and errors already queued carry the old number and are dropped, even if listening
    // starts again before they run.
    ++session_id_;
    cancel_timer(restart_work_item_);
    cancel_timer(watchdog_timer_);
    stop_recognition_task_only();
    audio_.stop();
    engine_running_ = false;
    unavailable_reported_ = false;
    send(event_of("stopped"));
  }));
}

void NativeSpeechController::set_muted(bool muted) {
  queue_.post(guarded([this, muted] {
    is_muted_ = muted;
    if (muted) {
      // Text heard before muting is discarded, otherwise it could come out as a final text after
      // unmuting. The task and the microphone keep running; on_audio just stops feeding the
      // recogniser.
      cancel_timer(finalize_timer_);
      last_transcript_.clear();
    }
  }));
}

void NativeSpeechController::request_permissions_and_start() {
  // Answers arrive on any thread; each hops back to the main queue.
  auto on_main = [this](std::function<void()> work) { queue_.post(guarded(std::move(work))); };
  permissions_.request_recognition([this, on_main](bool authorised) {
    on_main([this, authorised, on_main] {
      if (!authorised) {
        send(event_of("error", "message", kRecognitionNotAllowed));
        return;
      }
      permissions_.request_microphone([this, on_main](bool granted) {
        on_main([this, granted] {
          if (!granted) {
            send(event_of("error", "message", kMicrophoneNotAllowed));
            return;
          }
          if (is_running_) return;  // a second start answered first
          // Set before the engine starts, because on_audio drops blocks and start_recognition_task
          // returns while this is false. Each failure below sets it back.
          is_running_ = true;
          if (!start_audio_engine_if_needed()) {
            is_running_ = false;
            return;
          }
          // Without a recogniser nothing would ever be heard: the page is
          // told so instead of being told that listening has begun.
          if (!recognizer_.available()) {
            is_running_ = false;
            audio_.stop();
            engine_running_ = false;
            send(event_of("error", "message", kRecognizerUnavailable));
            return;
          }
          start_recognition_task();
          start_watchdog();
          send(event_of("started"));
        });
      });
    });
  });
}

// Also called by the watchdog, where a failure leaves is_running_ set so that the next tick tries
// again.
bool NativeSpeechController::start_audio_engine_if_needed() {
  if (engine_running_ && audio_.running()) return true;
  audio_.stop();
  engine_running_ = false;
  AudioFormat format = audio_.input_format();
  // The rate test is written as a negation so that NaN is refused too.
  if (format.channels <= 0 || !(format.sample_rate > 0)) {
    send(event_of("error", "message", kNoInputDevice));
    return false;
  }
  if (std::optional<std::string> error = audio_.start([this](const AudioBuffer& buffer) { on_audio(buffer); })) {
    audio_.stop();
    engine_running_ = false;
    send(event_of("error", "message", std::string(kRecordingFailedPrefix) + *error));
    return false;
  }
  engine_running_ = true;
  return true;
}

void NativeSpeechController::on_audio(const AudioBuffer& buffer) {
  if (!is_running_) return;
  if (buffer.samples != nullptr && buffer.frames > 0) {
    double level = input_level(buffer);
    double now = queue_.now();
    // With the default 0.065, a block 0.05 after the last level event sends none and one 0.07
    // after it does. Levels go out while muted too.
    if (now - last_level_sent_at_.load() > timings_.level_interval) {
      last_level_sent_at_ = now;
      queue_.post(guarded([this, level] { send(event_of("level", "level", level)); }));
    }
  }
  if (!is_muted_) {
    std::shared_ptr<RecognitionTask> request;
    {
      // The copy keeps the request alive while append runs outside the lock, even if the main
      // thread drops it meanwhile, and the main thread need not wait for an append to finish.
      std::lock_guard lock(request_lock_);
      request = recognition_request_;
    }
    if (request) request->append(buffer);
  }
}

void NativeSpeechController::start_recognition_task() {
  if (!is_running_) return;
  // Raised before the old task is stopped, so anything that task still delivers fails the session
  // check.
  std::uint64_t session = ++session_id_;
  stop_recognition_task_only();
  if (!recognizer_.available()) {
    // Retried quietly, but the page learns once per listening period that
    // spoken input cannot work on this machine.
    if (!unavailable_reported_) {
      unavailable_reported_ = true;
      send(event_of("error", "message", kRecognizerUnavailable));
    }
    schedule_restart(timings_.unavailable_retry);
    return;
  }
  SpeechRecognizer::TaskCallbacks callbacks;
  callbacks.result = [this, session, alive = std::weak_ptr<bool>(alive_)](RecognitionResult result) {
    // The queue outlives the controller; the guard inside decides.
    if (alive.expired()) return;
    queue_.post(guarded([this, session, result = std::move(result)] { handle_result(session, result); }));
  };
  callbacks.error = [this, session, alive = std::weak_ptr<bool>(alive_)](std::string) {
    if (alive.expired()) return;
    queue_.post(guarded([this, session] { handle_error(session); }));
  };
  std::shared_ptr<RecognitionTask> task = recognizer_.start_task(std::move(callbacks));
  {
    // One task, two references: recognition_request_ is what the audio tap feeds, under the lock,
    // and recognition_task_ belongs to the main thread.
    std::lock_guard lock(request_lock_);
    recognition_request_ = task;
  }
  recognition_task_ = std::move(task);
}

void NativeSpeechController::stop_recognition_task_only() {
  cancel_timer(finalize_timer_);
  last_transcript_.clear();
  std::shared_ptr<RecognitionTask> request;
  {
    std::lock_guard lock(request_lock_);
    request = std::move(recognition_request_);
    recognition_request_.reset();
  }
  if (request) request->end_audio();
  if (recognition_task_) {
    recognition_task_->cancel();
    recognition_task_.reset();
  }
}

void NativeSpeechController::handle_result(std::uint64_t session, const RecognitionResult& result) {
  if (!is_running_ || session != session_id_) return;
  if (!is_muted_) {
    std::string text = trim(result.text);
    // A repeated text does not restart the timer, so by default an utterance ends 1.6 seconds
    // after its last change, not after its last result.
    if (!text.empty() && text != last_transcript_) {
      last_transcript_ = text;
      send(event_of("interim", "text", text));
      schedule_finalize_timer(session);
    }
    if (result.is_final) flush_current_transcript_and_rotate(session);
  }
}

void NativeSpeechController::handle_error(std::uint64_t session) {
  if (!is_running_ || session != session_id_) return;
  if (!last_transcript_.empty() && !is_muted_) {
    flush_current_transcript_and_rotate(session);
  } else {
    // Clearing the task lets start and the watchdog see that none is running; the request stays
    // until start_recognition_task ends it.
    recognition_task_.reset();
    schedule_restart(timings_.error_restart);
  }
}

void NativeSpeechController::schedule_finalize_timer(std::uint64_t session) {
  // Each change moves the deadline: texts at 0 and 1.0 seconds flush at 2.6.
  cancel_timer(finalize_timer_);
  finalize_timer_ = queue_.post_after(std::chrono::duration<double>(timings_.finalize), guarded([this, session] {
                                        // This timer has fired, so its id must not be cancelled
                                        // later.
                                        finalize_timer_ = 0;
                                        flush_current_transcript_and_rotate(session);
                                      }));
}

void NativeSpeechController::flush_current_transcript_and_rotate(std::uint64_t session) {
  if (!is_running_ || session != session_id_) return;
  cancel_timer(finalize_timer_);
  std::string text = trim(last_transcript_);
  last_transcript_.clear();
  if (!text.empty() && !is_muted_) send(event_of("final", "text", text));
  // The rotation happens even without text to send, so the next utterance starts with a fresh
  // task.
  schedule_restart(timings_.rotate);
}

void NativeSpeechController::schedule_restart(double delay) {
  cancel_timer(restart_work_item_);
  restart_work_item_ = queue_.post_after(std::chrono::duration<double>(delay), guarded([this] {
                                           restart_work_item_ = 0;
                                           if (is_running_) start_recognition_task();
                                         }));
}

void NativeSpeechController::start_watchdog() {
  cancel_timer(watchdog_timer_);
  watchdog_timer_ = queue_.post_after(std::chrono::duration<double>(timings_.watchdog), guarded([this] {
                                        watchdog_timer_ = 0;
                                        watchdog_tick();
                                      }));
}

void NativeSpeechController::watchdog_tick() {
  if (!is_running_) return;
  // Repeating: the next tick is due whatever this one finds.
  start_watchdog();
  if (!audio_.running()) start_audio_engine_if_needed();
  if (!recognition_task_) start_recognition_task();
}

void NativeSpeechController::send(Json event) {
  if (on_event) on_event(event);
}

// Zero means no timer, so a second cancel does nothing. The reference lets the caller's field be
// cleared here.
void NativeSpeechController::cancel_timer(std::uint64_t& id) {
  if (id != 0) queue_.cancel(id);
  id = 0;
}

}  // namespace velk::app
