#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it stands in for the engines
// the server talks to. Every request is recorded; every answer is chosen by a
// responder and can be delayed, withheld, cut off or malformed on purpose.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::fakes {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeResponse {
  enum class Kind {
    answer,          // status line, headers, body
    close_silently,  // close the connection without a byte
    hang,            // keep the connection open and never answer
    raw,             // write `body` as the whole answer, as is
  };
  Kind kind = Kind::answer;
  int status = 200;
  std::string reason;  // empty: a plain phrase chosen by the fake
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the first byte of the answer
  // When not empty, the body is sent in these pieces with `chunk_pause`
  // between them (Content-Length still announces the whole body).
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_pause{0};
  // Announced as Content-Length instead of the body's own size: a larger
  // figure makes the body end early (cut off when the connection closes).
  std::optional<std::size_t> announced_length;
  // After the body, keep the connection open without another byte until the
  // fake stops: a transfer that stalls midway.
  bool stall_after_body = false;
  // When set, the body comes from here instead: called for each next piece,
  // once the one before is written, until it returns nothing. It may wait
  // for the test to hand it the piece (see HeldBody).
  std::function<std::optional<std::string>()> next_piece;

  static FakeResponse json(int status, std::string body);
  static FakeResponse text(int status, std::string body);
  static FakeResponse redirect(int status, std::string location);
};

class FakeHttpServer {
 public:
  using Responder = std::function<FakeResponse(const FakeRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 (or on `port` when not 0).
  explicit FakeHttpServer(Responder responder, std::uint16_t port = 0);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& target) const;

  void set_responder(Responder responder);
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(const std::string& path) const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int socket);
  // Sleeps unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds span);

  int listen_socket_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Responder responder_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace velk::fakes
