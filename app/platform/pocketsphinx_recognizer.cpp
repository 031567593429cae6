/*
 * Turns blocks of microphone samples into text. A task converts each block to 16-bit samples on
 * the calling thread and queues it; a single decoder thread takes the commands in order, feeds
 * pocketsphinx and calls the task's callbacks from there. The decoder has one utterance open at a
 * time, so a command from another task closes the current one without a final text.
 */
#include "app/platform/pocketsphinx_recognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace velk::app {
namespace {

constexpr const char* kDecoderFailed = "pocketsphinx could not load the speech model";

// The error_code form makes an unreadable path count as absent where the plain form would throw.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// "en_US.UTF-8" -> "en-us"; nothing for "C", "POSIX" or an empty value.
std::optional<std::string> user_language_tag() {
  // The first variable that is set and not empty decides, even when it names no language: LC_ALL=C
  // gives no tag although LANG may hold en_US.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string text(value);
    text = text.substr(0, text.find_first_of(".@"));
    if (text == "C" || text == "POSIX" || text.empty()) return std::nullopt;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
    return text;
  }
  return std::nullopt;
}

// Upper-cases from the first dash on: "en-us" becomes "en-US", and a tag without a dash stays as
// it is.
std::string display_locale(const std::string& tag) {
  std::string out = tag;
  std::size_t dash = out.find('-');
  if (dash != std::string::npos) {
    std::transform(out.begin() + static_cast<long>(dash), out.end(), out.begin() + static_cast<long>(dash),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  return out;
}

}  // namespace

std::optional<SpeechModel> find_speech_model(const std::filesystem::path& models_dir,
                                             const std::filesystem::path& system_models) {
  std::filesystem::path mandarin = models_dir / "speech-recognition" / "zh-CN";
  std::filesystem::path mandarin_lm = mandarin / "language-model.lm.bin";
  // The binary language model is preferred; the plain one is tried only when the binary file is
  // absent.
  if (!is_file(mandarin_lm)) mandarin_lm = mandarin / "language-model.lm";
  if (is_folder(mandarin / "acoustic-model") && is_file(mandarin_lm) && is_file(mandarin / "pronunciation.dict")) {
    return SpeechModel{"zh-CN", mandarin / "acoustic-model", mandarin_lm, mandarin / "pronunciation.dict"};
  }
  // Reached when any of the three Mandarin parts is missing, so an incomplete installation falls
  // back to the system model.
  std::optional<std::string> tag = user_language_tag();
  if (!tag) return std::nullopt;
  std::filesystem::path folder = system_models / *tag;
  std::filesystem::path dictionary = folder / ("cmudict-" + *tag + ".dict");
  if (!is_file(dictionary)) dictionary = folder / (*tag + ".dict");
  std::filesystem::path language_model = folder / (*tag + ".lm.bin");
  if (is_folder(folder / *tag) && is_file(language_model) && is_file(dictionary)) {
    return SpeechModel{display_locale(*tag), folder / *tag, language_model, dictionary};
  }
  return std::nullopt;
}

namespace {

class PocketsphinxTask;

// One step for the decoder thread: a block of samples, or the end of the task's audio. It owns a
// share of the task, which therefore lives until its queued commands are dealt with.
struct Command {
  std::shared_ptr<PocketsphinxTask> task;
  std::vector<int16> samples;
  bool end = false;
};

}  // namespace

// What the recognizer, its decoder thread and the tasks have in common. The mutex guards the queue
// and the stopping flag; the model is set before the thread starts and only read afterwards.
struct PocketsphinxRecognizer::Shared {
  std::optional<SpeechModel> model;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Command> commands;
  bool stopping = false;

  void push(Command command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    changed.notify_one();
  }
  void decode_loop();
};

namespace {

class PocketsphinxTask : public RecognitionTask, public std::enable_shared_from_this<PocketsphinxTask> {
 public:
  // The weak pointer lets a task outlive the recognizer: once the shared state is gone, further
  // audio is dropped.
  PocketsphinxTask(std::weak_ptr<PocketsphinxRecognizer::Shared> shared, SpeechRecognizer::TaskCallbacks callbacks)
      : shared_(std::move(shared)), callbacks_(std::move(callbacks)) {}

  // Only converts and queues, so decoding never holds up the audio thread. The samples are copied
  // because the buffer belongs to the caller.
  void append(const AudioBuffer& buffer) override {
    if (cancelled_ || ended_ || buffer.samples == nullptr) return;
    std::shared_ptr<PocketsphinxRecognizer::Shared> shared = shared_.lock();
    if (!shared) return;
    Command command{shared_from_this(), {}, false};
    command.samples.reserve(buffer.frames);
    for (std::size_t i = 0; i < buffer.frames; ++i) {
      // Clamping keeps the product within 16 bits: 1.0 gives 32767 and 0.5 gives 16384, while an
      // unclamped 1.5 would give 49151, which does not fit.
      float clamped = std::clamp(buffer.samples[i], -1.0f, 1.0f);
      command.samples.push_back(static_cast<int16>(std::lround(clamped * 32767.0f)));
    }
    shared->push(std::move(command));
  }
  void end_audio() override {
    // The exchange lets only the first call queue an end command.
    if (ended_.exchange(true)) return;
    if (std::shared_ptr<PocketsphinxRecognizer::Shared> shared = shared_.lock()) {
      shared->push(Command{shared_from_this(), {}, true});
    }
  }
  // Sets a flag only. The decoder thread finds it at the next command and closes the utterance,
  // while report and fail check it before they call back.
  void cancel() override { cancelled_ = true; }

  bool cancelled() const { return cancelled_; }
  void report(std::string text, bool is_final) {
    if (!cancelled_ && callbacks_.result) callbacks_.result(RecognitionResult{std::move(text), is_final});
  }
  void fail(std::string message) {
    if (!cancelled_ && callbacks_.error) callbacks_.error(std::move(message));
  }
  // The last partial text reported, used to leave out repeats. Only the decoder thread touches it,
  // so it needs no lock.
  std::string last_hypothesis;

 private:
  std::weak_ptr<PocketsphinxRecognizer::Shared> shared_;
  SpeechRecognizer::TaskCallbacks callbacks_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> ended_{false};
};

std::string hypothesis_of(ps_decoder_t* decoder) {
  int32 score = 0;
  const char* text = ps_get_hyp(decoder, &score);
  return text != nullptr ? text : "";
}

}  // namespace

// The decoder thread's whole life. The decoder is created, used and freed here, so no pocketsphinx
// call needs a lock.
void PocketsphinxRecognizer::Shared::decode_loop() {
  ps_decoder_t* decoder = nullptr;
  bool load_failed = false;
  std::shared_ptr<PocketsphinxTask> current;  // the task whose utterance is open
  // The utterance is ended before the text is read, so that the text is the final one. An empty
  // text is not reported, and without an open utterance this does nothing.
  auto close_utterance = [&](bool report) {
    if (!current) return;
    ps_end_utt(decoder);
    if (report) {
      std::string text = hypothesis_of(decoder);
      if (!text.empty()) current->report(text, true);
    }
    current.reset();
  };
  for (;;) {
    Command command;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return stopping || !commands.empty(); });
      // Stopping comes before queued commands: what is still waiting is not decoded.
      if (stopping) break;
      command = std::move(commands.front());
      commands.pop_front();
    }
    PocketsphinxTask* task = command.task.get();
    // Loading is tried once. After a failure each later command reports the error to its own task.
    if (decoder == nullptr && !load_failed) {
      // Loading takes a moment, so it happens here and not when the
      // controller first asks whether recognition is available.
      cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model->acoustic_model.c_str(), "-lm",
                                     model->language_model.c_str(), "-dict", model->dictionary.c_str(), "-logfn",
                                     "/dev/null", nullptr);
      decoder = config != nullptr ? ps_init(config) : nullptr;
      if (config != nullptr) cmd_ln_free_r(config);
      load_failed = decoder == nullptr;
    }
    if (decoder == nullptr) {
      task->fail(kDecoderFailed);
      continue;
    }
    // The decoder cannot hold two utterances, so the earlier task's is given up here and its text
    // is not reported as final.
    if (current && current != command.task) close_utterance(false);
    if (task->cancelled()) {
      if (current == command.task) close_utterance(false);
      continue;
    }
    if (command.end) {
      // A task that ended before any audio opened an utterance gets no final text.
      if (current == command.task) close_utterance(true);
      continue;
    }
    if (!current) {
      ps_start_utt(decoder);
      current = command.task;
    }
    // The two FALSE arguments ask for the search to run now and say that this block is only part
    // of the utterance.
    ps_process_raw(decoder, command.samples.data(), command.samples.size(), FALSE, FALSE);
    std::string text = hypothesis_of(decoder);
    if (!text.empty() && text != task->last_hypothesis) {
      task->last_hypothesis = text;
      task->report(text, false);
    }
  }
  if (current) ps_end_utt(decoder);
  if (decoder != nullptr) ps_free(decoder);
}

PocketsphinxRecognizer::PocketsphinxRecognizer(std::optional<SpeechModel> model) : shared_(std::make_shared<Shared>()) {
  shared_->model = std::move(model);
  // Without a model no thread is started, which is why decode_loop can use the model unchecked.
  // The thread holds its own share of the state.
  if (shared_->model) decoder_thread_ = std::thread([shared = shared_] { shared->decode_loop(); });
}

// The flag is set under the mutex so the waiting thread cannot miss it between its check and its
// sleep. The join waits for a block being decoded and for any callback it makes.
PocketsphinxRecognizer::~PocketsphinxRecognizer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  if (decoder_thread_.joinable()) decoder_thread_.join();
}

bool PocketsphinxRecognizer::available() { return shared_->model.has_value(); }

std::shared_ptr<RecognitionTask> PocketsphinxRecognizer::start_task(TaskCallbacks callbacks) {
  return std::make_shared<PocketsphinxTask>(shared_, std::move(callbacks));
}

}  // namespace velk::app
