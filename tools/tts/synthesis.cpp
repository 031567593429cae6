/*
 * Takes a text through library loading, engine creation, generation and WAV writing, stopping at
 * the first step that fails. Failures up to the engine return kEngineNotCreated, later ones
 * kNoAudio. The engine and the audio are released through functions of the loaded library, so it
 * must stay loaded until both are gone.
 */
#include "tools/tts/synthesis.h"

#include <memory>

#include "tools/tts/engine_config.h"
#include "tools/tts/sherpa_library.h"

namespace wexmoor {

namespace {

// The release function is known only at run time, so the deleter carries its pointer; unique_ptr
// skips it for a null engine.
struct EngineRelease {
  SherpaOnnxDestroyOfflineTtsFn destroy;
  void operator()(const SherpaOnnxOfflineTts* engine) const { destroy(engine); }
};

struct AudioRelease {
  SherpaOnnxDestroyOfflineTtsGeneratedAudioFn destroy;
  void operator()(const SherpaOnnxGeneratedAudio* audio) const { destroy(audio); }
};

}  // namespace

ExitStatus synthesize_to_wav(const std::string& text, float speed, const char* wav_path) {
  const auto library_path = sherpa_library_path();
  if (!library_path) return kEngineNotCreated;
  const auto library = load_sherpa_library(*library_path);
  if (!library) return kEngineNotCreated;

  const SherpaOnnxOfflineTtsConfig engine_config = kokoro_engine_config();
  const std::unique_ptr<const SherpaOnnxOfflineTts, EngineRelease> engine(library->create_offline_tts(&engine_config),
                                                                          EngineRelease{library->destroy_offline_tts});
  if (!engine) return kEngineNotCreated;

  // Declared after the engine so that it is released first on every path.
  const SherpaOnnxGenerationConfig generation = speech_generation_config(speed);
  const std::unique_ptr<const SherpaOnnxGeneratedAudio, AudioRelease> audio(
      library->generate_with_config(engine.get(), text.c_str(), &generation, nullptr, nullptr),
      AudioRelease{library->destroy_generated_audio});
  if (!audio || audio->n < 1) return kNoAudio;

  // The library returns nonzero for success, the reverse of an exit status.
  const int32_t written = library->write_wave(audio->samples, audio->n, audio->sample_rate, wav_path);
  return written != 0 ? kWavWritten : kNoAudio;
}

}  // namespace wexmoor
