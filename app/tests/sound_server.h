#pragma once
// A private PulseAudio server for one test, stopped with it: a silent output
// whose monitor is the default input, reached through its own socket.
#include <pulse/simple.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "server/base/process.h"

namespace velk::app::testing {

class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& root) : socket_(root / "native") {
    std::filesystem::create_directories(root / "run");
    ProcessSpec spec;
    spec.program = "pulseaudio";
    spec.args = {"--daemonize=no",
                 "-n",
                 "--exit-idle-time=-1",
                 "--use-pid-file=no",
                 "-L",
                 "module-null-sink sink_name=velk_test",
                 "-L",
                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()};
    spec.env_additions = {{"HOME", root.string()},
                          {"XDG_RUNTIME_DIR", (root / "run").string()},
                          {"PULSE_RUNTIME_PATH", (root / "run").string()}};
    Outcome<pid_t> started = spawn_detached(spec);
    if (started) pid_ = started.value();
  }
  ~SoundServer() {
    if (pid_ > 0) kill_and_reap(pid_, SIGTERM);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  std::string address() const { return "unix:" + socket_.string(); }
  // True once a client can connect, false when the server died first.
  bool wait_ready() const {
    for (;;) {
      if (pid_ <= 0 || has_exited(pid_)) return false;
      pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
      int error = 0;
      pa_simple* probe = pa_simple_new(address().c_str(), "velk-test", PA_STREAM_PLAYBACK, nullptr, "probe", &spec,
                                       nullptr, nullptr, &error);
      if (probe != nullptr) {
        pa_simple_free(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace velk::app::testing
