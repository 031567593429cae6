/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: a request is
 * read whole, recorded, handed to the responder, answered, and the connection closed. One mutex
 * guards the recorded requests, the responder, the stop flag and the list of connection threads.
 * One condition variable wakes both a test that waits for requests and a connection that is
 * pausing. Waits on a socket last at most 50 ms, so the stop flag is soon noticed.
 */
#include "tests/fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "server/base/text.h"

namespace velk::fakes {
namespace {

// Text of blanks alone returns early, because substr throws when it is given npos as its start.
std::string trim_blanks(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

const char* plain_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Whatever";
  }
}

// send may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a client that hung up into a false result instead of a SIGPIPE that would end
// the test process.
bool send_all(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::text(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

FakeHttpServer::FakeHttpServer(Responder responder, std::uint16_t port) : responder_(std::move(responder)) {
  listen_socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_socket_ < 0) throw std::runtime_error("fake server: socket failed");
  const int yes = 1;
  ::setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_socket_, 64) != 0) {
    ::close(listen_socket_);
    throw std::runtime_error(std::string("fake server: bind failed: ") + std::strerror(errno));
  }
  // With port 0 the system picks the port, so the real one is read back from the bound socket. It
  // is stored before the acceptor starts and not changed afterwards, so url() reads it without the
  // lock.
  socklen_t length = sizeof address;
  ::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: once the acceptor is joined, no further connection thread can be added. The
// list is then swapped out so the joins run without the lock, which the connection threads still
// need to finish.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_socket_);
}

std::string FakeHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void FakeHttpServer::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeHttpServer::requests_to(const std::string& path) const {
  std::vector<FakeRequest> matching;
  for (auto& r : requests()) {
    if (r.path == path) matching.push_back(r);
  }
  return matching;
}

// Counts from the start of the server, not from this call, so it returns at once when enough
// requests are already recorded.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool FakeHttpServer::pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, span, [&] { return stopping_; });
}

void FakeHttpServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_socket_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int socket = ::accept(listen_socket_, nullptr, nullptr);
    if (socket < 0) continue;
    std::lock_guard lock(mutex_);
    // serve() returns from many places, so the socket is closed here, once for all of them.
    connections_.emplace_back([this, socket] {
      serve(socket);
      ::close(socket);
    });
  }
}

void FakeHttpServer::serve(int socket) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  FakeRequest request;
  char buffer[65536];
  while (true) {
    // Complete when the blank line and the announced body are in: with the header end at 60 and a
    // length of 12, that takes 76 bytes. Without a Content-Length the body counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    // A client that leaves before its request is complete is neither recorded nor answered.
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      // The search covers everything received so far, so a blank line split between two reads is
      // still found.
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::size_t line_end = data.find("\r\n");
      const std::string request_line = data.substr(0, line_end);
      const auto first_space = request_line.find(' ');
      const auto second_space = request_line.find(' ', first_space + 1);
      request.method = request_line.substr(0, first_space);
      // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4: "/a?b=1".
      request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
      const auto question = request.target.find('?');
      request.path = request.target.substr(0, question);
      request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
      std::size_t pos = line_end + 2;
      while (pos < header_end) {
        const std::size_t end = data.find("\r\n", pos);
        const std::string line = data.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          // Lower-case names let lookups ignore how the client spelled them; a repeated header
          // keeps its last value.
          request.headers[ascii_lower(line.substr(0, colon))] = trim_blanks(line.substr(colon + 1));
        }
        pos = end + 2;
      }
      if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        content_length = std::stoul(it->second);
      }
    }
  }
  request.body = data.substr(header_end + 4, content_length);

  // The responder is copied under the lock and called outside it, so a slow one holds up neither
  // other connections nor the test. The request is recorded first, which makes it visible even
  // when the answer is withheld.
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    responder = responder_;
  }
  changed_.notify_all();
  const FakeResponse response = responder(request);

  // The delay comes before the kind is looked at, so it also postpones a silent close or a raw
  // answer.
  if (response.delay.count() > 0 && !pause(response.delay)) return;
  switch (response.kind) {
    case FakeResponse::Kind::close_silently: return;
    case FakeResponse::Kind::hang: pause(std::chrono::hours(1)); return;
    case FakeResponse::Kind::raw: send_all(socket, response.body); return;
    case FakeResponse::Kind::answer: break;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? plain_reason(response.status) : response.reason) + "\r\n";
  std::string body = response.body;
  if (!response.chunks.empty()) {
    body.clear();
    for (const auto& c : response.chunks) body += c;
  }
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // Pieces from next_piece are not known yet and do not count here; their length is announced only
  // through announced_length.
  head += "Content-Length: " + std::to_string(response.announced_length.value_or(body.size())) +
          "\r\nConnection: close\r\n\r\n";
  if (response.next_piece) {
    if (!send_all(socket, head)) return;
    while (const std::optional<std::string> piece = response.next_piece()) {
      if (!send_all(socket, *piece)) return;
    }
  } else if (response.chunks.empty()) {
    if (!send_all(socket, head + body)) return;
  } else {
    if (!send_all(socket, head)) return;
    for (const auto& c : response.chunks) {
      if (!send_all(socket, c)) return;
      // The pause also follows the last piece, and even a zero pause notices that the server is
      // stopping.
      if (!pause(response.chunk_pause)) return;
    }
  }
  if (response.stall_after_body) pause(std::chrono::hours(1));
}

}  // namespace velk::fakes
