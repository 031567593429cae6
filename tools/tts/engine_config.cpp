/*
 * Builds the two records handed to the speech engine: one selects the Kokoro model files and text
 * rules, the other the voice and speed.
 */
#include "tools/tts/engine_config.h"

namespace wexmoor {

SherpaOnnxOfflineTtsConfig kokoro_engine_config() {
  SherpaOnnxOfflineTtsConfig config{};
  // The model paths are relative, so they depend on the process's working directory.
  config.model.kokoro.model = kKokoroModel;
  config.model.kokoro.voices = kKokoroVoices;
  config.model.kokoro.tokens = kKokoroTokens;
  config.model.kokoro.lexicon = kKokoroLexicons;
  config.model.num_threads = kEngineThreads;
  config.model.debug = 0;
  config.model.provider = kExecutionProvider;
  config.rule_fsts = kRuleFsts;
  config.max_num_sentences = kSentencesPerBatch;
  return config;
}

SherpaOnnxGenerationConfig speech_generation_config(float speed) {
  SherpaOnnxGenerationConfig config{};
  config.silence_scale = kGenerationSilenceScale;
  config.speed = speed;
  config.sid = kSpeakerId;
  return config;
}

}  // namespace wexmoor
