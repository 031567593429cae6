/*
 * Turns raw machine readings into the JSON profile with its recommended model. Missing readings
 * are replaced first, then the rounded memory figure picks one row of kTiers, and that row decides
 * the labels, the model ids and the reason text. The parsers work on text handed to them and
 * return byte counts or a processor name in the form HardwareReadings holds.
 */
#include "server/engines/hardware_profile.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "server/base/text.h"
#include "server/engines/model_catalog.h"

namespace velk {
namespace {

constexpr double kBytesPerGib = 1073741824.0;
constexpr long long kFallbackMemoryGb = 16;
constexpr unsigned kFallbackCores = 4;

constexpr const char* kAppleGpuSummary = "Apple Silicon 统一内存（Metal / MLX 加速）";

struct TierRow {
  long long min_memory_gb;
  const char* tier;
  const char* label;
  // Looked up in the model catalogue for its name and size, whereas secondary_id goes into the
  // profile as it stands.
  std::string_view recommended_id;
  const char* secondary_id;
};

// Highest tier first; the first row whose floor the memory reaches wins.
constexpr TierRow kTiers[] = {
    {24, "high", "高配工作站", "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "ollama:qwen3.5:4b-mlx"},
    {14, "balanced", "均衡主流配置", "ollama:qwen3.5:4b-mlx", "ollama:qwen3.5:2b"},
    {0, "light", "轻量节能配置", "ollama:qwen2.5:1.5b", "ollama:qwen3.5:2b"},
};

constexpr const char* kBalancedModelText = "Qwen3.5 4B MLX（约 4.0 GB）";

// The tier names must match those in kTiers; a name not tested here gets the light text. Model
// names and sizes are written out in these sentences, so they have to be changed together with the
// table.
std::string reason_text(std::string_view tier, const std::string& brand, long long memory_gb) {
  const std::string seen = "检测到本机为 " + brand + " · " + std::to_string(memory_gb) + " GB 内存，";
  if (tier == "high") {
    return seen + "算力充裕。推荐下载 Qwen3.5 9B · Q4_K_M（约 6.6 GB），可获得最佳中文设计思维引导与六章报告撰写质量。";
  }
  if (tier == "balanced") {
    return seen + "推荐下载 " + kBalancedModelText + "，兼顾流畅响应速度与高质量中文对话生成。";
  }
  return seen + "为保证系统流畅极速响应，推荐优先下载最小默认模型 Qwen2.5 1.5B（约 986 MB）。";
}

// Where there is no Apple GPU to describe, the profile names the processor
// that will run the models instead.
std::string processor_summary(const std::string& brand, unsigned cores) {
  return brand + "（" + std::to_string(cores) + " 个逻辑处理器 · CPU 推理）";
}

// Digits only, nothing before or after them, and no more than fits.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits) {
  std::uint64_t value = 0;
  const char* const last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value);
  // from_chars stops at the first character that is not a digit, so "12kB" fails on `end != last`.
  // Empty text and values above 64 bits set the error, and a sign is not accepted.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

// Rounding can lift a machine into a higher tier: 13.5 GiB counts as 14 and reaches the balanced
// floor, while 13.4 GiB counts as 13 and stays light.
long long memory_gb_from_bytes(std::uint64_t bytes) { return std::llround(static_cast<double>(bytes) / kBytesPerGib); }

std::optional<std::uint64_t> parse_memsize_output(std::string_view output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  std::string text = trim(output);
  std::string_view digits = text;
  // Only one sign is taken off here; a second one makes parse_unsigned fail.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return parse_unsigned(digits);
}

std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemTotal:";
  std::size_t line_start = 0;
  while (line_start < meminfo.size()) {
    std::size_t line_end = meminfo.find('\n', line_start);
    // A last line without a line break ends at the end of the text, and line_start then moves past
    // it, which ends the loop.
    if (line_end == std::string_view::npos) line_end = meminfo.size();
    std::string_view line = meminfo.substr(line_start, line_end - line_start);
    if (starts_with(line, kKey)) {
      const std::string rest = trim(line.substr(kKey.size()));
      const std::string_view value = rest;
      // The figure is followed by its unit, always "kB" (meaning 1024 bytes).
      auto kilobytes = parse_unsigned(value.substr(0, value.find(' ')));
      // The bound keeps the multiplication from wrapping around. For example, 16384000 kB gives
      // 16777216000 bytes, which the profile later shows as 16 GB.
      if (!kilobytes || *kilobytes > UINT64_MAX / 1024) return std::nullopt;
      return *kilobytes * 1024;
    }
    line_start = line_end + 1;
  }
  return std::nullopt;
}

std::string parse_cpuinfo_model_name(std::string_view cpuinfo) {
  std::size_t line_start = 0;
  while (line_start < cpuinfo.size()) {
    std::size_t line_end = cpuinfo.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = cpuinfo.size();
    const std::string_view line = cpuinfo.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    // The key is padded before its colon, so it is trimmed before the comparison. Splitting at the
    // first colon leaves later ones in the value.
    if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "model name") {
      return trim(line.substr(colon + 1));
    }
    line_start = line_end + 1;
  }
  return "";
}

Json hardware_profile_from(const HardwareReadings& readings) {
  // The fallbacks stand in only for absent readings; a reported 0 is kept as 0.
  const unsigned cores = readings.cpu_cores.value_or(kFallbackCores);
  const long long memory_gb = readings.memory_bytes ? memory_gb_from_bytes(*readings.memory_bytes) : kFallbackMemoryGb;
  std::string brand = trim(readings.cpu_brand);
  // An unusable name is replaced by one built from the system, for example "Linux x86_64 (8 核)".
  // The UTF-8 check matters because the name goes into JSON text.
  if (brand.empty() || !is_valid_utf8(brand)) {
    brand = readings.os + " " + readings.arch + " (" + std::to_string(cores) + " 核)";
  }

  // The last row has a floor of 0, so some row always matches. With 16 GB the loop passes over 24
  // and stops at 14, the balanced row.
  const TierRow* tier = &kTiers[2];
  for (const auto& row : kTiers) {
    if (memory_gb >= row.min_memory_gb) {
      tier = &row;
      break;
    }
  }
  // Every recommended_id in kTiers has to be an entry of the model catalogue, since the id, name
  // and size below are read from the entry found here.
  const ModelCatalogEntry* recommended = find_model(tier->recommended_id);

  return Json{
      {"os", readings.os},
      {"arch", readings.arch},
      {"isAppleSilicon", readings.is_apple_silicon},
      {"gpuSummary", readings.is_apple_silicon ? std::string(kAppleGpuSummary) : processor_summary(brand, cores)},
      {"cpuCores", cores},
      {"memoryGb", memory_gb},
      {"cpuBrand", brand},
      {"tier", tier->tier},
      {"tierLabel", tier->label},
      {"recommendedModelId", std::string(recommended->id)},
      {"recommendedModelName", std::string(recommended->name)},
      {"recommendedModelSize", std::string(recommended->sizeLabel)},
      {"secondaryModelId", tier->secondary_id},
      {"reason", reason_text(tier->tier, brand, memory_gb)},
  };
}

Json detect_hardware_profile() { return hardware_profile_from(read_hardware_readings()); }

}  // namespace velk
