#pragma once
// The fake image or voice engine script (tests/fakes/sidecar_engine.py) placed
// where the server looks for the real one under a resource root, with the
// files that steer it and record what it was asked:
//
//   FakeSidecarScript image(server.root(), FakeSidecarScript::Engine::image);
//   image.set("generate.mode", "wait");          // hold /api/generate
//   auto launched = image.launches();             // one record per start
//
// Engine processes outlive the server that started them, so the destructor
// kills every engine this script was started as.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/base/json_text.h"

namespace velk::fakes {

class FakeSidecarScript {
 public:
  enum class Engine { image, voice };

  FakeSidecarScript(std::filesystem::path root, Engine engine);
  ~FakeSidecarScript();
  FakeSidecarScript(const FakeSidecarScript&) = delete;
  FakeSidecarScript& operator=(const FakeSidecarScript&) = delete;

  // image-engine/ or voice/ under the root.
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& script() const { return script_; }

  // Writes one control file of the script (see sidecar_engine.py).
  void set(const std::string& name, const std::string& text) const;
  void remove(const std::string& name) const;
  // The engine for `port` waits this long before it listens.
  void delay_port(std::uint16_t port, std::chrono::milliseconds delay) const;

  // One record per process started from the script, in no particular order.
  std::vector<Json> launches() const;
  // The requests the engines received on "health", "generate" or "duplex",
  // in order: {"path": ..., "body": the text as sent}.
  std::vector<Json> requests(const std::string& name) const;
  // Waits until `count` requests on `name` arrived; false on time-out.
  bool wait_for_requests(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const;

  // SIGKILL to every launched engine; waits until each is gone.
  void kill_all() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path script_;
};

}  // namespace velk::fakes
