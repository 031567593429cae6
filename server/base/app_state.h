#pragma once
// The shared state every handler receives. Fixed after start-up; only the two
// maps of the download registry change, each behind its own lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/base/chat.h"
#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/base/uuid.h"

namespace velk {

struct DownloadTask {
  // Set to abort the running download (pausing it).
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct DownloadRegistry {
  struct Progress {
    std::mutex mutex;
    std::map<std::string, Json> entries;  // model id -> DownloadProgress record
  };
  struct Tasks {
    std::mutex mutex;
    std::map<std::string, DownloadTask> entries;
  };
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
};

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
