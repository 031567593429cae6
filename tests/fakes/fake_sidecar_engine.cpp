#include "tests/fakes/fake_sidecar_engine.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "tests/support/velk_server.h"

namespace velk::fakes {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::write_text_file;

// A process that is gone or only waits to be reaped by its parent.
bool is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie still accepts signal 0, so its state letter decides. The program name before it
  // stands in brackets and may itself contain ')', hence the search from the end: in "42 (a) b) Z
  // 1" the letter two places after the last ')' is Z.
  const std::string text = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool runs_script(pid_t pid, const fs::path& script) {
  const std::string cmdline = read_text_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(script.string()) != std::string::npos;
}

}  // namespace

FakeSidecarScript::FakeSidecarScript(fs::path root, Engine engine) {
  folder_ = root / (engine == Engine::image ? "image-engine" : "voice");
  script_ = folder_ / (engine == Engine::image ? "sd15_lcm_server.py" : "minicpm_o_server.py");
  write_text_file(script_, read_text_file(fs::path(VELK_SOURCE_DIR) / "tests/fakes/sidecar_engine.py"));
}

FakeSidecarScript::~FakeSidecarScript() { kill_all(); }

void FakeSidecarScript::set(const std::string& name, const std::string& text) const {
  // Written whole and renamed, so the engine never reads half a file.
  const fs::path temporary = folder_ / (name + ".writing");
  write_text_file(temporary, text);
  // Both names lie in the same folder, so the rename replaces an older control file in one step.
  fs::rename(temporary, folder_ / name);
}

void FakeSidecarScript::remove(const std::string& name) const {
  std::error_code ignored;
  fs::remove(folder_ / name, ignored);
}

void FakeSidecarScript::delay_port(std::uint16_t port, std::chrono::milliseconds delay) const {
  set("delay-" + std::to_string(port), std::to_string(delay.count()));
}

std::vector<Json> FakeSidecarScript::launches() const {
  std::vector<Json> records;
  std::error_code ignored;
  // With the error code passed in, a folder that cannot be opened gives an empty list instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("launch-", 0) != 0 || entry.path().extension() != ".json") continue;
    auto parsed = parse_json_text(read_text_file(entry.path()));
    // A record that does not parse, such as one still being written, is left out and can turn up
    // in a later call.
    if (parsed) records.push_back(std::move(parsed).value());
  }
  return records;
}

std::vector<Json> FakeSidecarScript::requests(const std::string& name) const {
  std::vector<Json> records;
  for (int n = 1;; ++n) {
    const fs::path path = folder_ / (name + "-" + std::to_string(n) + ".json");
    // Numbering starts at 1 and the first missing number ends the list, so a gap would hide
    // whatever follows it.
    if (!fs::exists(path)) return records;
    auto parsed = parse_json_text(read_text_file(path));
    if (parsed) records.push_back(std::move(parsed).value());
  }
}

bool FakeSidecarScript::wait_for_requests(const std::string& name, std::size_t count,
                                          std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The count is checked before the clock, so even a limit of zero looks once.
  while (requests(name).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeSidecarScript::kill_all() const {
  for (const Json& launch : launches()) {
    const pid_t pid = launch.at("pid").get<pid_t>();
    // A pid that was reaped may belong to another program by now.
    if (!runs_script(pid, script_)) continue;
    ::kill(pid, SIGKILL);
    // Reaped here when the test itself started it; otherwise by its parent
    // (the server, or init once the server is gone).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // waitpid reaps only a child of this process; for any other pid it fails and is_gone
      // decides.
      if (::waitpid(pid, &status, WNOHANG) == pid || is_gone(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace velk::fakes
