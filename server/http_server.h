#pragma once
// HTTP/1.1 (and 1.0) on 127.0.0.1: connections on I/O threads, handlers on a
// separate pool so that a slow handler never holds up another request. Used
// by main and, in-process, by tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/base/app_state.h"
#include "server/base/outcome.h"
#include "server/router.h"

namespace velk {

struct HttpServerOptions {
  std::size_t io_threads = 0;        // 0: one per processor
  std::size_t handler_threads = 64;  // handlers may block for minutes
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
