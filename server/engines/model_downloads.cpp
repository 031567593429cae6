#include "server/engines/model_downloads.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "server/engines/http_client.h"
#include "server/engines/hub_download.h"
#include "server/engines/ollama_pull.h"

namespace velk {
namespace {

constexpr const char* kPreparing = "准备连接…";
constexpr long kOllamaDeleteSeconds = 15;

// Waits for the disk step in progress of a stopped download, not for the
// download: it checks its flag under this lock before every step.
void wait_for_disk_step(DownloadControl& control) { std::lock_guard wait(control.disk); }

// Takes the task handle of `id` out of the registry and stops its download;
// the tasks lock is released before anything else is locked.
std::shared_ptr<DownloadControl> stop_task(const DownloadRegistry& registry, const std::string& id) {
  std::shared_ptr<DownloadControl> control;
  {
    auto& tasks = *registry.tasks;
    std::lock_guard lock(tasks.mutex);
    auto task = tasks.entries.find(id);
    if (task == tasks.entries.end()) return nullptr;
    control = task->second.control;
    tasks.entries.erase(task);
  }
  control->cancelled = true;
  wait_for_disk_step(*control);
  return control;
}

// A stopped task leaves the entry to whoever stopped it. The flag is read
// under the progress lock, so a restart that raises it before renewing the
// entry is never overwritten by the outcome of the task it replaced.
void record_outcome(const DownloadRegistry& registry, const std::string& id, const std::optional<std::string>& error,
                    const DownloadControl& control) {
  auto& progress = *registry.progress;
  std::lock_guard lock(progress.mutex);
  if (control.cancelled.load()) return;
  auto entry = progress.entries.find(id);
  if (entry == progress.entries.end()) return;
  entry->second.status = error ? "error" : "completed";
  entry->second.error = error.value_or("");
  entry->second.speed_bps = 0;
}

void delete_ollama_model(std::string_view model, std::uint16_t port) {
  HttpClientSettings settings;
  settings.timeout_seconds = kOllamaDeleteSeconds;
  settings.read_error_bodies = false;
  const HttpClient client = build_client(std::move(settings));
  // Whatever Ollama answers, or whether it answers at all, the model is
  // forgotten here.
  (void)client.request("DELETE", loopback_url(port, "/api/delete"), {{"Content-Type", "application/json"}},
                       to_wire_text(Json{{"name", std::string(model)}}));
}

void remove_model_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (error) return;
  // A link to a folder goes, the folder it points to stays; a plain file in
  // the folder's place is left alone.
  if (std::filesystem::is_symlink(status)) {
    if (std::filesystem::is_directory(folder, error)) std::filesystem::remove(folder, error);
    return;
  }
  if (std::filesystem::is_directory(status)) std::filesystem::remove_all(folder, error);
}

}  // namespace

Json pause_model_download(const DownloadRegistry& registry, const std::string& id) {
  stop_task(registry, id);
  {
    auto& progress = *registry.progress;
    std::lock_guard lock(progress.mutex);
    auto entry = progress.entries.find(id);
    if (entry != progress.entries.end() && entry->second.status == "downloading") {
      entry->second.status = "paused";
      entry->second.speed_bps = 0;
    }
  }
  return Json{{"id", id}, {"status", "paused"}};
}

void run_model_download(const DownloadRegistry& registry, const std::filesystem::path& models_dir,
                        const std::string& id, const ModelCatalogEntry& row, std::uint16_t port,
                        std::string_view endpoint, DownloadControl& control) {
  const std::optional<std::string> error =
      row.provider == ModelProvider::ollama ? ollama_pull(registry, id, row.ollamaModel, port, control)
                                            : download_hub_repository(registry, models_dir, id, row, endpoint, control);
  record_outcome(registry, id, error, control);
}

std::shared_ptr<DownloadControl> start_model_download(const AppState& state, const ModelCatalogEntry& row,
                                                      const std::string& id, std::uint16_t port, std::string endpoint) {
  const std::shared_ptr<DownloadRegistry> registry = state.downloads;
  const DownloadTask task;
  const std::shared_ptr<DownloadControl> control = task.control;
  std::shared_ptr<DownloadControl> earlier;
  {
    // The new task replaces the earlier one and the entry is renewed in one
    // step: a second start or a pause arriving meanwhile then always finds
    // the task that runs, so none is left running that nothing can stop.
    // The progress lock is the only one ever taken inside the tasks lock.
    auto& tasks = *registry->tasks;
    std::lock_guard lock(tasks.mutex);
    if (auto [slot, added] = tasks.entries.try_emplace(id, task); !added) {
      earlier = std::exchange(slot->second, task).control;
      earlier->cancelled = true;
    }
    auto& progress = *registry->progress;
    std::lock_guard renew(progress.mutex);
    DownloadProgress fresh;
    fresh.status = "downloading";
    fresh.current_file = kPreparing;
    fresh.total_bytes = row.sizeBytes;
    progress.entries[id] = fresh;
  }
  // The new task starts once the earlier one writes nothing more.
  if (earlier) wait_for_disk_step(*earlier);
  try {
    std::thread([registry, models_dir = state.models_dir, id, &row, port, endpoint = std::move(endpoint), control] {
      run_model_download(*registry, models_dir, id, row, port, endpoint, *control);
      control->mark_ended();
    }).detach();
  } catch (const std::system_error& failure) {
    record_outcome(*registry, id, std::string(failure.what()), *control);
    control->mark_ended();
  }
  return control;
}

void delete_model(const AppState& state, const ModelCatalogEntry& row, const std::string& id, std::uint16_t port) {
  switch (row.provider) {
    case ModelProvider::hf_repo: remove_model_folder(state.models_dir / std::string(row.localDir)); break;
    case ModelProvider::ollama: delete_ollama_model(row.ollamaModel, port); break;
    case ModelProvider::bundled: break;
  }
  auto& progress = *state.downloads->progress;
  std::lock_guard lock(progress.mutex);
  progress.entries.erase(id);
}

}  // namespace velk
