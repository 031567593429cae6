#include "server/http_server.h"

#include <condition_variable>
#include <ctime>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/base/file_write.h"
#include "server/base/io_error.h"
#include "server/handler_pool.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// An awaited operation hands back its error code as the first tuple element instead of throwing,
// so the coroutines below can branch on it and still reach their cleanup.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFirstReadBytes = 4096;
constexpr const char kInternalError[] = "服务内部错误";
constexpr const char kFaultLinePrefix[] = "velk-server: unexpected fault while answering ";
constexpr std::size_t kListenBacklog = 128;
// After refusing a request whose body was never read, the rest of it is
// drained for a little while so that closing does not reset the connection
// before the client has read the refusal.
constexpr auto kLingerTime = std::chrono::seconds(3);
// The extra 1 MiB (1 << 20 = 1048576 bytes) lets a body slightly over the limit be drained to its
// end, while a far larger one is cut off.
constexpr std::size_t kLingerBytes = REQUEST_BODY_LIMIT + (1 << 20);

// Handlers run on many threads, each with its own malloc arena that keeps what
// it freed. glibc raises its mapping threshold once a large block is freed, so
// photo-sized strings then came from those arenas and stayed resident per
// thread: a few requests on large workshops grew the server by a gigabyte. A
// fixed threshold gives every block from this size up its own mapping, handed
// back to the system when freed.
constexpr int kOwnMappingBytes = 1 << 20;

void keep_large_blocks_in_own_mappings() {
#if defined(__GLIBC__)
  static const bool once = [] { return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1; }();
  (void)once;
#endif
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// One line on standard error, written at once so that lines of concurrent
// faults do not mix.
void report_fault(std::string_view target, std::string_view what) {
  std::string line = kFaultLinePrefix;
  line += target;
  line += ": ";
  for (char c : what) line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  line.push_back('\n');
  (void)write_all(2, line);
}

Reply internal_error() { return json_error_response_static(500, kInternalError); }

// Runs `work` on `pool` and resumes the awaiting coroutine on its own
// executor with the reply. The I/O thread is free meanwhile.
template <class Work>
asio::awaitable<Reply> run_on(HandlerPool& pool, Work work) {
  auto initiate = [&pool](auto handler, Work w) {
    auto executor = asio::get_associated_executor(handler);
    auto guard = asio::make_work_guard(executor);
    auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
    auto shared_work = std::make_shared<Work>(std::move(w));
    pool.post([waiting, shared_work, guard]() {
      Reply reply = (*shared_work)();
      asio::post(guard.get_executor(), [waiting, reply = std::move(reply)]() mutable { (*waiting)(std::move(reply)); });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Reply)>(initiate, asio::use_awaitable,
                                                                                      std::move(work));
}

}  // namespace

class HttpServer::Impl : public std::enable_shared_from_this<HttpServer::Impl> {
 public:
  struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool idle = false;  // guarded by Impl::mutex_
  };

  Impl(std::shared_ptr<const AppState> state, std::shared_ptr<const Router> router, HttpServerOptions options)
      : state_(std::move(state)),
        router_(std::move(router)),
        options_(options),
        handlers_(options.handler_threads, options.idle_thread_time),
        quick_(options.quick_threads, options.idle_thread_time),
        keep_running_(asio::make_work_guard(io_)),
        acceptor_(asio::make_strand(io_)) {
    keep_large_blocks_in_own_mappings();
    if (options_.io_threads == 0) {
      options_.io_threads = std::thread::hardware_concurrency();
      if (options_.io_threads == 0) options_.io_threads = 1;
    }
  }

  Outcome<std::uint16_t> bind(std::uint16_t port) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(kListenBacklog, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return Outcome<std::uint16_t>::failure(io_error_text(ec.value()));
    }
    port_ = acceptor_.local_endpoint().port();
    return Outcome<std::uint16_t>::success(port_);
  }

  bool started() const { return started_; }

  void start() {
    started_ = true;
    auto self = shared_from_this();
    asio::co_spawn(acceptor_.get_executor(), accept_loop(self), asio::detached);
    for (std::size_t i = 0; i < options_.io_threads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }

  void shutdown() {
    std::vector<std::shared_ptr<Connection>> idle;
    {
      std::lock_guard guard(mutex_);
      if (draining_) return;
      draining_ = true;
      for (auto& weak : connections_) {
        if (auto conn = weak.lock(); conn && conn->idle) idle.push_back(conn);
      }
    }
    // The accept loop uses the acceptor on this strand, so it is closed there too. The pending
    // accept then fails and the loop finds draining_ set.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
    for (auto& conn : idle) {
      asio::post(conn->stream.get_executor(), [this, conn] {
        // A request may have arrived since the connection was collected. Then idle is false again,
        // and the session finishes that request and closes because draining_ is set.
        std::lock_guard guard(mutex_);
        // Still waiting for a request: nothing is in flight on it.
        if (conn->idle) conn->stream.socket().cancel();
      });
    }
  }

  void wait() {
    if (threads_.empty()) return;
    std::unique_lock lock(mutex_);
    drained_cv_.wait(lock, [this] { return drained_; });
    lock.unlock();
    keep_running_.reset();
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    handlers_.stop();
    quick_.stop();
  }

 private:
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    asio::steady_timer pause(acceptor_.get_executor());
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), use_tuple);
      // Tested ahead of ec, because closing the acceptor in shutdown also shows up as a failed
      // accept and must end the loop, not lead to a retry.
      if (is_draining() || !acceptor_.is_open()) break;
      if (ec) {
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
            ec == asio::error::connection_refused) {
          continue;
        }
        // Typically out of file descriptors: give closing connections a moment.
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      auto conn = std::make_shared<Connection>(std::move(socket));
      {
        // Counted before the session is spawned and while accepting_ is still true, so the server
        // cannot count as drained with this connection about to start.
        std::lock_guard guard(mutex_);
        ++live_;
        connections_.push_back(conn);
      }
      asio::co_spawn(conn->stream.get_executor(), session(self, conn), asio::detached);
    }
    {
      std::lock_guard guard(mutex_);
      accepting_ = false;
    }
    note_maybe_drained();
  }

  bool is_draining() {
    std::lock_guard guard(mutex_);
    return draining_;
  }

  // Marks the connection as waiting for a request; false when draining.
  bool set_idle(Connection& conn, bool idle) {
    std::lock_guard guard(mutex_);
    conn.idle = idle;
    return !draining_;
  }

  // Called when the accept loop ends and when a session ends, since either can be the last. A
  // live_ of 0 is not enough: while accepting_ is true, another connection may still be added.
  void note_maybe_drained() {
    std::lock_guard guard(mutex_);
    if (draining_ && !accepting_ && live_ == 0 && !drained_) {
      drained_ = true;
      drained_cv_.notify_all();
    }
  }

  void forget(const std::shared_ptr<Connection>& conn) {
    {
      std::lock_guard guard(mutex_);
      --live_;
      connections_.remove_if([&](const std::weak_ptr<Connection>& w) {
        auto c = w.lock();
        return !c || c == conn;
      });
    }
    note_maybe_drained();
  }

  asio::awaitable<void> write_reply(Connection& conn, Reply reply, unsigned version, bool head, bool keep_alive,
                                    bool& ok) {
    std::string date = http_date();
    conn.stream.expires_after(options_.limits.write);
    if (head) {
      http::response<http::empty_body> res{static_cast<http::status>(reply.status), version};
      for (auto& [name, value] : reply.headers) res.insert(name, value);
      res.set(http::field::date, date);
      res.content_length(reply.body.size());
      res.keep_alive(keep_alive);
      auto [ec, n] = co_await http::async_write(conn.stream, res, use_tuple);
      ok = !ec;
    } else {
      http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
      for (auto& [name, value] : reply.headers) res.insert(name, value);
      res.set(http::field::date, date);
      res.body() = std::move(reply.body);
      res.keep_alive(keep_alive);
      res.prepare_payload();
      auto [ec, n] = co_await http::async_write(conn.stream, res, use_tuple);
      ok = !ec;
    }
    conn.stream.expires_never();
  }

  // Parses the body (when the route takes one) and runs the handler, both off
  // the I/O threads: a 30 MiB document takes a while to parse. `dispatch`
  // lives in the suspended session's frame until the reply is back.
  asio::awaitable<Reply> run_handler(Dispatch& dispatch, std::optional<std::string> body) {
    auto work = [state = state_, router = router_, &dispatch,
                 text = std::make_shared<std::optional<std::string>>(std::move(body))]() -> Reply {
      try {
        if (*text) {
          std::optional<Reply> refusal = router->take_body(dispatch, **text);
          text->reset();
          if (refusal) return std::move(*refusal);
        }
        return router->run(*state, dispatch);
      } catch (const std::exception& e) {
        report_fault(dispatch.target, e.what());
      } catch (...) {
        report_fault(dispatch.target, "an exception of unknown type");
      }
      return internal_error();
    };
    HandlerPool& pool = dispatch.quick ? quick_ : handlers_;
    try {
      co_return co_await run_on(pool, std::move(work));
    } catch (const std::system_error& e) {
      // Not a single thread could be started for it.
      report_fault(dispatch.target, e.what());
    }
    co_return internal_error();
  }

  asio::awaitable<void> linger(Connection& conn) {
    boost::system::error_code ignored;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once before the loop, so the time covers all the reads together and a client that
    // trickles bytes cannot extend it.
    conn.stream.expires_after(kLingerTime);
    std::vector<char> scratch(1 << 16);
    std::size_t total = 0;
    while (total < kLingerBytes) {
      auto [ec, n] = co_await conn.stream.async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
      total += n;
    }
  }

  // `self` keeps the server alive for as long as the connection runs.
  asio::awaitable<void> session(std::shared_ptr<Impl> /*self*/, std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    bool unread_body = false;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The limit is applied once the route is known: only routes that take a
      // body refuse a large one.
      parser.body_limit(boost::none);
      if (!set_idle(*conn, buffer.size() == 0)) break;
      if (buffer.size() == 0) {
        // Idle until the request's first byte: shutdown may close it now.
        conn->stream.expires_after(options_.limits.idle);
        auto [ec, n] = co_await conn->stream.async_read_some(buffer.prepare(kFirstReadBytes), use_tuple);
        buffer.commit(n);
        set_idle(*conn, false);
        if (ec && n == 0) break;
      }
      conn->stream.expires_after(options_.limits.header);
      auto [read_ec, read_n] = co_await http::async_read_header(conn->stream, buffer, parser, use_tuple);
      conn->stream.expires_never();
      if (read_ec) break;

      auto& req = parser.get();
      RequestHead head;
      head.method = req.method_string();
      head.target = req.target();
      if (auto it = req.find(http::field::content_type); it != req.end()) head.content_type = std::string(it->value());
      for (auto it = req.find(http::field::host); it != req.end() && it->name() == http::field::host; ++it) {
        head.hosts.emplace_back(it->value());
      }
      // Every field is looked at: two Origin lines need not be adjacent.
      for (const auto& field : req) {
        if (field.name() == http::field::origin) head.origins.emplace_back(field.value());
      }
      head.own_port = port_;
      Dispatch dispatch = router_->route(head);
      std::optional<Reply> reply = std::move(dispatch.refusal);
      bool keep_alive = req.keep_alive();
      unread_body = !parser.is_done();

      bool read_body = !reply && unread_body;
      std::optional<std::string> body;
      if (!reply && dispatch.takes_body) body.emplace();
      if (read_body && parser.content_length() && *parser.content_length() > REQUEST_BODY_LIMIT) {
        if (dispatch.takes_body) reply = Router::body_too_large();
        // A route without a body would only discard it; not worth reading.
        read_body = false;
        if (!reply) keep_alive = false;
      }
      if (read_body) {
        if (beast::iequals(req[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go_on{http::status::continue_, req.version()};
          conn->stream.expires_after(options_.limits.write);
          auto [ec, n] = co_await http::async_write(conn->stream, go_on, use_tuple);
          conn->stream.expires_never();
          if (ec) break;
        }
        parser.body_limit(REQUEST_BODY_LIMIT);
        // A deadline per piece, not for the whole body: only a stall ends it.
        boost::system::error_code ec;
        while (!ec && !parser.is_done()) {
          conn->stream.expires_after(options_.limits.body_pause);
          auto [piece_ec, n] = co_await http::async_read_some(conn->stream, buffer, parser, use_tuple);
          ec = piece_ec;
        }
        conn->stream.expires_never();
        if (ec == http::error::body_limit) {
          if (dispatch.takes_body) reply = Router::body_too_large();
          keep_alive = false;
        } else if (ec == beast::error::timeout) {
          // The stream has closed the socket: no reply can reach the client.
          break;
        } else if (ec) {
          if (!dispatch.takes_body) break;
          reply = Router::body_read_failed(ec.message());
          keep_alive = false;
          unread_body = false;
        } else {
          unread_body = false;
          if (body) body = std::move(parser.get().body());
        }
        parser.get().body().clear();
        parser.get().body().shrink_to_fit();
      }
      if (!reply) reply = co_await run_handler(dispatch, std::move(body));
      if (unread_body) keep_alive = false;
      if (is_draining()) keep_alive = false;
      bool ok = false;
      co_await write_reply(*conn, std::move(*reply), req.version(), dispatch.head, keep_alive, ok);
      if (!ok) break;
      if (!keep_alive) {
        if (unread_body) co_await linger(*conn);
        break;
      }
    }
    boost::system::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    conn->stream.socket().close(ignored);
    forget(conn);
  }

  std::shared_ptr<const AppState> state_;
  std::shared_ptr<const Router> router_;
  HttpServerOptions options_;
  asio::io_context io_;
  HandlerPool handlers_;
  HandlerPool quick_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  tcp::acceptor acceptor_;
  // Set by bind before any connection: with port 0 the one the system chose.
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;

  // Guards connections_, live_, draining_, accepting_ and drained_, as well as the idle flag of
  // each Connection.
  std::mutex mutex_;
  std::condition_variable drained_cv_;
  std::list<std::weak_ptr<Connection>> connections_;
  std::size_t live_ = 0;
  bool draining_ = false;
  bool accepting_ = true;
  bool drained_ = false;
  bool started_ = false;
};

HttpServer::HttpServer(std::shared_ptr<const AppState> state, std::shared_ptr<const Router> router,
                       HttpServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(state), std::move(router), options)) {}

// Destroying a started server drains it first, so this can block for as long as a handler in
// progress takes.
HttpServer::~HttpServer() {
  if (impl_->started()) {
    impl_->shutdown();
    impl_->wait();
  }
}

Outcome<std::uint16_t> HttpServer::bind(std::uint16_t port) { return impl_->bind(port); }
void HttpServer::start() { impl_->start(); }
void HttpServer::shutdown() { impl_->shutdown(); }
void HttpServer::wait() { impl_->wait(); }

}  // namespace velk
