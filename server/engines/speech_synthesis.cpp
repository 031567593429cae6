/*
 * Cleans a reply, has a child process speak it into a fresh temporary WAV file and returns that
 * file as base64. The offline runtime is tried first, and its failure is not reported: the system
 * command then gets the same cleaned text and the same file path. Of the two attempts, only the
 * second can therefore give the caller an error text.
 */
#include "server/engines/speech_synthesis.h"

#include <optional>
#include <system_error>
#include <vector>

#include "server/base/base64.h"
#include "server/base/file_lookup.h"
#include "server/base/file_read.h"
#include "server/base/io_error.h"
#include "server/base/process.h"
#include "server/base/temporary_files.h"
#include "server/base/text.h"
#include "server/engines/speech_runtime.h"
#include "server/engines/speech_text.h"

namespace velk {
namespace {

constexpr const char* kEmptySpeechText = "朗读文本为空";
constexpr const char* kNoSpeechAtAll = "缺少 Kokoro 语音运行时与本机 say 语音合成";
constexpr const char* kSystemSpeechStartFailed = "本机语音合成失败：";
constexpr const char* kSystemSpeechFailed = "本机语音合成返回错误";

constexpr const char* kAudioFileKind = "tts";
constexpr const char* kAudioFileExtension = ".wav";
// Position in the list of extensions given to TemporaryFiles::fresh; path and remove take the same
// index.
constexpr std::size_t kAudioFile = 0;
// A WAV header without any samples.
constexpr std::size_t kBareWavHeaderBytes = 44;

#if defined(__APPLE__)
// Kept apart from the output arguments so that a run can leave the voice out.
const std::vector<std::string> kSystemVoiceArgs = {"-v", "Tingting"};
std::vector<std::string> system_output_args(const std::filesystem::path& audio_file) {
  // Asks for little-endian 16-bit integer samples at 22050 Hz.
  return {"-o", audio_file.string(), "--data-format=LEI16@22050"};
}
#else
// Debian's plain Mandarin voice reads the tone numbers of its pinyin aloud;
// this one speaks the tones.
const std::vector<std::string> kSystemVoiceArgs = {"-v", "cmn-latn-pinyin"};
std::vector<std::string> system_output_args(const std::filesystem::path& audio_file) {
  return {"-w", audio_file.string()};
}
#endif

// The folder the system names for temporary files; it must exist.
Outcome<std::filesystem::path> temporary_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return Outcome<std::filesystem::path>::failure(io_error_text(error.value()));
  return Outcome<std::filesystem::path>::success(std::move(folder));
}

// The tool reports only through its exit status and the file; anything it
// prints is dropped. Nothing when it did not give usable audio.
std::optional<std::string> speak_with_runtime(const SpeechRuntime& runtime, const std::filesystem::path& audio_file,
                                              const std::string& text, const std::string& speed_text) {
  ProcessSpec spec;
  spec.program = runtime.tool;
  spec.args = {audio_file.string(), speed_text};
  spec.working_dir = runtime.dir;
  // The text travels separately from the arguments, so it needs no end-of-options marker here.
  auto run = run_to_completion(spec, text);
  if (!run || run.value().exit_code != 0) return std::nullopt;
  auto bytes = read_whole_file(audio_file);
  // An exit status of 0 is not enough: a file of 44 bytes or fewer holds no sound and counts as a
  // failure, which lets the system command speak instead.
  if (!bytes || bytes->size() <= kBareWavHeaderBytes) return std::nullopt;
  return bytes;
}

}  // namespace

Outcome<std::string> speak_with_system_command(const std::filesystem::path& command,
                                               const std::filesystem::path& audio_file, const std::string& text) {
  if (!is_regular_file_at(command)) return Outcome<std::string>::failure(kNoSpeechAtAll);

  // The end-of-options marker keeps a text such as "-v" or "--help" from
  // being taken as an option.
  const auto output_args = system_output_args(audio_file);
  auto args_with = [&](bool voice) {
    std::vector<std::string> args;
    if (voice) args = kSystemVoiceArgs;
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back("--");
    args.push_back(text);
    return args;
  };
  ProcessSpec spec;
  spec.program = command;
  spec.args = args_with(true);
  auto run = run_to_completion(spec);
  if (!run) {
    spec.args = args_with(false);
    run = run_to_completion(spec);
  }
  if (!run) return Outcome<std::string>::failure(kSystemSpeechStartFailed + run.error());
  if (run.value().exit_code != 0) {
    // A failed run may leave a partial file. The error_code overload reports a failed removal
    // without throwing, and ignoring it lets the caller get the speech error.
    std::error_code ignored;
    std::filesystem::remove(audio_file, ignored);
    return Outcome<std::string>::failure(kSystemSpeechFailed);
  }
  return read_whole_file_or_error(audio_file);
}

Outcome<std::string> synthesize_speech_blocking(const std::filesystem::path& resource_root, const std::string& text,
                                                float speed) {
  const std::string cleaned = clean_speech_text(text);
  // Tested after cleaning, because a text made up only of removed labels or marks is empty by now.
  // No temporary file or process exists yet at this point.
  if (is_blank(cleaned)) return Outcome<std::string>::failure(kEmptySpeechText);

  auto folder = temporary_folder();
  if (!folder) return Outcome<std::string>::failure(folder.error());
  auto fresh = TemporaryFiles::fresh(folder.value(), kAudioFileKind, {kAudioFileExtension});
  if (!fresh) return Outcome<std::string>::failure(fresh.error());
  const TemporaryFiles audio = std::move(fresh).value();

  if (auto runtime = find_speech_runtime(resource_root)) {
    // The speed reaches only the runtime; the system command is run without it.
    if (auto bytes = speak_with_runtime(*runtime, audio.path(kAudioFile), cleaned, speech_speed_text(speed))) {
      return Outcome<std::string>::success(base64_encode(*bytes));
    }
    // Clears whatever the failed attempt wrote, so that old output is not taken for the system
    // command's.
    audio.remove(kAudioFile);
  }
  // Its error text is passed on unchanged, as no further fallback follows.
  auto bytes = speak_with_system_command(system_speech_command(), audio.path(kAudioFile), cleaned);
  if (!bytes) return Outcome<std::string>::failure(bytes.error());
  return Outcome<std::string>::success(base64_encode(bytes.value()));
}

}  // namespace velk
