/*
 * Runs work on the GLib main loop, at once or after a delay. Each callable is moved to the heap
 * and freed by its source's destroy notification, whether it ran or was removed. Only delayed work
 * is recorded in sources_, so only it can be cancelled or is removed with the queue.
 */
#include "app/platform/glib_main_queue.h"

#include <glib.h>

#include <cmath>

namespace velk::app {

struct GlibMainQueue::Pending {
  GlibMainQueue* queue;
  std::uint64_t id;
  std::function<void()> work;
};

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GlibMainQueue::~GlibMainQueue() {
  for (const auto& [id, source] : sources_) g_source_remove(source);
}

void GlibMainQueue::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
}

// The entry goes before the work runs, so that cancelling this id from inside the work finds
// nothing and does not remove the source a second time.
int GlibMainQueue::run_pending(void* data) {
  auto* pending = static_cast<Pending*>(data);
  pending->queue->sources_.erase(pending->id);
  pending->work();
  return G_SOURCE_REMOVE;
}

std::uint64_t GlibMainQueue::post_after(std::chrono::duration<double> delay, std::function<void()> work) {
  std::uint64_t id = next_id_++;
  // A negative delay counts as zero; 0.25 seconds becomes 250 milliseconds.
  auto milliseconds = static_cast<guint>(std::lround(std::max(0.0, delay.count()) * 1000));
  guint source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_pending, new Pending{this, id, std::move(work)},
                         [](gpointer data) { delete static_cast<Pending*>(data); });
  sources_[id] = source;
  return id;
}

void GlibMainQueue::cancel(std::uint64_t id) {
  auto found = sources_.find(id);
  if (found == sources_.end()) return;
  g_source_remove(found->second);
  sources_.erase(found);
}

double GlibMainQueue::now() const { return double(g_get_monotonic_time()) / 1e6; }

}  // namespace velk::app
