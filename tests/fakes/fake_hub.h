#pragma once
// A stand-in for the public model hub: the tree listing of a repository and
// its files, with ranges answered the way a test asks (honoured, ignored,
// refused), files missing, bodies cut off, stalled or sent slowly. Counts
// every body byte it puts on the wire, per file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/base/json_text.h"
#include "tests/fakes/fake_http_server.h"

namespace velk::fakes {

struct HubFileBehaviour {
  enum class Ranges { honoured, ignored, refused };
  Ranges ranges = Ranges::honoured;
  bool missing = false;  // 404
  // The answer announces the whole rest but only this many bytes follow,
  // then the connection closes (once: later requests get the whole body).
  std::optional<std::size_t> cut_after;
  // Only this many bytes follow, then the connection stalls until the hub
  // stops (once, like cut_after).
  std::optional<std::size_t> stall_after;
  // Sends the body in pieces of this size with `pause` after each.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
};

class FakeHub {
 public:
  FakeHub();

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  FakeHttpServer& server() { return server_; }

  // A file of `repo`, listed with its own size unless `listed_size` says
  // otherwise.
  void add_file(const std::string& repo, const std::string& path, std::string content, HubFileBehaviour behaviour = {},
                std::optional<std::int64_t> listed_size = std::nullopt);
  void set_behaviour(const std::string& repo, const std::string& path, HubFileBehaviour behaviour);
  // Replaces the listing built from the added files.
  void set_listing(const std::string& repo, Json listing);
  void answer_listing(const std::string& repo, FakeResponse response);

  // Body bytes sent for the file so far, over all its requests.
  std::size_t bytes_sent(const std::string& repo, const std::string& path) const;
  // The requests for the file, in order.
  std::vector<FakeRequest> file_requests(const std::string& repo, const std::string& path) const;
  std::size_t file_request_count() const;

 private:
  struct File {
    std::string content;
    HubFileBehaviour behaviour;
    std::optional<std::int64_t> listed_size;
    std::size_t sent = 0;
  };
  struct Repo {
    std::vector<std::string> order;
    std::map<std::string, File> files;
    std::optional<Json> listing;
    std::optional<FakeResponse> listing_answer;
  };
  FakeResponse respond(const FakeRequest& request);
  FakeResponse file_answer(File& file, const FakeRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Repo> repos_;
  FakeHttpServer server_;
};

}  // namespace velk::fakes
