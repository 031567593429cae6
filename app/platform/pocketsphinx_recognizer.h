#pragma once
// Speech recognition with pocketsphinx on a decoder thread of its own. The
// model is chosen once: a Mandarin model installed under the models folder,
// else the system's model for the user's language, else none (not available).
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/speech_interfaces.h"

namespace velk::app {

struct SpeechModel {
  std::string locale;                    // "zh-CN", "en-US", ...
  std::filesystem::path acoustic_model;  // a folder
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
};

// <models>/speech-recognition/zh-CN/ with acoustic-model/, language-model.lm.bin
// (or language-model.lm) and pronunciation.dict; else the system model of the
// language in LC_ALL / LC_MESSAGES / LANG under `system_models` (en_US.UTF-8
// -> en-us/ holding en-us/, en-us.lm.bin and cmudict-en-us.dict).
std::optional<SpeechModel> find_speech_model(
    const std::filesystem::path& models_dir,
    const std::filesystem::path& system_models = "/usr/share/pocketsphinx/model");

class PocketsphinxRecognizer : public SpeechRecognizer {
 public:
  explicit PocketsphinxRecognizer(std::optional<SpeechModel> model);
  ~PocketsphinxRecognizer() override;

  bool available() override;
  std::shared_ptr<RecognitionTask> start_task(TaskCallbacks callbacks) override;

  // Public for the task objects only.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread decoder_thread_;
};

}  // namespace velk::app
