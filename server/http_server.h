#pragma once
// HTTP/1.1 (and 1.0) on 127.0.0.1: connections on I/O threads, handlers on
// pools of their own so that a slow handler never holds up another request.
// Used by main and, in-process, by tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/base/app_state.h"
#include "server/base/outcome.h"
#include "server/router.h"

namespace velk {

// How long a connection may keep the server waiting on it. A peer that stalls
// is cut off; one that is merely slow but keeps sending is not.
struct ConnectionLimits {
  // For the first byte of a request, on a new or a kept-alive connection.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds header = std::chrono::seconds(30);
  // The longest pause while a body arrives; a 30 MiB photo from a slow page
  // takes as long as it takes.
  std::chrono::milliseconds body_pause = std::chrono::seconds(60);
  // For writing a whole reply.
  std::chrono::milliseconds write = std::chrono::seconds(60);
};

struct HttpServerOptions {
  std::size_t io_threads = 0;  // 0: one per processor
  // Handlers may block for minutes (a chat turn, an engine start): the pool
  // grows to this many threads at once and shrinks when they fall idle.
  std::size_t handler_threads = 1024;
  // Health and static files, kept apart from whatever blocks.
  std::size_t quick_threads = 8;
  std::chrono::milliseconds idle_thread_time = std::chrono::seconds(30);
  ConnectionLimits limits{};
};

class HttpServer {
 public:
  HttpServer(std::shared_ptr<const AppState> state, std::shared_ptr<const Router> router,
             HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (SO_REUSEADDR, backlog 128). The bound port, or the
  // system's error text.
  Outcome<std::uint16_t> bind(std::uint16_t port);
  // Starts accepting on the I/O threads.
  void start();
  // Stops accepting, closes idle connections at once and lets every request in
  // progress finish with its full reply. Safe from any thread, more than once.
  void shutdown();
  // Blocks until shutdown has drained the last connection.
  void wait();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk
