#pragma once
// The engine and generation records of one run. Their string fields point at
// static texts, so the records stay valid for the whole process.
#include "tools/tts/sherpa_onnx_api.h"

namespace wexmoor {

inline constexpr const char* kKokoroModel = "model/model.int8.onnx";
inline constexpr const char* kKokoroVoices = "model/voices.bin";
inline constexpr const char* kKokoroTokens = "model/tokens.txt";
inline constexpr const char* kKokoroLexicons = "model/lexicon-us-en.txt,model/lexicon-zh.txt";
inline constexpr const char* kRuleFsts = "model/date-zh.fst,model/number-zh.fst";
inline constexpr const char* kExecutionProvider = "cpu";
inline constexpr int kEngineThreads = 2;
inline constexpr int kSentencesPerBatch = 1;
inline constexpr float kGenerationSilenceScale = 0.22f;
inline constexpr int kSpeakerId = 3;

// The Kokoro branch filled in, every other field zero; debug output stays off
// because the caller discards our streams anyway and it costs time.
SherpaOnnxOfflineTtsConfig kokoro_engine_config();

SherpaOnnxGenerationConfig speech_generation_config(float speed);

}  // namespace wexmoor
