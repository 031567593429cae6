// The listening state machine, driven by scripted recogniser answers on a
// clock the test moves. Every event is recorded with the time it was sent, so
// each case shows both what the page receives and when.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/native_speech_controller.h"
#include "app/tests/scripted_speech.h"

namespace velk::app {
namespace {

using testing::ScriptedAudio;
using testing::ScriptedPermissions;
using testing::ScriptedQueue;
using testing::ScriptedRecognizer;

// Runs the speech controller through tables of steps and compares every event it sends, with its
// time, against an expected list. The steps call the controller, answer in place of the
// recogniser, move the clock or change what the scripted devices report. No real time passes: work
// falls due only when the scripted queue is advanced, so delays can be checked to a hundredth of a
// second. Separate tests cover what the table cannot express: which task is fed with audio, and
// how input levels are computed and thinned out.
struct Step {
  // The first four call the controller, the next four answer through a recogniser task, and wait
  // moves the clock. The last three only change what the scripted recogniser or recording reports;
  // the controller is not told and has to find out by itself.
  enum Kind {
    start,
    stop,
    mute,
    unmute,
    partial,
    stale_partial,
    final_result,
    task_error,
    wait,
    available,
    unavailable,
    audio_dies
  };
  Kind kind;
  std::string text;
  // Read only by wait; the text is read only by the three result steps.
  double seconds = 0;
};

// The small functions below share their names with the enumerators. They do not clash, because the
// enumerators live inside Step and are written with its name in front.
Step make_step(Step::Kind kind, std::string text = "", double seconds = 0) {
  Step step;
  step.kind = kind;
  step.text = std::move(text);
  step.seconds = seconds;
  return step;
}

Step start() { return make_step(Step::start); }
Step stop() { return make_step(Step::stop); }
Step mute() { return make_step(Step::mute); }
Step unmute() { return make_step(Step::unmute); }
Step partial(std::string text) { return make_step(Step::partial, std::move(text)); }
// A late result of the first task, after it was replaced.
Step stale_partial(std::string text) { return make_step(Step::stale_partial, std::move(text)); }
Step final_result(std::string text) { return make_step(Step::final_result, std::move(text)); }
Step task_error() { return make_step(Step::task_error); }
Step wait(double seconds) { return make_step(Step::wait, "", seconds); }
Step available() { return make_step(Step::available); }
Step unavailable() { return make_step(Step::unavailable); }
Step audio_dies() { return make_step(Step::audio_dies); }

// The defaults describe a machine on which everything works, so a case changes only the one thing
// that fails.
struct Setup {
  bool recognition_allowed = true;
  bool microphone_allowed = true;
  // Zero stands for a machine without an input device.
  int input_channels = 1;
  // When set, starting the recording fails with this text, which must reappear at the end of the
  // error event.
  std::optional<std::string> audio_start_error;
  bool recognizer_available = true;
};

Setup normal() { return Setup(); }
// Takes a plain function pointer, so the lambdas in the table must not capture anything. Each call
// changes a fresh Setup, and cases cannot affect one another.
Setup with(void (*change)(Setup&)) {
  Setup setup;
  change(setup);
  return setup;
}

struct Case {
  const char* name;
  Setup setup;
  std::vector<Step> steps;
  std::vector<std::string> events;  // "<seconds> <type>[:<text>]"
  // Counts every task ever created, including replaced ones. In the case with the repeated
  // partial, the final comes at 1.60 and the new task would be due 0.12 s later, at 1.72; the
  // steps end at 1.70, so the count stays 1.
  std::size_t tasks_started;
  // Attempts count, even failed ones: a refused connection expects 1, while a missing permission
  // or device expects 0 because the recording is never tried.
  int audio_starts = -1;  // -1: not checked
};

// GoogleTest finds this function through the namespace of Case and prints the name on failure;
// without it, a failing case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string describe(double at, const Json& event) {
  char time[32];
  // Two decimals are part of the expected strings, so times that differ by less than that look the
  // same in the table.
  std::snprintf(time, sizeof time, "%.2f", at);
  std::string text = std::string(time) + " " + event.at("type").get<std::string>();
  // An event with neither key, such as started, becomes just its time and type.
  for (const char* key : {"text", "message"}) {
    if (event.contains(key)) text += ":" + event.at(key).get<std::string>();
  }
  return text;
}

// Must stay above kCases: both are initialised in order of definition, and the table builds its
// strings from this one. The time is left out because it differs from case to case.
const std::string kUnavailable = std::string("error:") + kRecognizerUnavailable;

// In the first case the last change comes at 0.30 + 0.50 = 0.80, so the final is due at 2.40.
// wait(1.59) stops just short at 2.39, and wait(0.02) crosses it. The event carries 2.40 and not
// 2.41, because due work runs at its own time. The new task follows 0.12 s later, at 2.52, inside
// wait(0.2). In the last case the error at 3.10 leads to a retry after 0.25 s, which explains the
// message at 3.35.
const Case kCases[] = {
    {"one sentence, then a pause: interims as it grows, one final 1.6 s after the last change, then a new task",
     normal(),
     {start(), wait(0.3), partial("今天"), wait(0.5), partial("今天我们讨论"), wait(1.59), wait(0.02), wait(0.2)},
     {"0.00 started", "0.30 interim:今天", "0.80 interim:今天我们讨论", "2.40 final:今天我们讨论"},
     2},
    {"the same partial text twice gives one interim and does not restart the timer",
     normal(),
     {start(), partial("你好"), wait(1.0), partial("你好"), wait(0.7)},
     {"0.00 started", "0.00 interim:你好", "1.60 final:你好"},
     1},
    {"texts are trimmed; a blank partial sends nothing",
     normal(),
     {start(), partial("  \n"), partial(" 设计 \n"), wait(1.6)},
     {"0.00 started", "0.00 interim:设计", "1.60 final:设计"},
     1},
    {"a final result ends the utterance at once and rotates after 0.12 s",
     normal(),
     {start(), partial("问题"), final_result("问题方向"), wait(0.11), wait(0.02)},
     {"0.00 started", "0.00 interim:问题", "0.00 interim:问题方向", "0.00 final:问题方向"},
     2},
    {"start while listening with a task does nothing", normal(), {start(), start(), wait(0.5)}, {"0.00 started"}, 1},
    {"start while listening without a task starts one at once",
     normal(),
     {start(), task_error(), start(), wait(0.1)},
     {"0.00 started"},
     2},
    {"an error without pending text restarts after 0.25 s",
     normal(),
     {start(), task_error(), wait(0.24), wait(0.02)},
     {"0.00 started"},
     2},
    {"an error with pending text sends it as final, then rotates",
     normal(),
     {start(), partial("半截话"), wait(0.5), task_error(), wait(0.13)},
     {"0.00 started", "0.00 interim:半截话", "0.50 final:半截话"},
     2},
    {"muting mid-sentence discards it; after unmuting the next utterance goes through",
     normal(),
     {start(), partial("不要发"), mute(), partial("不要发出去"), wait(2.0), unmute(), partial("下一句"), wait(1.6)},
     {"0.00 started", "0.00 interim:不要发", "2.00 interim:下一句", "3.60 final:下一句"},
     1},
    {"stop right after a final prevents the pending rotation; stopped is sent",
     normal(),
     {start(), partial("完"), final_result("完"), stop(), wait(1.0)},
     {"0.00 started", "0.00 interim:完", "0.00 final:完", "0.00 stopped"},
     1},
    {"results of a finished session are ignored",
     normal(),
     {start(), partial("一"), final_result("一"), wait(0.12), stale_partial("旧的"), wait(2.0)},
     {"0.00 started", "0.00 interim:一", "0.00 final:一"},
     2},
    {"stop when nothing runs still says stopped, and a pending finalize never fires",
     normal(),
     {stop(), start(), partial("停"), stop(), wait(2.0)},
     {"0.00 stopped", "0.00 started", "0.00 interim:停", "0.00 stopped"},
     1},
    {"speech recognition not allowed: error, no start",
     with([](Setup& s) { s.recognition_allowed = false; }),
     {start(), wait(4.0)},
     {std::string("0.00 error:") + kRecognitionNotAllowed},
     0,
     0},
    {"microphone refused: error, no start",
     with([](Setup& s) { s.microphone_allowed = false; }),
     {start(), wait(4.0)},
     {std::string("0.00 error:") + kMicrophoneNotAllowed},
     0,
     0},
    {"no input device: error and no started",
     with([](Setup& s) { s.input_channels = 0; }),
     {start(), wait(4.0)},
     {std::string("0.00 error:") + kNoInputDevice},
     0,
     0},
    {"the recording fails to start: error with the system's description",
     with([](Setup& s) { s.audio_start_error = "Connection refused"; }),
     {start(), wait(4.0)},
     {std::string("0.00 error:") + kRecordingFailedPrefix + "Connection refused"},
     0,
     1},
    {"no recogniser at start: the error, no started, the microphone closed again; a later start works",
     with([](Setup& s) { s.recognizer_available = false; }),
     {start(), wait(1.0), wait(0.5), available(), start(), wait(0.5)},
     {"0.00 " + kUnavailable, "1.50 started"},
     1,
     2},
    {"no recogniser in a later listening period is told again, each time without started",
     with([](Setup& s) { s.recognizer_available = false; }),
     {start(), wait(1.0), stop(), start()},
     {"0.00 " + kUnavailable, "1.00 stopped", "1.00 " + kUnavailable},
     0,
     2},
    {"the watchdog restarts a recording that died and keeps a task running",
     normal(),
     {start(), audio_dies(), wait(2.9), wait(0.2), task_error(), unavailable(), wait(0.3), available(), wait(2.9)},
     {"0.00 started", "3.35 " + kUnavailable},
     2,
     2},
};

// Empty on purpose: everything a case needs is built inside the test body, so nothing carries over
// between cases.
class SpeechControllerCases : public ::testing::TestWithParam<Case> {};

TEST_P(SpeechControllerCases, SendsTheScriptedEvents) {
  const Case& c = GetParam();
  ScriptedQueue queue;
  ScriptedAudio audio;
  ScriptedRecognizer recognizer;
  ScriptedPermissions permissions;
  permissions.recognition = c.setup.recognition_allowed;
  permissions.microphone = c.setup.microphone_allowed;
  audio.format.channels = c.setup.input_channels;
  audio.start_error = c.setup.audio_start_error;
  recognizer.is_available = c.setup.recognizer_available;

  // Created after the four scripted parts it is given, and therefore destroyed before them.
  NativeSpeechController controller(queue, audio, recognizer, permissions);
  std::vector<std::string> events;
  // The time is read when the event arrives, which makes the delays part of the comparison. No
  // step feeds audio, so no level events mix into the list.
  controller.on_event = [&](const Json& event) { events.push_back(describe(queue.now(), event)); };

  auto current_task = [&]() -> testing::ScriptedTask& {
    EXPECT_FALSE(recognizer.tasks.empty()) << "no task to answer for";
    return *recognizer.tasks.back();
  };
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::start: controller.start(); break;
      case Step::stop: controller.stop(); break;
      case Step::mute: controller.set_muted(true); break;
      case Step::unmute: controller.set_muted(false); break;
      case Step::partial: current_task().callbacks.result({step.text, false}); break;
      // The scripted recogniser keeps replaced tasks in its list, so the callbacks of the very
      // first one can still be called after a rotation.
      case Step::stale_partial: recognizer.tasks.front()->callbacks.result({step.text, false}); break;
      case Step::final_result: current_task().callbacks.result({step.text, true}); break;
      case Step::task_error: current_task().callbacks.error("recognition failed"); break;
      // Skips the advance below, since the clock has already moved and due work has run.
      case Step::wait: queue.advance(step.seconds); continue;
      case Step::available: recognizer.is_available = true; break;
      case Step::unavailable: recognizer.is_available = false; break;
      case Step::audio_dies: audio.is_running = false; break;
    }
    // Runs what the step has queued without moving the clock, so its events carry the time of the
    // step and are recorded before the next one.
    queue.advance(0);
  }
  // The whole list is compared: an unexpected extra event fails just like a missing or late one.
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(recognizer.tasks.size(), c.tasks_started);
  if (c.audio_starts >= 0) {
    EXPECT_EQ(audio.starts, c.audio_starts);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpeechControllerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           // GoogleTest allows no spaces or punctuation in test names, so the
                           // index is used: the first row is case_0. The readable name comes from
                           // PrintTo.
                           return "case_" + std::to_string(param_info.index);
                         });

// Only the newest task is fed; a replaced task has been ended and cancelled.
TEST(SpeechControllerWithoutRecognizer, TheMicrophoneIsClosedAgainAndNothingListens) {
  ScriptedQueue queue;
  ScriptedAudio audio;
  ScriptedRecognizer recognizer;
  ScriptedPermissions permissions;
  recognizer.is_available = false;
  NativeSpeechController controller(queue, audio, recognizer, permissions);
  std::vector<std::string> events;
  controller.on_event = [&](const Json& event) { events.push_back(describe(queue.now(), event)); };
  controller.start();
  queue.advance(0);
  // One start was counted, yet nothing runs: the recording is opened before the recogniser turns
  // out to be missing, and has to be closed again.
  EXPECT_FALSE(audio.is_running);
  // Nothing is retried behind the page's back.
  queue.advance(10);
  EXPECT_EQ(events, std::vector<std::string>{"0.00 " + kUnavailable});
  EXPECT_EQ(audio.starts, 1);
  EXPECT_TRUE(recognizer.tasks.empty());
}

TEST(SpeechControllerTasks, RotationEndsTheOldTaskAndFeedsTheNewOne) {
  ScriptedQueue queue;
  ScriptedAudio audio;
  ScriptedRecognizer recognizer;
  ScriptedPermissions permissions;
  NativeSpeechController controller(queue, audio, recognizer, permissions);
  controller.start();
  queue.advance(0);
  std::vector<float> block(1024, 0.01f);
  // Calls the tap as the recording would, with a block of 1024 frames for the first task.
  audio.tap({block.data(), block.size(), 16000});
  recognizer.tasks[0]->callbacks.result({"一句", true});
  // The final result rotates after 0.12 s, so 0.2 s is enough for the second task to exist.
  queue.advance(0.2);
  ASSERT_EQ(recognizer.tasks.size(), 2u);
  audio.tap({block.data(), block.size(), 16000});
  // Still 1024 and not 2048: the second block went to the new task alone.
  EXPECT_EQ(recognizer.tasks[0]->frames_fed, 1024u);
  EXPECT_TRUE(recognizer.tasks[0]->ended);
  EXPECT_TRUE(recognizer.tasks[0]->cancelled);
  EXPECT_EQ(recognizer.tasks[1]->frames_fed, 1024u);

  controller.set_muted(true);
  // Lets the mute take effect before the next block arrives.
  queue.advance(0);
  audio.tap({block.data(), block.size(), 16000});
  EXPECT_EQ(recognizer.tasks[1]->frames_fed, 1024u) << "muted audio must not reach the recogniser";
}

TEST(SpeechControllerLevels, RmsTimesEightCappedAtOne) {
  struct LevelCase {
    float sample;
    double level;
  };
  // Eight times the rms, at most 1: 0.05 gives 0.4, -0.1 gives 0.8 because the sign is lost in
  // squaring, and 0.5 would give 4 and is capped.
  for (LevelCase c : {LevelCase{0.0f, 0.0}, LevelCase{0.05f, 0.4}, LevelCase{-0.1f, 0.8}, LevelCase{0.5f, 1.0}}) {
    std::vector<float> block(256, c.sample);
    EXPECT_NEAR(input_level({block.data(), block.size(), 16000}), c.level, 1e-6) << c.sample;
  }
  // One loud sample among silence: the rms, not the peak.
  std::vector<float> block(100, 0.0f);
  // One sample of 1 among 100 gives a mean square of 0.01, an rms of 0.1 and so a level of 0.8;
  // the peak would have given 1.
  block[0] = 1.0f;
  EXPECT_NEAR(input_level({block.data(), block.size(), 16000}), 0.8, 1e-6);
  // An empty block must give 0 without reading the null pointer or dividing by the zero count.
  EXPECT_EQ(input_level({nullptr, 0, 16000}), 0.0);
}

TEST(SpeechControllerLevels, AtMostOneLevelPerIntervalAlsoWhileMuted) {
  ScriptedQueue queue;
  ScriptedAudio audio;
  ScriptedRecognizer recognizer;
  ScriptedPermissions permissions;
  NativeSpeechController controller(queue, audio, recognizer, permissions);
  std::vector<std::string> levels;
  controller.on_event = [&](const Json& event) {
    // Keeps level events only, so the started event does not disturb the count.
    if (event.at("type") == "level") levels.push_back(describe(queue.now(), event) + " " + event.at("level").dump());
  };
  std::vector<float> block(1024, 0.05f);
  controller.start();
  queue.advance(1.0);
  controller.set_muted(true);
  // A skipped block does not move the reference: the one at 1.10 is 0.03 s after the level sent at
  // 1.07 and is dropped, and the one at 1.17 is measured from 1.07 as well.
  for (double step : {0.0, 0.03, 0.04, 0.03, 0.07}) {
    queue.advance(step);
    audio.tap({block.data(), block.size(), 16000});
    // The level reaches on_event through the queue, so it has to run before the clock moves on, or
    // the event would be stamped too late.
    queue.advance(0);
  }
  // Blocks at 1.00, 1.03, 1.07, 1.10, 1.17: only 1.00, 1.07 and 1.17 are more
  // than 0.065 s after the last level sent.
  ASSERT_EQ(levels.size(), 3u);
  // The first ten characters hold the time and the type; the level value behind them is not
  // compared here.
  EXPECT_EQ(levels[0].substr(0, 10), "1.00 level");
  EXPECT_EQ(levels[1].substr(0, 10), "1.07 level");
  EXPECT_EQ(levels[2].substr(0, 10), "1.17 level");

  controller.stop();
  queue.advance(0);
  EXPECT_FALSE(audio.running());
}

}  // namespace
}  // namespace velk::app
