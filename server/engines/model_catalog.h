#pragma once
// The fixed list of local models the page's model manager offers, and the
// catalog reply that joins it with this machine's state: what Ollama has,
// what lies in the model folders, what the downloads report.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "server/base/app_state.h"
#include "server/base/json_text.h"

namespace velk {

enum class ModelProvider { ollama, hf_repo, bundled };

// "ollama", "hf-repo" or "bundled".
std::string_view provider_text(ModelProvider provider);

struct ModelCatalogEntry {
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::string_view categoryLabel;
  ModelProvider provider;
  std::string_view ollamaModel;
  std::string_view repo;
  std::string_view localDir;
  std::string_view description;
  std::string_view sizeLabel;
  std::uint64_t sizeBytes;
  bool recommended;
};

// The ten rows, in the order the catalog lists them.
extern const std::vector<ModelCatalogEntry> MODEL_CATALOG;

// The row whose id equals `id` byte for byte.
const ModelCatalogEntry* find_model(std::string_view id);

// The name of the file whose presence marks a finished hub download.
inline constexpr std::string_view kCompletionMarkerName = ".complete.json";

struct ModelDirScan {
  std::uint64_t bytes = 0;
  bool has_part_file = false;
};

// Everything below `dir`, links not followed; never fails (what cannot be
// read counts nothing).
ModelDirScan scan_model_dir(const std::filesystem::path& dir);

// downloaded x 100 / total, capped at 100, to one decimal with halves rounded
// away from zero; 0 when the total is 0.
double download_percent(std::uint64_t downloaded, std::uint64_t total);

// What the catalog needs to know about this machine besides the registry.
struct CatalogFacts {
  std::vector<std::string> ollama_models;  // installed model names
  bool speech_runtime_found = false;
  std::string recommended_model_id;
};

// One CatalogItem object. `progress` is the row's registry entry, if any.
Json catalog_item(const ModelCatalogEntry& row, const DownloadProgress* progress, const CatalogFacts& facts,
                  const std::filesystem::path& models_dir);

// The body of GET /api/models/catalog: asks Ollama on `port`, looks for the
// speech runtime, profiles the machine and reads the registry.
Json build_model_catalog(const AppState& state, std::uint16_t port);

}  // namespace velk
