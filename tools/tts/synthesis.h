#pragma once
// One synthesis run after the request has been checked: engine, generation and
// WAV file, with the exit status the caller judges the run by.
#include <string>

namespace wexmoor {

enum ExitStatus : int {
  kWavWritten = 0,
  kBadRequest = 2,
  kEngineNotCreated = 3,
  kNoAudio = 4,
};

ExitStatus synthesize_to_wav(const std::string& text, float speed, const char* wav_path);

}  // namespace wexmoor
