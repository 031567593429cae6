// Spoken input end to end on this machine's own pieces: a sound server with a
// silent output whose monitor is the default input, espeak-ng speaking into
// it, PulseAudio recording it, pocketsphinx recognising it, and the
// controller turning that into the page's events.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/native_speech_controller.h"
#include "app/platform/glib_main_queue.h"
#include "app/platform/pocketsphinx_recognizer.h"
#include "app/platform/pulse_audio_input.h"
#include "app/tests/sound_server.h"
#include "server/base/process.h"
#include "tests/support/velk_server.h"

namespace velk::app {
namespace {

using velk::testing::TempDir;
using velk::testing::write_text_file;

// Checks how a speech model is chosen and then runs one spoken sentence through the real recording
// and recognition chain. The model tests vary the files in a temporary folder and the locale
// variables, with this folder as the system-wide source. The sentence test synthesises a wav file,
// starts a private sound server and plays the file once the controller says it is listening. The
// events come back through a GLib main loop, which ends on the first final text, an error or a
// time limit. It needs espeak-ng, PulseAudio and the English pocketsphinx model installed.
constexpr const char* kSystemModels = "/usr/share/pocketsphinx/model";

// Sets a variable for the length of a scope, or removes it when the value is null, and then
// restores what was there. A variable that was unset before is unset again, not left empty.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SpeechModels, MandarinUnderTheModelsFolderComesFirst) {
  TempDir models;
  std::filesystem::path zh = models.path() / "speech-recognition" / "zh-CN";
  std::filesystem::create_directories(zh / "acoustic-model");
  write_text_file(zh / "language-model.lm.bin", "");
  // The other two variables are cleared because they take precedence over LANG and would let the
  // machine's own locale decide the result.
  ScopedEnv lang("LANG", "en_US.UTF-8"), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  // If no model is found, value_or supplies an empty one, so the check fails on its locale instead
  // of dereferencing nothing.
  EXPECT_EQ(find_speech_model(models.path(), kSystemModels).value_or(SpeechModel{}).locale, "en-US")
      << "a Mandarin model without its dictionary is not a model";
  write_text_file(zh / "pronunciation.dict", "");
  // The empty dictionary completes the set, and the Mandarin model now wins although LANG still
  // asks for English.
  std::optional<SpeechModel> model = find_speech_model(models.path(), kSystemModels);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->locale, "zh-CN");
  EXPECT_EQ(model->acoustic_model, zh / "acoustic-model");
  EXPECT_EQ(model->language_model, zh / "language-model.lm.bin");
  EXPECT_EQ(model->dictionary, zh / "pronunciation.dict");
}

TEST(SpeechModels, TheUserLanguageElseNone) {
  TempDir models;
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  {
    ScopedEnv lang("LANG", "en_US.UTF-8");
    std::optional<SpeechModel> model = find_speech_model(models.path(), kSystemModels);
    ASSERT_TRUE(model) << "needs Debian's pocketsphinx-en-us";
    EXPECT_EQ(model->locale, "en-US");
    EXPECT_EQ(model->dictionary, std::filesystem::path(kSystemModels) / "en-us" / "cmudict-en-us.dict");
  }
  // The first three name no language. The other two do, but neither folder holds a model for them,
  // and there is no falling back to English.
  for (const char* value : {"C", "C.UTF-8", "POSIX", "zh_CN.UTF-8", "de_DE@euro"}) {
    ScopedEnv lang("LANG", value);
    EXPECT_FALSE(find_speech_model(models.path(), kSystemModels)) << value;
  }
  ScopedEnv lang("LANG", "zh_CN.UTF-8");
  ScopedEnv messages_en("LC_MESSAGES", "en_US.UTF-8");
  EXPECT_TRUE(find_speech_model(models.path(), kSystemModels)) << "LC_MESSAGES names the language before LANG";
}

TEST(SpeechModels, WithoutAModelTheRecognizerIsNotAvailable) {
  PocketsphinxRecognizer none(std::nullopt);
  EXPECT_FALSE(none.available());
}

using testing::SoundServer;

TEST(SpokenInput, AnEnglishSentenceComesBackAsInterimAndFinalText) {
  TempDir root;
  std::filesystem::path wav = root.path() / "sentence.wav";
  Outcome<ProcessOutput> spoken = run_to_completion(
      {"espeak-ng", {"-v", "en-us", "-s", "140", "-w", wav.string(), "hello world, this is a simple test"}, {}, {}});
  ASSERT_TRUE(spoken && spoken.value().exit_code == 0) << "needs espeak-ng";

  // Declared after the temporary folder, so the sound server is stopped before the folder holding
  // its socket goes away.
  SoundServer sound(root.path() / "pulse");
  ASSERT_TRUE(sound.wait_ready()) << "needs pulseaudio";
  // The PulseAudio client library reads this variable, which keeps the recording off the machine's
  // own sound server.
  ScopedEnv server("PULSE_SERVER", sound.address().c_str());
  ScopedEnv lang("LANG", "en_US.UTF-8"), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);

  // Nothing was put under this models folder, so the English system model is the one found.
  std::optional<SpeechModel> model = find_speech_model(root.path() / "models", kSystemModels);
  ASSERT_TRUE(model) << "needs pocketsphinx-en-us";
  GlibMainQueue queue;
  PulseAudioInput microphone;
  PocketsphinxRecognizer recognizer(model);
  // Answers within the call itself, so no permission dialog is involved.
  struct Granted : SpeechPermissions {
    void request_recognition(std::function<void(bool)> answer) override { answer(true); }
    void request_microphone(std::function<void(bool)> answer) override { answer(true); }
  } permissions;
  // Held by pointer so that it can be destroyed at a chosen point below, while the loop its
  // callback uses still exists.
  auto controller = std::make_unique<NativeSpeechController>(queue, microphone, recognizer, permissions);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> interims, finals, errors;
  double loudest = 0;
  std::optional<pid_t> player;
  controller->on_event = [&](const Json& event) {
    std::string type = event.at("type");
    // Playback waits for this event, so the recording is already open when the first word is
    // spoken.
    if (type == "started") {
      ProcessSpec play{"paplay", {"--device=velk_test", wav.string()}, {{"PULSE_SERVER", sound.address()}}, {}};
      Outcome<pid_t> started = spawn_detached(play);
      // A failure here leaves only the callback, not the test; the loop then runs on until the
      // time limit.
      ASSERT_TRUE(started) << started.error();
      player = started.value();
    } else if (type == "interim") {
      interims.push_back(event.at("text"));
    } else if (type == "final") {
      finals.push_back(event.at("text"));
      g_main_loop_quit(loop);
    } else if (type == "level") {
      loudest = std::max(loudest, event.at("level").get<double>());
    } else if (type == "error") {
      errors.push_back(event.at("message"));
      g_main_loop_quit(loop);
    }
  };
  // Only a limit for a broken machine; the loop ends on the final text.
  guint limit = g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  controller->start();
  g_main_loop_run(loop);
  g_source_remove(limit);
  // The work that stop() leaves on the main context is run by the next line, before the controller
  // is destroyed.
  controller->stop();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  controller.reset();
  g_main_loop_unref(loop);
  // The player may still be running when the final text arrives, so it is ended and reaped here.
  if (player) kill_and_reap(*player, SIGTERM);

  // The message is evaluated only when the check fails, that is, when there is a first error to
  // show.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_FALSE(interims.empty());
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_GT(loudest, 0.05) << "the sentence must show in the input level";
  // Recognition is not exact, so a single one of these words in the final text is enough.
  const std::set<std::string> spoken_words = {"hello", "world", "this", "simple", "test"};
  bool heard = false;
  std::string word;
  for (std::istringstream words(finals[0]); words >> word;) heard = heard || spoken_words.count(word) > 0;
  EXPECT_TRUE(heard) << "final text: " << finals[0];
  // Stored in the test report, so the recognised text can be read even when the test passes.
  RecordProperty("final_text", finals[0]);
  RecordProperty("interims", int(interims.size()));
}

}  // namespace
}  // namespace velk::app
