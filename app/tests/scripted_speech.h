/*
 * Puts a queue, a recogniser, a microphone and permissions under a test's control, with no real
 * time or sound involved. Queued work runs only inside advance, which also moves the clock. The
 * recogniser and the audio input keep the callbacks they are given, so that a test can call them
 * as if results or sound had arrived. Some public fields choose how the next call turns out and
 * others record what was done. Nothing here takes a lock, so it all belongs on one thread.
 */
#pragma once
// Scripted stand-ins for what the speech controller works with: a main queue
// on a clock the test moves, a recogniser whose tasks the test answers for,
// a microphone the test feeds and permissions the test grants.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/speech_interfaces.h"

namespace velk::app::testing {

class ScriptedQueue : public MainQueue {
 public:
  // The work does not run here, even though it is due at once: it waits for the next advance, and
  // advance(0) is enough.
  void post(std::function<void()> work) override { add(now_, std::move(work)); }
  std::uint64_t post_after(std::chrono::duration<double> delay, std::function<void()> work) override {
    return add(now_ + delay.count(), std::move(work));
  }
  // An id that is unknown or has already run is ignored.
  void cancel(std::uint64_t id) override {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [id](const Item& item) { return item.id == id; }),
                 items_.end());
  }
  double now() const override { return now_; }

  // Runs everything due up to now + seconds, in order of time and posting,
  // with the clock standing at each item's time while it runs.
  void advance(double seconds) {
    // The slack absorbs rounding: ten steps of 0.1 add up to slightly less than 1.0, and an item
    // due at 1.0 must still run.
    const double until = now_ + seconds + 1e-9;
    for (;;) {
      // Searched afresh on each round, because the work just run may have posted or cancelled
      // items. New work that falls due in time runs in this same call.
      auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
      });
      if (next == items_.end() || next->due > until) break;
      // Taken out of the list before it runs, since the work may change items_ and make `next`
      // invalid.
      Item item = std::move(*next);
      items_.erase(next);
      // The clock never goes back, even for an item posted with a negative delay.
      now_ = std::max(now_, item.due);
      item.work();
    }
    // Takes the slack off again, so the clock ends on the requested time unless an item inside the
    // slack already moved it further.
    now_ = std::max(now_, until - 1e-9);
  }
  std::size_t pending() const { return items_.size(); }

 private:
  struct Item {
    double due;
    std::uint64_t id;
    std::function<void()> work;
  };
  std::uint64_t add(double due, std::function<void()> work) {
    items_.push_back({due, next_id_, std::move(work)});
    // Ids rise from 1 and are not reused, so they also give the posting order that breaks ties in
    // advance.
    return next_id_++;
  }
  double now_ = 0;
  std::uint64_t next_id_ = 1;
  std::vector<Item> items_;
};

class ScriptedTask : public RecognitionTask {
 public:
  // Ending or cancelling the task only sets a flag. No callback follows unless the test calls one.
  explicit ScriptedTask(SpeechRecognizer::TaskCallbacks given) : callbacks(std::move(given)) {}
  void append(const AudioBuffer& buffer) override { frames_fed += buffer.frames; }
  void end_audio() override { ended = true; }
  void cancel() override { cancelled = true; }

  SpeechRecognizer::TaskCallbacks callbacks;
  std::size_t frames_fed = 0;
  bool ended = false;
  bool cancelled = false;
};

class ScriptedRecognizer : public SpeechRecognizer {
 public:
  bool available() override { return is_available; }
  std::shared_ptr<RecognitionTask> start_task(TaskCallbacks callbacks) override {
    // The shared pointer kept here lets a test inspect a task after the code under test has let go
    // of it.
    tasks.push_back(std::make_shared<ScriptedTask>(std::move(callbacks)));
    return tasks.back();
  }
  bool is_available = true;
  std::vector<std::shared_ptr<ScriptedTask>> tasks;
};

class ScriptedAudio : public AudioInput {
 public:
  AudioFormat input_format() override { return format; }
  std::optional<std::string> start(Tap new_tap) override {
    ++starts;
    // A failed start is still counted, but leaves `tap` and `is_running` as they were.
    if (start_error) return start_error;
    tap = std::move(new_tap);
    is_running = true;
    return std::nullopt;
  }
  void stop() override {
    is_running = false;
    // After a stop the tap is empty, and calling an empty std::function throws, so sound can be
    // fed only while running.
    tap = nullptr;
  }
  bool running() const override { return is_running; }

  AudioFormat format{1, 16000};
  std::optional<std::string> start_error;
  Tap tap;
  bool is_running = false;
  int starts = 0;
};

class ScriptedPermissions : public SpeechPermissions {
 public:
  // The answer comes before this call returns, so a test must set the field beforehand.
  void request_recognition(std::function<void(bool)> answer) override { answer(recognition); }
  void request_microphone(std::function<void(bool)> answer) override { answer(microphone); }
  bool recognition = true;
  bool microphone = true;
};

}  // namespace velk::app::testing
