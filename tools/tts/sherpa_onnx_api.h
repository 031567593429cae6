#pragma once
// The records and functions of the sherpa-onnx 2.0.3 C interface that
// wexmoor-tts passes or calls, declared here because the library ships without a
// header. Every record must mirror the library's own layout byte for byte: the
// engine reads them by offset, so a missing or misplaced field hands it garbage.
// tests/layout_test.cpp checks the engine record against the real library.
#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};

struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* lexicon;
};

struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};

struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  int32_t voice_embedding_cache_capacity;
};

struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};

struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};

// The tool sets only the first three fields. The two groups at the end pass
// per-sentence phoneme code points or token ids in place of text; they stay null.
struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float* reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char* reference_text;
  int32_t num_steps;
  const char* extra;
  const int32_t* phoneme_codepoints;
  const int32_t* phoneme_codepoints_lens;
  int32_t num_phoneme_sentences;
  const int64_t* tokens;
  const int32_t* tokens_lens;
  int32_t num_token_sentences;
};

// The library shows the generation record it read only once a model is loaded,
// which the tests cannot do, so its layout is pinned here instead: these are
// the offsets and the extent that the 2.0.3 library's generation code reads.
static_assert(offsetof(SherpaOnnxGenerationConfig, speed) == 4);
static_assert(offsetof(SherpaOnnxGenerationConfig, sid) == 8);
static_assert(offsetof(SherpaOnnxGenerationConfig, reference_audio_len) == 0x18);
static_assert(offsetof(SherpaOnnxGenerationConfig, reference_text) == 0x20);
static_assert(offsetof(SherpaOnnxGenerationConfig, extra) == 0x30);
static_assert(offsetof(SherpaOnnxGenerationConfig, num_phoneme_sentences) == 0x48);
static_assert(offsetof(SherpaOnnxGenerationConfig, num_token_sentences) == 0x60);
static_assert(sizeof(SherpaOnnxGenerationConfig) == 0x68);

struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

struct SherpaOnnxOfflineTts;

using SherpaOnnxGeneratedAudioProgressCallbackWithArg = int32_t (*)(const float* samples, int32_t n, float progress,
                                                                    void* arg);

using SherpaOnnxCreateOfflineTtsFn = const SherpaOnnxOfflineTts* (*)(const SherpaOnnxOfflineTtsConfig*);
using SherpaOnnxDestroyOfflineTtsFn = void (*)(const SherpaOnnxOfflineTts*);
using SherpaOnnxOfflineTtsGenerateWithConfigFn =
    const SherpaOnnxGeneratedAudio* (*)(const SherpaOnnxOfflineTts*, const char* text,
                                        const SherpaOnnxGenerationConfig*,
                                        SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg);
using SherpaOnnxDestroyOfflineTtsGeneratedAudioFn = void (*)(const SherpaOnnxGeneratedAudio*);
using SherpaOnnxWriteWaveFn = int32_t (*)(const float* samples, int32_t n, int32_t sample_rate, const char* filename);

}  // extern "C"
