#pragma once
// The body of a fake's answer that the test writes piece by piece while the
// client reads it: nothing goes out until the test sends it, so a test can
// act between two pieces (pause a download between two progress lines).
//
//   HeldBody lines;
//   ollama.answer("/api/pull", lines.answer(FakeResponse::json(200, "")));
//   lines.send("{\"status\":\"pulling\"}\n");
//
// One connection reads one held body.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tests/fakes/fake_http_server.h"

namespace velk::fakes {

class HeldBody {
 public:
  HeldBody();
  // Ends the body, so that no connection of a fake still waits for it.
  ~HeldBody();
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;

  // `head`'s status and headers with this body. Its length is announced far
  // beyond what is sent, so the client keeps reading until the body ends.
  FakeResponse answer(FakeResponse head) const;
  // Hands `piece` to the connection, which writes it at once.
  void send(std::string piece);
  // After the pieces sent so far the connection closes.
  void end();

 private:
  struct Feed {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending;
    bool ended = false;
  };
  std::shared_ptr<Feed> feed_;
};

}  // namespace velk::fakes
