#pragma once
// Starting, pausing and deleting model downloads. A download runs as a
// background task of its own that reports into the download registry; the
// requests that start, pause or delete it never wait for it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/engines/model_catalog.h"

namespace velk {

// Stops the running download of `id`, if any, and marks a downloading entry
// paused. Returns {"id", "status": "paused"} in every case. Once it returns,
// the stopped download touches the disk no more.
Json pause_model_download(const DownloadRegistry& registry, const std::string& id);

// The body of one download task: the Ollama pull or the hub download, then
// the outcome recorded in the registry, unless the task was stopped or the
// entry deleted meanwhile.
void run_model_download(const DownloadRegistry& registry, const std::filesystem::path& models_dir,
                        const std::string& id, const ModelCatalogEntry& row, std::uint16_t port,
                        std::string_view endpoint, DownloadControl& control);

// Stops any earlier download of `id`, starts a fresh registry entry and
// spawns the task; returns its control (for observers that want to know when
// it ends).
std::shared_ptr<DownloadControl> start_model_download(const AppState& state, const ModelCatalogEntry& row,
                                                      const std::string& id, std::uint16_t port, std::string endpoint);

// Removes the model (its folder, or from Ollama on `port`) and forgets the
// progress of `id`; the caller stops the download first with
// pause_model_download. Never fails.
void delete_model(const AppState& state, const ModelCatalogEntry& row, const std::string& id, std::uint16_t port);

}  // namespace velk
