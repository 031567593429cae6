// wexmoor-tts OUTPUT_WAV SPEED < text
// Speaks the text on standard input into a WAV file with the offline Kokoro
// voice. The exit status is the only report; the tool itself prints nothing.
#include <cstdio>

#include "tools/tts/speech_input.h"
#include "tools/tts/synthesis.h"

int main(int argc, char** argv) {
  using namespace wexmoor;
  if (argc != 3) return kBadRequest;
  const auto speed = parse_speed_factor(argv[2]);
  if (!speed) return kBadRequest;
  const auto text = read_speech_text(stdin);
  if (!text) return kBadRequest;
  return synthesize_to_wav(*text, *speed, argv[1]);
}
