/*
 * Checks how readings of the machine become the JSON hardware profile. Memory is rounded to whole
 * GiB, that number picks the tier, and the tier picks the recommended model, the second choice and
 * the reason text. Most tests pass in readings made by hand, so their results do not depend on the
 * machine; the last one reads the real machine and checks only what must hold anywhere. The
 * parsers for memory and processor texts are tested apart, with input they must refuse.
 */
#include <gtest/gtest.h>

#include "server/engines/hardware_profile.h"
#include "server/engines/model_catalog.h"

namespace velk {
namespace {

// Two to the power of 30, as a 64-bit integer. The cases multiply before they halve, so 29 * kGib
// / 2 is exactly 14.5 GiB.
constexpr std::uint64_t kGib = 1073741824;

// Baseline readings of an Apple machine with 12 cores. Passing no memory value stands for a
// reading that failed, which is different from a reading of zero.
HardwareReadings mac_readings(std::optional<std::uint64_t> memory, std::string brand = "Apple M3 Pro") {
  HardwareReadings readings;
  readings.os = "macOS";
  readings.arch = "aarch64";
  readings.is_apple_silicon = true;
  readings.cpu_cores = 12;
  readings.memory_bytes = memory;
  readings.cpu_brand = std::move(brand);
  return readings;
}

TEST(HardwareProfile, TierFollowsMemoryRoundedHalfAwayFromZero) {
  struct Case {
    std::uint64_t bytes;
    long long memory_gb;
    const char* tier;
    const char* label;
    const char* recommended;
    const char* secondary;
  };
  // The tier is chosen from the rounded number: 23.5 GiB becomes 24 and is high, while 23 is
  // balanced. Balanced starts at 14, so 13.5 GiB gets it and 12.5, rounded to 13, is light. The
  // halves 14.5 and 12.5 also show that rounding is not to the even neighbour, which would give 14
  // and 12.
  const Case cases[] = {
      {24 * kGib, 24, "high", "高配工作站", "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "ollama:qwen3.5:4b-mlx"},
      {29 * kGib / 2, 15, "balanced", "均衡主流配置", "ollama:qwen3.5:4b-mlx", "ollama:qwen3.5:2b"},
      {27 * kGib / 2, 14, "balanced", "均衡主流配置", "ollama:qwen3.5:4b-mlx", "ollama:qwen3.5:2b"},
      {25 * kGib / 2, 13, "light", "轻量节能配置", "ollama:qwen2.5:1.5b", "ollama:qwen3.5:2b"},
      {47 * kGib / 2, 24, "high", "高配工作站", "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "ollama:qwen3.5:4b-mlx"},
      {23 * kGib, 23, "balanced", "均衡主流配置", "ollama:qwen3.5:4b-mlx", "ollama:qwen3.5:2b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Json profile = hardware_profile_from(mac_readings(c.bytes));
    EXPECT_EQ(profile["memoryGb"], c.memory_gb);
    EXPECT_EQ(profile["tier"], c.tier);
    EXPECT_EQ(profile["tierLabel"], c.label);
    EXPECT_EQ(profile["recommendedModelId"], c.recommended);
    EXPECT_EQ(profile["secondaryModelId"], c.secondary);
    // Name and size are compared with the catalog row, so the profile cannot drift from the
    // catalog. The row must exist before it is read.
    const ModelCatalogEntry* row = find_model(c.recommended);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(profile["recommendedModelName"], std::string(row->name));
    EXPECT_EQ(profile["recommendedModelSize"], std::string(row->sizeLabel));
  }
}

TEST(HardwareProfile, MacProfileHoldsTheAppleTextsAndTheReasonOfItsTier) {
  const Json high = hardware_profile_from(mac_readings(24 * kGib));
  // The whole object is compared, so an extra, missing or renamed key fails as well as a wrong
  // value.
  EXPECT_EQ(high, (Json{
                      {"arch", "aarch64"},
                      {"cpuBrand", "Apple M3 Pro"},
                      {"cpuCores", 12},
                      {"gpuSummary", "Apple Silicon 统一内存（Metal / MLX 加速）"},
                      {"isAppleSilicon", true},
                      {"memoryGb", 24},
                      {"os", "macOS"},
                      {"reason",
                       "检测到本机为 Apple M3 Pro · 24 GB 内存，算力充裕。推荐下载 Qwen3.5 9B · Q4_K_M（约 6.6 "
                       "GB），可获得最佳中文设计思维引导与六章报告撰写质量。"},
                      {"recommendedModelId", "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M"},
                      {"recommendedModelName", "Qwen3.5 9B · Q4_K_M"},
                      {"recommendedModelSize", "约 6.6 GB"},
                      {"secondaryModelId", "ollama:qwen3.5:4b-mlx"},
                      {"tier", "high"},
                      {"tierLabel", "高配工作站"},
                  }));
  // The other two tiers have their own sentences: 16 GiB is balanced and 8 GiB is light.
  EXPECT_EQ(hardware_profile_from(mac_readings(16 * kGib))["reason"],
            "检测到本机为 Apple M3 Pro · 16 GB 内存，推荐下载 Qwen3.5 4B MLX（约 4.0 "
            "GB），兼顾流畅响应速度与高质量中文对话生成。");
  EXPECT_EQ(hardware_profile_from(mac_readings(8 * kGib))["reason"],
            "检测到本机为 Apple M3 Pro · 8 GB 内存，为保证系统流畅极速响应，推荐优先下载最小默认模型 Qwen2.5 "
            "1.5B（约 986 MB）。");
}

TEST(HardwareProfile, MissingReadingsFallBackToSixteenGibFourCoresAndThePlatformName) {
  // A brand of white space counts as missing. The name is then built from the system, the
  // architecture and the core count, which has itself fallen back to 4.
  HardwareReadings readings = mac_readings(std::nullopt, "  \n");
  readings.cpu_cores.reset();
  const Json profile = hardware_profile_from(readings);
  EXPECT_EQ(profile["memoryGb"], 16);
  EXPECT_EQ(profile["tier"], "balanced");
  EXPECT_EQ(profile["cpuCores"], 4);
  EXPECT_EQ(profile["cpuBrand"], "macOS aarch64 (4 核)");

  readings.cpu_cores = 8;
  // These bytes are not valid UTF-8, so the brand is dropped and the platform name is used, now
  // with the 8 cores that were read.
  readings.cpu_brand = "\xff\xfe";
  EXPECT_EQ(hardware_profile_from(readings)["cpuBrand"], "macOS aarch64 (8 核)");
}

TEST(HardwareProfile, LinuxProfileNamesThePlatformAndTheProcessorInsteadOfAnAppleGpu) {
  HardwareReadings readings;
  readings.os = "Linux";
  readings.arch = "x86_64";
  readings.is_apple_silicon = false;
  readings.cpu_cores = 8;
  readings.memory_bytes = 32 * kGib;
  readings.cpu_brand = "AMD EPYC 7B13";
  const Json profile = hardware_profile_from(readings);
  EXPECT_EQ(profile["os"], "Linux");
  EXPECT_EQ(profile["arch"], "x86_64");
  EXPECT_EQ(profile["isAppleSilicon"], false);
  // Without Apple silicon the summary is put together from the processor brand and the core count,
  // and names CPU inference.
  EXPECT_EQ(profile["gpuSummary"], "AMD EPYC 7B13（8 个逻辑处理器 · CPU 推理）");
  EXPECT_EQ(profile["tier"], "high");

  readings.cpu_brand.clear();
  EXPECT_EQ(hardware_profile_from(readings)["cpuBrand"], "Linux x86_64 (8 核)");
}

TEST(HardwareProfile, PlatformTextsAreParsedOrRefused) {
  // The first text is 24 GiB in bytes and the second 16 GiB. Surrounding white space and a leading
  // plus are accepted.
  EXPECT_EQ(parse_memsize_output("25769803776\n"), 25769803776u);
  EXPECT_EQ(parse_memsize_output(" +17179869184 "), 17179869184u);
  // Text after the number refuses the whole input, so "12 GB" does not give 12. The row of twenty
  // nines is larger than an unsigned 64-bit value can hold and is refused, not cut down.
  for (const char* bad : {"", "abc", "-1", "12 GB", "99999999999999999999", "\xff"}) {
    EXPECT_EQ(parse_memsize_output(bad), std::nullopt) << bad;
  }

  const std::string meminfo = "MemFree:         1000 kB\nMemTotal:       16303456 kB\nSwapTotal: 0 kB\n";
  // The total is found although it is not the first line, and its kB are units of 1024 bytes. The
  // suffix makes the product 64 bits wide, as 16694738944 does not fit in 32.
  EXPECT_EQ(parse_meminfo_total(meminfo), 16303456ull * 1024);
  EXPECT_EQ(parse_meminfo_total("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total("MemTotal: lots kB\n"), std::nullopt);

  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 1\nmodel name\t: Other\n";
  // With one block for each processor, the first model name wins and the later one is ignored.
  EXPECT_EQ(parse_cpuinfo_model_name(cpuinfo), "Intel(R) Xeon(R) CPU @ 2.20GHz");
  // No model name gives an empty text, the same value that makes the profile fall back to the
  // platform name.
  EXPECT_EQ(parse_cpuinfo_model_name("processor: 0\nHardware: BCM2835\n"), "");
}

TEST(HardwareProfile, ThisMachineGivesACompleteProfile) {
  // Values differ from machine to machine, so only presence, type and positive counts are checked;
  // the fallbacks keep this true even when a reading fails.
  const Json profile = detect_hardware_profile();
  for (const char* key : {"os", "arch", "gpuSummary", "cpuBrand", "tier", "tierLabel", "recommendedModelId",
                          "recommendedModelName", "recommendedModelSize", "secondaryModelId", "reason"}) {
    ASSERT_TRUE(profile[key].is_string()) << key;
    EXPECT_FALSE(profile[key].get<std::string>().empty()) << key;
  }
  EXPECT_GT(profile["cpuCores"].get<int>(), 0);
  EXPECT_GT(profile["memoryGb"].get<int>(), 0);
#if defined(__linux__)
  EXPECT_EQ(profile["os"], "Linux");
  EXPECT_EQ(profile["isAppleSilicon"], false);
#endif
}

}  // namespace
}  // namespace velk
