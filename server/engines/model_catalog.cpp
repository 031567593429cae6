/*
 * Joins the fixed model table with what is found on this machine into the JSON the page's model
 * manager shows. build_model_catalog gathers the facts first: Ollama's installed names, the speech
 * runtime, the hardware profile and a copy of the download records. It then has catalog_item build
 * one object per row, where evidence from Ollama or the disk can override what a download record
 * says. Only rows of the hf_repo provider touch their model folder, through the recursive
 * scan_model_dir. The functions keep no state of their own, so each reply is worked out afresh.
 */
#include "server/engines/model_catalog.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "server/base/json_read.h"
#include "server/base/percent.h"
#include "server/engines/hardware_profile.h"
#include "server/engines/ollama_engine.h"
#include "server/engines/speech_runtime.h"

namespace velk {
namespace {

// Binary units. gib_tenths multiplies before it divides, so 66 tenths give 7086696038 bytes with
// only the last fraction cut; dividing first would drop up to nine tenths of a byte per tenth
// counted.
constexpr std::uint64_t kGib = 1073741824;
constexpr std::uint64_t kMib = 1048576;

// The sizes are the labels' figures; "cut to whole bytes" where the figure
// has a fraction.
constexpr std::uint64_t gib_tenths(std::uint64_t tenths) { return tenths * kGib / 10; }

constexpr const char* kLlmLabel = "文本大模型 (Ollama)";
constexpr const char* kBundledSpeechPath = "内置 Kokoro v1.1-zh 运行时";

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

std::string_view provider_text(ModelProvider provider) {
  switch (provider) {
    case ModelProvider::ollama: return "ollama";
    case ModelProvider::hf_repo: return "hf-repo";
    case ModelProvider::bundled: return "bundled";
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when a provider is added.
  return "";
}

// Row 0 is pulled by Ollama straight from the model hub, under the host name
// Ollama uses for it.
const std::vector<ModelCatalogEntry> MODEL_CATALOG = {
    {"ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "Qwen3.5 9B · Q4_K_M", "llm", kLlmLabel, ModelProvider::ollama,
     "hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "", "", "旗舰均衡推荐（Unsloth GGUF · 8K 上下文）· 约 6.6 GB", "约 6.6 GB",
     gib_tenths(66), true},
    {"ollama:qwen3.5:4b", "Qwen3.5 4B", "llm", kLlmLabel, ModelProvider::ollama, "qwen3.5:4b", "", "",
     "更低的内存和时延（Ollama 官方权重）· 约 3.4 GB", "约 3.4 GB", gib_tenths(34), true},
    {"ollama:qwen2.5:1.5b", "Qwen2.5 1.5B · 极速轻量默认模型", "llm", kLlmLabel, ModelProvider::ollama, "qwen2.5:1.5b",
     "", "", "最小开机默认推荐（响应 < 1 秒 · 适合快速问答与 8–12 GB 内存设备）· 约 986 MB", "约 986 MB", 986 * kMib,
     true},
    {"ollama:qwen3.5:2b", "Qwen3.5 2B", "llm", kLlmLabel, ModelProvider::ollama, "qwen3.5:2b", "", "",
     "轻量极速选项（适合 8–12 GB 内存设备）· 约 2.7 GB", "约 2.7 GB", gib_tenths(27), false},
    {"ollama:mimo-v2.6:9b-q4_K_M", "MiMo-V2.6-Distill-Qwen-9B · Q4_K_M", "llm", kLlmLabel, ModelProvider::ollama,
     "mimo-v2.6:9b-q4_K_M", "", "", "推理增强模型（9B 蒸馏版）· 约 6.6 GB", "约 6.6 GB", gib_tenths(66), false},
    {"ollama:razoring/bonsai-2.5:27b", "Bonsai 2.5 27B", "llm", kLlmLabel, ModelProvider::ollama,
     "razoring/bonsai-2.5:27b", "", "", "高参数进阶模型（27B · 适合 32 GB+ 内存）· 约 8.3 GB", "约 8.3 GB",
     gib_tenths(83), false},
    {"ollama:qwen3.5:4b-mlx", "Qwen3.5 4B MLX", "llm", kLlmLabel, ModelProvider::ollama, "qwen3.5:4b-mlx", "", "",
     "Apple Silicon MLX 加速版 · 约 4.0 GB", "约 4.0 GB", gib_tenths(40), false},
    {"minicpm-o-4.5-4bit", "MiniCPM-o 4.5 (4-bit 量化版)", "voice", "实时全双工语音模型", ModelProvider::hf_repo, "",
     "openbmb/MiniCPM-o-4_5-int4", "minicpm-o-4.5-4bit",
     "端到端全双工实时语音 · 约 5.5 GB · 需 8GB+ 显存或 Apple Silicon 16GB+", "约 5.5 GB", gib_tenths(55), true},
    {"kokoro-v1.1-zh", "Kokoro v1.1-zh (开源神经中文语音)", "voice", "开源神经语音播报", ModelProvider::bundled, "",
     "hexgrad/Kokoro-82M-v1.1-zh", "kokoro-v1.1-zh",
     "已随 Velk.app 内置的高品质开源神经中文语音（音色 zf_001 · Apache 2.0）", "约 200 MB", 200 * kMib, true},
    {"sd15-lcm", "SD 1.5 + LCM 加速 (LCM Dreamshaper v7)", "image", "本地原型图片引擎", ModelProvider::hf_repo, "",
     "SimianLuo/LCM_Dreamshaper_v7", "sd15-lcm", "第 05 步原型极速出图 · 4～6 步 LCM 加速 · 约 3.4 GB", "约 3.4 GB",
     gib_tenths(34), true},
};

// The pointer refers into MODEL_CATALOG, which never changes, so it may be kept while the program
// runs; an unknown id gives nullptr. The table is filled during static initialization, so
// initializers of other source files must not rely on this lookup.
const ModelCatalogEntry* find_model(std::string_view id) {
  for (const auto& row : MODEL_CATALOG) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

ModelDirScan scan_model_dir(const std::filesystem::path& dir) {
  ModelDirScan scan;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  // A folder that is missing or cannot be opened counts as empty, with no ".part" file.
  if (error) return scan;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // The status of the entry itself, not of a link's target: a link to a directory is therefore
    // never entered, and a loop of links cannot make the recursion endless.
    const auto status = it->symlink_status(error);
    if (error) {
      error.clear();
      continue;
    }
    if (std::filesystem::is_directory(status)) {
      const ModelDirScan inner = scan_model_dir(it->path());
      scan.bytes += inner.bytes;
      // A ".part" file at any depth marks the whole tree.
      scan.has_part_file = scan.has_part_file || inner.has_part_file;
      continue;
    }
    std::uint64_t size = 0;
    if (std::filesystem::is_symlink(status)) {
      // A link counts with its own size (the length of its target text), as
      // the file system reports it without following it.
      size = std::filesystem::read_symlink(it->path(), error).native().size();
      if (error) {
        error.clear();
        continue;
      }
    } else {
      size = it->file_size(error);
      if (error) {
        // Anything else that is not a regular file (a pipe, a socket) has no
        // length of its own.
        error.clear();
        // file_size reports failure as the largest unsigned value; adding that would wrap the sum.
        // Unlike an unreadable link, such an entry still has its name checked below.
        size = 0;
      }
    }
    scan.bytes += size;
    // path::extension() treats a leading dot as part of the stem, which is
    // the rule wanted here: ".part" alone has no extension.
    if (it->path().filename().extension() == ".part") scan.has_part_file = true;
  }
  return scan;
}

// Works in double, so the multiplication by 100 cannot wrap. 2 of 3 bytes gives 66.67, scaled to
// 666.7, rounded to 667 and returned as 66.7. Rounding can also show 100.0 early: 9996 of 10000
// does, so completion is read from the status, not from this figure.
double download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0;
  const double percent = std::min(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total), 100.0);
  return std::round(percent * 10.0) / 10.0;
}

Json catalog_item(const ModelCatalogEntry& row, const DownloadProgress* progress, const CatalogFacts& facts,
                  const std::filesystem::path& models_dir) {
  std::string status = "idle";
  std::string current_file;
  std::string error;
  std::uint64_t downloaded = 0;
  // The table's size stands in until the download has reported a total above 0.
  std::uint64_t total = row.sizeBytes;
  std::uint64_t speed = 0;
  if (progress != nullptr) {
    if (!progress->status.empty()) status = progress->status;
    current_file = progress->current_file;
    error = progress->error;
    downloaded = progress->downloaded_bytes;
    if (progress->total_bytes > 0) total = progress->total_bytes;
    speed = progress->speed_bps;
  }
  bool installed = false;
  bool resumable = false;
  std::string local_path;

  switch (row.provider) {
    case ModelProvider::ollama: {
      // The whole name must match, tag included; another tag of the same model does not count.
      const bool listed = std::find(facts.ollama_models.begin(), facts.ollama_models.end(), row.ollamaModel) !=
                          facts.ollama_models.end();
      if (listed) {
        installed = true;
        // A pull running for a model Ollama already lists keeps its live figures, while the row
        // still shows as installed.
        if (status != "downloading") {
          status = "completed";
          downloaded = total;
        }
      }
      break;
    }
    case ModelProvider::bundled:
      if (facts.speech_runtime_found) {
        installed = true;
        status = "completed";
        downloaded = total;
        local_path = kBundledSpeechPath;
      }
      break;
    case ModelProvider::hf_repo: {
      const auto folder = models_dir / std::string(row.localDir);
      local_path = path_text(folder);
      std::error_code fs_error;
      // The marker alone decides, whatever the record says; a file-system error here reads as "not
      // complete".
      const bool complete = std::filesystem::is_regular_file(folder / std::string(kCompletionMarkerName), fs_error);
      ModelDirScan scan;
      if (std::filesystem::is_directory(folder, fs_error)) scan = scan_model_dir(folder);
      if (complete) {
        installed = true;
        status = "completed";
        // The larger figure keeps the percentage at 100 even when the files on disk add up to less
        // than the total.
        downloaded = std::max(total, scan.bytes);
      } else if (status != "downloading" && (scan.bytes > 0 || scan.has_part_file)) {
        resumable = true;
        // The disk replaces the record's figure, so leftovers show without any record: 1 GiB in a
        // folder whose row lists 3.4 GiB gives 29.4 percent.
        downloaded = scan.bytes;
        // Only "idle" turns into "paused"; any other status from the record stays visible, and the
        // row is resumable all the same.
        if (status == "idle") status = "paused";
      }
      break;
    }
  }
  // After the switch, because the status may have changed there: a paused Ollama pull is
  // resumable, but not once Ollama lists the model.
  resumable = resumable || status == "paused";

  return Json{
      {"category", std::string(row.category)},
      {"categoryLabel", std::string(row.categoryLabel)},
      {"currentFile", current_file},
      {"description", std::string(row.description)},
      {"downloadedBytes", downloaded},
      {"error", error},
      {"hardwareRecommended", row.id == facts.recommended_model_id},
      {"id", std::string(row.id)},
      {"installed", installed},
      {"localPath", local_path},
      {"name", std::string(row.name)},
      {"ollamaModel", std::string(row.ollamaModel)},
      {"percent", download_percent(downloaded, total)},
      {"provider", std::string(provider_text(row.provider))},
      {"recommended", row.recommended},
      {"repo", std::string(row.repo)},
      {"resumable", resumable},
      {"sizeLabel", std::string(row.sizeLabel)},
      {"speedBps", speed},
      {"status", status},
      {"totalBytes", total},
  };
}

Json build_model_catalog(const AppState& state, std::uint16_t port) {
  CatalogFacts facts;
  // If Ollama cannot be asked, the list stays empty: its rows count as not installed and the rest
  // of the catalog is still delivered.
  if (auto listed = ollama_list_models(port)) {
    for (const auto& model : listed.value()) facts.ollama_models.push_back(text_at(model, "/name"));
  }
  facts.speech_runtime_found = find_speech_runtime(state.root_dir).has_value();
  // Read once: the row marked as recommended and the profile shown come from
  // the same reading of the machine.
  Json hardware = detect_hardware_profile();
  // Must be read before `hardware` is moved into the reply.
  facts.recommended_model_id = text_at(hardware, "/recommendedModelId");

  // One copy of every record, so that the reply shows one moment of every
  // download while the model folders are scanned without the lock the
  // downloads take to report.
  std::map<std::string, DownloadProgress> records;
  {
    auto& progress = *state.downloads->progress;
    std::lock_guard lock(progress.mutex);
    records = progress.entries;
  }
  Json models = Json::array();
  for (const auto& row : MODEL_CATALOG) {
    auto entry = records.find(std::string(row.id));
    // The pointer refers into the local copy, so it stays valid without the lock; nullptr means no
    // download was recorded for the row.
    models.push_back(catalog_item(row, entry == records.end() ? nullptr : &entry->second, facts, state.models_dir));
  }
  return Json{{"hardware", std::move(hardware)},
              {"models", std::move(models)},
              {"modelsDir", path_text(state.models_dir)},
              {"ok", true}};
}

}  // namespace velk
