#include "server/engines/speech_synthesis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "server/base/base64.h"
#include "server/base/file_read.h"
#include "server/base/io_error.h"
#include "server/base/process.h"
#include "server/base/text.h"
#include "server/base/uuid.h"
#include "server/engines/speech_runtime.h"
#include "server/engines/speech_text.h"

namespace velk {
namespace {

constexpr const char* kEmptySpeechText = "朗读文本为空";
constexpr const char* kNoSpeechAtAll = "缺少 Kokoro 语音运行时与本机 say 语音合成";
constexpr const char* kSystemSpeechStartFailed = "本机语音合成失败：";
constexpr const char* kSystemSpeechFailed = "本机语音合成返回错误";

constexpr const char* kAudioFilePrefix = "velk-tts-";
constexpr const char* kAudioFileSuffix = ".wav";
// A WAV header without any samples.
constexpr std::size_t kBareWavHeaderBytes = 44;

#if defined(__APPLE__)
const std::vector<std::string> kSystemVoiceArgs = {"-v", "Tingting"};
std::vector<std::string> system_output_args(const std::filesystem::path& audio_file) {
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

// The audio file belongs to one request and goes away with it, whichever way
// the request ends.
class AudioFile {
 public:
  explicit AudioFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~AudioFile() { remove(); }
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void remove() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

Outcome<std::filesystem::path> fresh_audio_file_path() {
  auto uuid = random_uuid_v4();
  if (!uuid) return Outcome<std::filesystem::path>::failure(uuid.error());
  std::string hex;
  for (char c : uuid.value()) {
    if (c != '-') hex += c;
  }
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return Outcome<std::filesystem::path>::failure(io_error_text(error.value()));
  return Outcome<std::filesystem::path>::success(folder / (kAudioFilePrefix + hex + kAudioFileSuffix));
}

// The whole file, or the system's description of why it cannot be read.
Outcome<std::string> read_audio_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Outcome<std::string>::failure(io_error_text(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return Outcome<std::string>::failure(io_error_text(error));
    }
  }
  ::close(fd);
  return Outcome<std::string>::success(std::move(bytes));
}

// The tool reports only through its exit status and the file; anything it
// prints is dropped. Nothing when it did not give usable audio.
std::optional<std::string> speak_with_runtime(const SpeechRuntime& runtime, const AudioFile& audio,
                                              const std::string& text, const std::string& speed_text) {
  ProcessSpec spec;
  spec.program = runtime.tool;
  spec.args = {audio.path().string(), speed_text};
  spec.working_dir = runtime.dir;
  auto run = run_to_completion(spec, text);
  if (!run || run.value().exit_code != 0) return std::nullopt;
  auto bytes = read_whole_file(audio.path());
  if (!bytes || bytes->size() <= kBareWavHeaderBytes) return std::nullopt;
  return bytes;
}

}  // namespace

Outcome<std::string> speak_with_system_command(const std::filesystem::path& command,
                                               const std::filesystem::path& audio_file, const std::string& text) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(command, ignored)) return Outcome<std::string>::failure(kNoSpeechAtAll);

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
    std::filesystem::remove(audio_file, ignored);
    return Outcome<std::string>::failure(kSystemSpeechFailed);
  }
  return read_audio_file(audio_file);
}

Outcome<std::string> synthesize_speech_blocking(const std::filesystem::path& resource_root, const std::string& text,
                                                float speed) {
  const std::string cleaned = clean_speech_text(text);
  if (is_blank(cleaned)) return Outcome<std::string>::failure(kEmptySpeechText);

  auto path = fresh_audio_file_path();
  if (!path) return Outcome<std::string>::failure(path.error());
  const AudioFile audio(std::move(path).value());

  if (auto runtime = find_speech_runtime(resource_root)) {
    if (auto bytes = speak_with_runtime(*runtime, audio, cleaned, speech_speed_text(speed))) {
      return Outcome<std::string>::success(base64_encode(*bytes));
    }
    audio.remove();
  }
  auto bytes = speak_with_system_command(system_speech_command(), audio.path(), cleaned);
  if (!bytes) return Outcome<std::string>::failure(bytes.error());
  return Outcome<std::string>::success(base64_encode(bytes.value()));
}

}  // namespace velk
