#pragma once
// Servers for route tests.
//
//   ServerProcess server;                      // the real velk-server binary
//   auto reply = server.get("/api/health");    // reply.status, reply.body, reply.json()
//   auto made  = server.json("POST", "/api/workshops", {{"title", "A"}});
//
// ServerProcess runs the binary in a fresh temporary folder (its resource
// root and working directory) with VELK_DATA_DIR, VELK_OUTPUT_DIR and
// VELK_MODELS_DIR under it, on a free port; the destructor stops it with
// SIGTERM and removes the folder. Its standard output and error go to files
// that stdout_text() and stderr_text() read.
//
// InProcessServer runs the same router and HTTP layer inside the test, so a
// test can set AppState fields first (a scripted `chat`, a failing
// `new_uuid`):
//
//   InProcessServer server([](AppState& s) { s.chat = my_chat; });
//
// Both offer the same request helpers; see http_client.h for the types.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/base/app_state.h"
#include "tests/support/http_client.h"

namespace velk {
class HttpServer;
}

namespace velk::testing {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, creating parent folders.
void write_text_file(const std::filesystem::path& path, std::string_view text);
std::string read_text_file(const std::filesystem::path& path);

// Request helpers shared by both servers.
class ServerClient {
 public:
  virtual ~ServerClient() = default;
  virtual std::uint16_t port() const = 0;
  HttpResponse request(const HttpRequest& request) const { return http_request(port(), request); }
  HttpResponse get(std::string target) const { return http_get(port(), std::move(target)); }
  HttpResponse json(std::string method, std::string target, const Json& body) const {
    return http_json(port(), std::move(method), std::move(target), body);
  }
};

class ServerProcess : public ServerClient {
 public:
  struct Options {
    // Extra or replacing variables; a value of nothing unsets the variable.
    std::map<std::string, std::optional<std::string>> env;
    // Set VELK_DATA_DIR, VELK_OUTPUT_DIR and VELK_MODELS_DIR to root/data,
    // root/output and root/models.
    bool set_folders = true;
    // Fixed port (VELK_PORT) instead of a free one; readiness is then not
    // awaited by polling.
    std::optional<std::string> port_text;
    bool wait_ready = true;
    // files: stdout/stderr captured; closed: descriptors 0-2 left closed;
    // broken_pipe: stdout and stderr a pipe whose reading end is closed.
    enum class Streams { files, closed, broken_pipe } streams = Streams::files;
  };

  ServerProcess();
  explicit ServerProcess(Options options);
  ~ServerProcess() override;

  std::uint16_t port() const override { return port_; }
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root() / "data"; }
  std::filesystem::path output_dir() const { return root() / "output"; }
  std::filesystem::path models_dir() const { return root() / "models"; }
  pid_t pid() const { return pid_; }

  void send_signal(int signal) const;
  // The exit status once the process ends within `timeout`; -1 when it was
  // ended by a signal, nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  void launch(const Options& options);
  TempDir root_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> exit_status_;
};

class InProcessServer : public ServerClient {
 public:
  // `configure` may change the state before serving starts; folders are set
  // to root/data, root/output and root/models beforehand.
  explicit InProcessServer(std::function<void(AppState&)> configure = {});
  ~InProcessServer() override;

  std::uint16_t port() const override { return port_; }
  const std::filesystem::path& root() const { return root_.path(); }
  const AppState& state() const { return *state_; }

 private:
  TempDir root_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

// The velk-server binary of this build (VELK_TEST_SERVER_BIN overrides).
std::filesystem::path server_binary();

// A port that was free a moment ago.
std::uint16_t free_port();

}  // namespace velk::testing
