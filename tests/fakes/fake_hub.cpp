/*
 * Plays a model hub on top of the fake HTTP server: the shape of the path tells a listing request
 * from a file request, and a file's behaviour decides whether its answer is whole, resumed,
 * refused, cut off or stalled. Answers are built on the server's connection threads while the test
 * may be changing files, so one mutex guards the repositories. Questions about past requests go to
 * the server's own record instead.
 */
#include "tests/fakes/fake_hub.h"

namespace velk::fakes {
namespace {

constexpr std::string_view kListingPrefix = "/api/models/";
constexpr std::string_view kListingSuffix = "/tree/main";
constexpr std::string_view kResolve = "/resolve/main/";

// Understands only the open-ended form: "bytes=100-" has 10 characters, so the 3 from position 6
// give 100. Other forms count as no range, and the whole file is answered.
std::optional<std::size_t> range_start(const FakeRequest& request) {
  auto range = request.headers.find("range");
  if (range == request.headers.end()) return std::nullopt;
  const std::string& value = range->second;
  if (!value.starts_with("bytes=") || !value.ends_with('-')) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(value.substr(6, value.size() - 7)));
}

}  // namespace

FakeHub::FakeHub() : server_([this](const FakeRequest& request) { return respond(request); }) {}

void FakeHub::add_file(const std::string& repo, const std::string& path, std::string content,
                       HubFileBehaviour behaviour, std::optional<std::int64_t> listed_size) {
  std::lock_guard lock(mutex_);
  Repo& r = repos_[repo];
  // A file added again keeps its place in the listing, while its content, behaviour and sent count
  // start afresh.
  if (!r.files.count(path)) r.order.push_back(path);
  r.files[path] = File{std::move(content), behaviour, listed_size, 0};
}

void FakeHub::set_behaviour(const std::string& repo, const std::string& path, HubFileBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  repos_[repo].files[path].behaviour = behaviour;
}

void FakeHub::set_listing(const std::string& repo, Json listing) {
  std::lock_guard lock(mutex_);
  repos_[repo].listing = std::move(listing);
}

void FakeHub::answer_listing(const std::string& repo, FakeResponse response) {
  std::lock_guard lock(mutex_);
  repos_[repo].listing_answer = std::move(response);
}

std::size_t FakeHub::bytes_sent(const std::string& repo, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto r = repos_.find(repo);
  if (r == repos_.end()) return 0;
  auto f = r->second.files.find(path);
  return f == r->second.files.end() ? 0 : f->second.sent;
}

std::vector<FakeRequest> FakeHub::file_requests(const std::string& repo, const std::string& path) const {
  return server_.requests_to("/" + repo + std::string(kResolve) + path);
}

std::size_t FakeHub::file_request_count() const {
  std::size_t count = 0;
  for (const auto& request : server_.requests()) {
    if (request.path.find(kResolve) != std::string::npos) ++count;
  }
  return count;
}

// The caller holds the mutex, since this changes the file's sent count and uses up its one-time
// limits.
FakeResponse FakeHub::file_answer(File& file, const FakeRequest& request) {
  HubFileBehaviour& behaviour = file.behaviour;
  if (behaviour.missing) return FakeResponse::text(404, "Entry not found");
  const auto start = range_start(request);
  std::size_t from = 0;
  int status = 200;
  if (start && behaviour.ranges != HubFileBehaviour::Ranges::ignored) {
    // A start at or past the end is refused: for 10 bytes, 10 gives 416, while 9 gives 206 with
    // "bytes 9-9/10".
    if (behaviour.ranges == HubFileBehaviour::Ranges::refused || *start >= file.content.size()) {
      return FakeResponse::text(416, "");
    }
    from = *start;
    status = 206;
  }
  std::string rest = file.content.substr(from);
  FakeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/octet-stream"}};
  if (status == 206) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(file.content.size() - 1) + "/" +
                                                       std::to_string(file.content.size()));
  }
  // The limit counts from where this answer starts, not from the start of the file.
  const std::optional<std::size_t> limit = behaviour.cut_after ? behaviour.cut_after : behaviour.stall_after;
  if (limit && *limit < rest.size()) {
    // With 100 bytes left and a limit of 40, 100 are announced and 40 sent; then the connection
    // closes or stalls.
    response.announced_length = rest.size();
    response.stall_after_body = behaviour.stall_after.has_value();
    rest.resize(*limit);
    // A limit works once, so the next attempt can finish. One that was not reached stays for a
    // later request.
    behaviour.cut_after.reset();
    behaviour.stall_after.reset();
  }
  // Counted when the answer is built, after any cut, and not when the bytes leave the socket.
  file.sent += rest.size();
  if (behaviour.piece > 0) {
    // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2.
    for (std::size_t at = 0; at < rest.size(); at += behaviour.piece) {
      response.chunks.push_back(rest.substr(at, behaviour.piece));
    }
    response.chunk_pause = behaviour.pause;
    if (!response.chunks.empty()) return response;
  }
  response.body = std::move(rest);
  return response;
}

FakeResponse FakeHub::respond(const FakeRequest& request) {
  // The lock covers only the building of the answer; delays, pauses and stalls happen in the
  // server after it is released.
  std::lock_guard lock(mutex_);
  const std::string& path = request.path;
  if (path.starts_with(kListingPrefix) && path.ends_with(kListingSuffix)) {
    const std::string repo =
        path.substr(kListingPrefix.size(), path.size() - kListingPrefix.size() - kListingSuffix.size());
    auto r = repos_.find(repo);
    if (r == repos_.end()) return FakeResponse::json(404, R"({"error":"Repository not found"})");
    // A prepared answer wins over a set listing, and that over the one generated from the files.
    if (r->second.listing_answer) return *r->second.listing_answer;
    if (r->second.listing) return FakeResponse::json(200, to_wire_text(*r->second.listing));
    Json listing = Json::array();
    for (const auto& name : r->second.order) {
      const File& file = r->second.files.at(name);
      // The listed size can differ from the real content, which lets a test announce a wrong one.
      listing.push_back({{"type", "file"},
                         {"path", name},
                         {"size", file.listed_size.value_or(static_cast<std::int64_t>(file.content.size()))},
                         {"oid", "0000"}});
    }
    return FakeResponse::json(200, to_wire_text(listing));
  }
  const auto resolve = path.find(kResolve);
  if (resolve != std::string::npos) {
    // For "/a/b/resolve/main/c.bin" the marker is at 4, so the repository is "a/b" and the file
    // "c.bin".
    auto r = repos_.find(path.substr(1, resolve - 1));
    if (r != repos_.end()) {
      auto f = r->second.files.find(path.substr(resolve + kResolve.size()));
      if (f != r->second.files.end()) return file_answer(f->second, request);
    }
  }
  return FakeResponse::text(404, "Entry not found");
}

}  // namespace velk::fakes
