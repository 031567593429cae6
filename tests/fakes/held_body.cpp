/*
 * Feeds a fake HTTP answer from a queue that the test fills and the connection drains. The
 * callback made by answer() shares ownership of that queue, so it stays valid after the HeldBody
 * is destroyed.
 */
#include "tests/fakes/held_body.h"

namespace velk::fakes {

namespace {
constexpr std::size_t kAnnouncedLength = std::size_t{1} << 30;
}  // namespace

HeldBody::HeldBody() : feed_(std::make_shared<Feed>()) {}

HeldBody::~HeldBody() { end(); }

FakeResponse HeldBody::answer(FakeResponse head) const {
  head.body.clear();
  head.chunks.clear();
  head.announced_length = kAnnouncedLength;
  head.next_piece = [feed = feed_]() -> std::optional<std::string> {
    std::unique_lock lock(feed->mutex);
    feed->changed.wait(lock, [&] { return feed->ended || !feed->pending.empty(); });
    // Tests the queue, not the ended flag: pieces sent before end() still go out first.
    if (feed->pending.empty()) return std::nullopt;
    std::string piece = std::move(feed->pending.front());
    feed->pending.pop_front();
    return piece;
  };
  return head;
}

void HeldBody::send(std::string piece) {
  {
    std::lock_guard lock(feed_->mutex);
    feed_->pending.push_back(std::move(piece));
  }
  feed_->changed.notify_all();
}

void HeldBody::end() {
  {
    std::lock_guard lock(feed_->mutex);
    feed_->ended = true;
  }
  feed_->changed.notify_all();
}

}  // namespace velk::fakes
