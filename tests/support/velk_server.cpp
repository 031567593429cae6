/*
 * Runs the servers that route tests talk to, one as a child process and one inside the test, along
 * with the temporary folders, files and ports they need. For a child, launch() builds the
 * environment and descriptors and spawns it, then the constructor polls the health route until it
 * answers. wait_exit() collects the exit status and stores it, and the constructor and destructor
 * both decide by that stored value. The in-process server fills its state, lets the test change
 * it, and then binds and starts.
 */
#include "tests/support/velk_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "server/route_table.h"
#include "server/static_files.h"

extern char** environ;

namespace velk::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("velk-test-" + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the folder. A name already taken gives false, and another
    // random one is tried, so two test runs never share a folder.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders made read-only by a test must become writable to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The iterator opens a folder on the next increment, so the permissions have to be added
    // before the loop moves on.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void write_text_file(const fs::path& path, std::string_view text) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is closed
  // before returning, so the port is not reserved for the caller.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

fs::path server_binary() {
  if (const char* given = std::getenv("VELK_TEST_SERVER_BIN")) return given;
  // Test executables live in <build>/tests, the server in <build>/server.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // From /b/tests/unit the two parent steps lead to /b, giving /b/server/velk-server.
  return self.parent_path().parent_path() / "server" / "velk-server";
}

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(Options options) {
  // A free port can be taken by someone else before the server binds it;
  // a bind failure (status 101) is retried on another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    launch(options);
    // Here the caller gets a process that was spawned but may not be listening yet.
    if (!options.wait_ready || options.port_text) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (get("/api/health").status == 200) return;
      // Doubles as the pause between polls: it waits up to 20 ms, and returns a value early if the
      // child has ended.
      if (wait_exit(std::chrono::milliseconds(20))) break;
    }
    if (!exit_status_ || *exit_status_ != 101) break;
  }
  throw std::runtime_error("velk-server did not become ready: " + stderr_text());
}

void ServerProcess::launch(const Options& options) {
  // Without this a retry would see the status of the previous child, and wait_exit() would never
  // look at the new one.
  exit_status_.reset();
  std::string port_text = options.port_text.value_or("");
  if (!options.port_text) {
    port_ = free_port();
    port_text = std::to_string(port_);
  } else {
    // Only port() uses this number; the child gets the text unchanged. Text that is no number
    // gives 0, and "70000" wraps to 4464.
    port_ = static_cast<std::uint16_t>(std::atoi(port_text.c_str()));
  }
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Splits at the first equals sign, so A=b=c keeps b=c as its value.
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Values inherited from the surrounding shell must not reach the server, which matters most when
  // set_folders is false and nothing replaces them.
  for (const char* name : {"VELK_PORT", "VELK_DATA_DIR", "VELK_OUTPUT_DIR", "VELK_MODELS_DIR"}) env.erase(name);
  env["VELK_PORT"] = port_text;
  if (options.set_folders) {
    env["VELK_DATA_DIR"] = data_dir().string();
    env["VELK_OUTPUT_DIR"] = output_dir().string();
    env["VELK_MODELS_DIR"] = models_dir().string();
  }
  // Applied last, so a test's own values win over those set above, VELK_PORT included; port() does
  // not follow such a change.
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of `entries`, which must not grow or change until the
  // spawn is done.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out_path = (root() / "stdout.txt").string();
  std::string err_path = (root() / "stderr.txt").string();
  int pipe_fds[2] = {-1, -1};
  switch (options.streams) {
    case Options::Streams::files:
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Options::Streams::closed:
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
      break;
    case Options::Streams::broken_pipe:
      // With O_CLOEXEC both original ends close in the child at exec, while the copies on 1 and 2
      // stay open. Otherwise the child would itself hold a reading end and its writes would not
      // fail.
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
      break;
  }
  // The child changes folder before the program is executed, so a relative VELK_TEST_SERVER_BIN
  // would be looked up from root().
  posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
  std::string program = server_binary().string();
  char* argv[] = {program.data(), nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The reading end goes away before the server prints anything.
  for (int fd : pipe_fds) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

ServerProcess::~ServerProcess() {
  // Signalling pid -1 would reach every process the user may signal, and a collected pid may
  // belong to another process by now.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      // Collects the killed child so that no zombie stays behind. The folder goes only after this
      // body, when root_ is destroyed.
      wait_exit(std::chrono::seconds(10));
    }
  }
}

void ServerProcess::send_signal(int signal) const { ::kill(pid_, signal); }

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be waited for only once, so later calls answer from the stored status.
  if (exit_status_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_;
    }
    // Checked after waitpid(), so a timeout of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ServerProcess::stdout_text() const { return read_text_file(root() / "stdout.txt"); }
// Only Streams::files creates the two output files; in the other modes both texts are empty.
std::string ServerProcess::stderr_text() const { return read_text_file(root() / "stderr.txt"); }

InProcessServer::InProcessServer(std::function<void(AppState&)> configure) : state_(std::make_shared<AppState>()) {
  state_->root_dir = root();
  state_->data_dir = root() / "data";
  state_->output_dir = root() / "output";
  state_->models_dir = root() / "models";
  state_->started_at = std::chrono::steady_clock::now();
  for (const auto& dir : {state_->data_dir, state_->output_dir, state_->models_dir}) fs::create_directories(dir);
  // Runs after the folders are set and before the router and server exist, so a test can replace
  // any of these fields.
  if (configure) configure(*state_);
  auto router = std::make_shared<Router>(route_table(), static_files_handler);
  server_ = std::make_unique<HttpServer>(state_, router, HttpServerOptions{2, 8});
  Outcome<std::uint16_t> bound = server_->bind(0);
  if (!bound) throw std::runtime_error("in-process server cannot bind: " + bound.error());
  port_ = bound.value();
  // The port is known only after binding, and is stored before start() so that it is in place when
  // serving begins.
  state_->port = port_;
  server_->start();
}

// Defined here because the header only declares HttpServer, and deleting it through unique_ptr
// needs the complete type.
InProcessServer::~InProcessServer() = default;

}  // namespace velk::testing
