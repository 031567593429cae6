#pragma once
// The shared state every handler receives. Fixed after start-up; only the two
// maps of the download registry change, each behind its own lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/base/chat.h"
#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/base/uuid.h"

namespace velk {

// The progress record of one model download, as the catalog shows it.
struct DownloadProgress {
  std::string status;        // "downloading", "paused", "completed" or "error"
  std::string current_file;  // the Ollama stage or the hub file being fetched
  std::string error;         // empty unless the download ended with an error
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
};

// What one running download shares with whoever may stop it. Stopping sets
// `cancelled`; the download checks it under `disk` before every step that
// touches the disk, so a stopper that takes `disk` once afterwards knows the
// download writes nothing more (it waits for one disk step, never for the
// download itself).
struct DownloadControl {
  std::atomic<bool> cancelled{false};
  std::mutex disk;

  // Tells observers (tests, a stopper that wants to know) that the download
  // has left its last step.
  void mark_ended();
  bool wait_ended(std::chrono::milliseconds limit);

 private:
  std::mutex end_mutex_;
  std::condition_variable end_changed_;
  bool ended_ = false;
};

struct DownloadTask {
  std::shared_ptr<DownloadControl> control = std::make_shared<DownloadControl>();
};

struct DownloadRegistry {
  struct Progress {
    std::mutex mutex;
    std::map<std::string, DownloadProgress> entries;  // model id -> record
  };
  struct Tasks {
    std::mutex mutex;
    std::map<std::string, DownloadTask> entries;
  };
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
};

inline void DownloadControl::mark_ended() {
  {
    std::lock_guard lock(end_mutex_);
    ended_ = true;
  }
  end_changed_.notify_all();
}

inline bool DownloadControl::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(end_mutex_);
  return end_changed_.wait_for(lock, limit, [this] { return ended_; });
}

struct AppState {
  std::filesystem::path root_dir;
  std::filesystem::path data_dir;
  std::filesystem::path output_dir;
  std::filesystem::path models_dir;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
  std::uint16_t port = 0;
  // The language model behind every chat turn of the flow (Ollama in the
  // server; a scripted one in tests).
  std::shared_ptr<Chat> chat;
  // Where new workshop ids get their randomness; tests replace it with a
  // failing source.
  std::function<Outcome<std::string>()> new_uuid = random_uuid_v4;
};

}  // namespace velk
