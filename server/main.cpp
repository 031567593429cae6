// velk-server: the workshop web page and its JSON API on 127.0.0.1.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "server/base/file_write.h"
#include "server/engines/ollama_chat.h"
#include "server/http_server.h"
#include "server/route_table.h"
#include "server/server_config.h"
#include "server/static_files.h"

namespace {

constexpr const char kBanner[] = "Velk Kern 本地工作坊服务已启动：http://";
constexpr const char kShutdownLine[] = "收到退出信号，正在优雅关闭 Velk 服务...\n";
constexpr const char kBindFailed[] = "bind failed: ";
constexpr const char kRuntimeFailed[] = "Failed building the Runtime\n";
constexpr int kFatalStatus = 101;
// Every waiting chat turn holds two descriptors (its request and its call to
// the model) and the handler pool lets a thousand of them wait at once; some
// systems start processes with a soft limit of 256.
constexpr rlim_t kWantedDescriptors = 8192;

// Writes straight to the descriptor: the banner must be visible to a parent
// reading a pipe the moment it is printed.
void print_line(int fd, const std::string& text) { (void)velk::write_all(fd, text); }

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // open() takes the lowest free descriptor, so walking 0..2 in order fills
  // exactly the ones the parent left closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kWantedDescriptors) {
    files.rlim_cur =
        files.rlim_max == RLIM_INFINITY ? kWantedDescriptors : std::min(files.rlim_max, kWantedDescriptors);
    ::setrlimit(RLIMIT_NOFILE, &files);  // a refusal leaves the limit as it was
  }
}

void create_folders(const velk::ServerConfig& config) {
  for (const auto* dir : {&config.data_dir, &config.output_dir, &config.models_dir}) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);
  }
}

int run_server() {
  velk::ServerConfig config = velk::read_server_config(velk::process_env, velk::resource_root());
  create_folders(config);

  auto state = std::make_shared<velk::AppState>();
  state->root_dir = config.root_dir;
  state->data_dir = config.data_dir;
  state->output_dir = config.output_dir;
  state->models_dir = config.models_dir;
  state->started_at = std::chrono::steady_clock::now();
  state->port = config.port;
  state->chat = velk::make_ollama_chat();

  auto router = std::make_shared<velk::Router>(velk::route_table(), velk::static_files_handler);
  velk::HttpServer server(state, router);

  // The signals are caught before anything is printed: whoever reads the
  // banner may send SIGTERM at once, and it must still take the graceful
  // path (asio holds a signal until the wait below is set up).
  boost::asio::io_context signals_io;
  boost::asio::signal_set signals(signals_io);
  boost::system::error_code sigint_ec;
  boost::system::error_code sigterm_ec;
  signals.add(SIGINT, sigint_ec);
  signals.add(SIGTERM, sigterm_ec);

  print_line(1, kBanner + std::string("127.0.0.1:") + std::to_string(config.port) + "\n");
  velk::Outcome<std::uint16_t> bound = server.bind(config.port);
  if (!bound) {
    print_line(2, kBindFailed + bound.error() + "\n");
    std::_Exit(kFatalStatus);
  }

  bool stopping = false;
  auto begin_shutdown = [&] {
    if (stopping) return;
    stopping = true;
    print_line(1, kShutdownLine);
    server.shutdown();
  };
  // Later signals are caught and dropped, so a second Ctrl-C cannot cut the
  // drain short.
  std::function<void(const boost::system::error_code&, int)> on_signal = [&](const boost::system::error_code& ec, int) {
    if (ec == boost::asio::error::operation_aborted) return;
    begin_shutdown();
    signals.async_wait(on_signal);
  };

  server.start();
  if (sigint_ec) begin_shutdown();
  signals.async_wait(on_signal);
  std::thread signal_thread([&] { signals_io.run(); });
  server.wait();
  signals_io.stop();
  signal_thread.join();
  return 0;
}

}  // namespace

int main() {
  prepare_process();
  int status = 0;
  try {
    status = run_server();
  } catch (const std::system_error&) {
    // Threads, the event loop or the signal pipe could not be created.
    print_line(2, kRuntimeFailed);
    std::_Exit(kFatalStatus);
  }
  // Background work (downloads, engine probes) is not waited for at exit.
  std::fflush(nullptr);
  std::_Exit(status);
}
