#pragma once
// Fetching one repository of the public model hub into its model folder:
// the listing, the files a local engine needs, one after another, each
// resumed through its ".part" file, and the marker that says the model is in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/engines/model_catalog.h"

namespace velk {

// The two base addresses a download may use; both serve the same listing and
// files. The page chooses the hub itself by naming its address exactly; any
// other choice (none, empty, another address) means the mirror.
inline constexpr std::string_view kModelHubEndpoint = "https://huggingface.co";
inline constexpr std::string_view kModelMirrorEndpoint = "https://hf-mirror.com";

// The base address a download uses for the page's "mirror" choice.
std::string_view hub_endpoint_for(const std::optional<std::string>& mirror);

struct HubFile {
  std::string path;
  std::uint64_t size = 0;
};

// The files of a tree listing worth fetching, in listing order: weights,
// configurations and vocabularies under a safe relative path.
std::vector<HubFile> keep_hub_files(const Json& listing);

// The text of the completion marker of `row`.
std::string completion_marker_text(const ModelCatalogEntry& row);

// Fetches `row`'s repository from `endpoint` into models_dir/localDir and
// reports into the registry entry of `id`. Returns the error text, nothing on
// success. Stops without a further disk write once `control` is cancelled;
// what it wrote stays for the next run.
std::optional<std::string> download_hub_repository(const DownloadRegistry& registry,
                                                   const std::filesystem::path& models_dir, const std::string& id,
                                                   const ModelCatalogEntry& row, std::string_view endpoint,
                                                   DownloadControl& control);

}  // namespace velk
