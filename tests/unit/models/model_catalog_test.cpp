/*
 * Checks the fixed model catalog and the JSON rows built from it. A row is formed from three
 * sources: the catalog entry, an optional progress record, and facts about the machine together
 * with a scan of the model's folder. The tests settle which source wins in each state: a running
 * download reports its own record, an interrupted one reports the bytes on disk, and an installed
 * model counts as completed. The fixture keeps facts and folder as shared state, so a test changes
 * them and then builds the row again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/engines/model_catalog.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

// Pins the table's contents and order, so adding, moving or resizing a catalog row has to be
// repeated here.
TEST(ModelCatalog, RowsCarryTheirIdsProvidersSizesAndFlagsInOrder) {
  struct Row {
    const char* id;
    const char* provider;
    std::uint64_t size;
    bool recommended;
  };
  const Row expected[] = {
      {"ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "ollama", 7086696038, true},
      {"ollama:qwen3.5:4b", "ollama", 3650722201, true},
      {"ollama:qwen2.5:1.5b", "ollama", 1033895936, true},
      {"ollama:qwen3.5:2b", "ollama", 2899102924, false},
      {"ollama:mimo-v2.6:9b-q4_K_M", "ollama", 7086696038, false},
      {"ollama:razoring/bonsai-2.5:27b", "ollama", 8912057139, false},
      {"ollama:qwen3.5:4b-mlx", "ollama", 4294967296, false},
      {"minicpm-o-4.5-4bit", "hf-repo", 5905580032, true},
      {"kokoro-v1.1-zh", "bundled", 209715200, true},
      {"sd15-lcm", "hf-repo", 3650722201, true},
  };
  // Stops the test on a count mismatch, as the loop below indexes both tables with the same i.
  ASSERT_EQ(MODEL_CATALOG.size(), std::size(expected));
  for (std::size_t i = 0; i < MODEL_CATALOG.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = MODEL_CATALOG[i];
    EXPECT_EQ(row.id, expected[i].id);
    EXPECT_EQ(provider_text(row.provider), expected[i].provider);
    EXPECT_EQ(row.sizeBytes, expected[i].size);
    EXPECT_EQ(row.recommended, expected[i].recommended);
    if (row.provider == ModelProvider::ollama) {
      // An Ollama row's id is its model name with "ollama:" in front, and such a row has neither a
      // repository nor a folder of its own.
      EXPECT_EQ("ollama:" + std::string(row.ollamaModel), row.id);
      EXPECT_TRUE(row.repo.empty() && row.localDir.empty());
    }
    // Comparing addresses, not contents, shows that the lookup returns the table's own row; it
    // would also fail if two rows shared an id.
    EXPECT_EQ(find_model(row.id), &row);
  }
  // Lookup takes the id literally: different case, a trailing space or an empty id finds nothing
  // and yields null.
  EXPECT_EQ(find_model("ollama:QWEN3.5:4b"), nullptr);
  EXPECT_EQ(find_model("sd15-lcm "), nullptr);
  EXPECT_EQ(find_model(""), nullptr);
}

// A zero total gives 0 instead of a division by zero, and 3000 of 1000 is held at 100. 1 of 400 is
// 0.25 percent and becomes 0.3, where rounding halves to even would give 0.2. 9999 of 10000 is
// 99.99 and already shows as 100.0, so a percentage of 100 does not prove completion.
TEST(ModelCatalog, PercentRoundsToOneDecimalWithHalvesAwayFromZero) {
  struct Case {
    std::uint64_t downloaded, total;
    double percent;
  };
  const Case cases[] = {
      {0, 0, 0.0},       {5, 0, 0.0},          {1, 400, 0.3},       {3, 400, 0.8}, {1002048, 5905580032, 0.0},
      {999, 1000, 99.9}, {9999, 10000, 100.0}, {3000, 1000, 100.0}, {1, 3, 33.3},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(download_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
  }
}

// The scan starts at "sub" and descends through its folders, adding up sizes and noting unfinished
// files on the way.
TEST(ModelCatalog, FolderScanCountsEverythingBelowWithoutFollowingLinks) {
  TempDir dir;
  write_text_file(dir.path() / "config.json", std::string(2048, 'c'));
  write_text_file(dir.path() / "sub" / "deeper" / "w.bin", std::string(100, 'w'));
  write_text_file(dir.path() / "outside" / "big.bin", std::string(5000, 'b'));
  fs::create_directory_symlink("outside", dir.path() / "sub" / "link");
  const fs::path scanned = dir.path() / "sub";
  const ModelDirScan plain = scan_model_dir(scanned);
  // The link contributes its own size, which is the length of its target text: 100 + 7 = 107
  // bytes.
  EXPECT_EQ(plain.bytes, 100 + std::string("outside").size());
  EXPECT_FALSE(plain.has_part_file);

  write_text_file(dir.path() / "sub" / ".part", "xx");
  // A file named just ".part" has no name before the suffix and is not taken for an unfinished
  // download, though its 2 bytes do count.
  EXPECT_FALSE(scan_model_dir(scanned).has_part_file);
  write_text_file(dir.path() / "sub" / "deeper" / "model.safetensors.part", std::string(10, 'p'));
  const ModelDirScan with_part = scan_model_dir(scanned);
  EXPECT_TRUE(with_part.has_part_file);
  EXPECT_EQ(with_part.bytes, 100 + 7 + 2 + 10);

  // A folder that does not exist scans as empty instead of raising an error, which is the normal
  // state before a first download.
  EXPECT_EQ(scan_model_dir(dir.path() / "missing").bytes, 0u);
}

// Builds rows without any server or download running. By default no Ollama models are listed, no
// speech runtime is found and the models folder is empty.
class CatalogRows : public ::testing::Test {
 protected:
  const ModelCatalogEntry& row(std::string_view id) { return *find_model(id); }
  // A null progress pointer means that there is no record for the model, so the row has to be
  // derived from the facts and the folder.
  Json item(std::string_view id, const DownloadProgress* progress = nullptr) {
    return catalog_item(row(id), progress, facts_, models_.path());
  }
  fs::path folder(std::string_view id) { return models_.path() / std::string(row(id).localDir); }
  // The speed is fixed at 77 so that a row which passes the record through can be recognised.
  static DownloadProgress progress(std::string status, std::uint64_t downloaded, std::uint64_t total,
                                   std::string error = "") {
    DownloadProgress p;
    p.status = std::move(status);
    p.current_file = "model.safetensors";
    p.error = std::move(error);
    p.downloaded_bytes = downloaded;
    p.total_bytes = total;
    p.speed_bps = 77;
    return p;
  }
  TempDir models_;
  CatalogFacts facts_;
};

TEST_F(CatalogRows, IdleRowWithoutEntryOrFolderShowsItsOwnSize) {
  const Json idle = item("ollama:qwen3.5:4b");
  EXPECT_EQ(idle["status"], "idle");
  EXPECT_EQ(idle["installed"], false);
  EXPECT_EQ(idle["downloadedBytes"], 0);
  EXPECT_EQ(idle["totalBytes"], 3650722201u);
  EXPECT_EQ(idle["percent"], 0.0);
  EXPECT_EQ(idle["resumable"], false);
  EXPECT_EQ(idle["localPath"], "");
  EXPECT_EQ(idle["repo"], "");
  EXPECT_EQ(idle["name"], "Qwen3.5 4B");
  EXPECT_EQ(idle["categoryLabel"], "文本大模型 (Ollama)");
  // A hub row names its folder even before that folder exists, whereas an Ollama row leaves the
  // path empty.
  EXPECT_EQ(item("sd15-lcm")["localPath"], (models_.path() / "sd15-lcm").string());
  EXPECT_EQ(item("sd15-lcm")["ollamaModel"], "");
}

// Being listed and being pulled are separate questions: during a pull of a listed model, installed
// stays true while status, bytes and percent follow the record, here 1000 of 4000 as 25.0.
TEST_F(CatalogRows, OllamaRowIsInstalledWhenListedAndKeepsARunningPull) {
  facts_.ollama_models = {"qwen3.5:4b", "llama3:8b"};
  const Json listed = item("ollama:qwen3.5:4b");
  EXPECT_EQ(listed["installed"], true);
  EXPECT_EQ(listed["status"], "completed");
  EXPECT_EQ(listed["downloadedBytes"], 3650722201u);
  EXPECT_EQ(listed["percent"], 100.0);

  const DownloadProgress pulling = progress("downloading", 1000, 4000);
  const Json running = item("ollama:qwen3.5:4b", &pulling);
  EXPECT_EQ(running["installed"], true);
  EXPECT_EQ(running["status"], "downloading");
  EXPECT_EQ(running["downloadedBytes"], 1000);
  EXPECT_EQ(running["percent"], 25.0);
  EXPECT_EQ(running["speedBps"], 77);

  // The name must match in full; the listed "qwen3.5:4b" is a mere prefix of this one.
  EXPECT_EQ(item("ollama:qwen3.5:4b-mlx")["installed"], false);
}

// One folder is viewed with different records. Without a record, a part file makes the row paused
// and resumable, and the bytes are 2048 + 1000000 = 1002048, which is about 0.017 percent and
// rounds to 0.0.
TEST_F(CatalogRows, HubFolderStatesDecideInstalledPausedAndResumable) {
  write_text_file(folder("minicpm-o-4.5-4bit") / "config.json", std::string(2048, 'c'));
  write_text_file(folder("minicpm-o-4.5-4bit") / "model.safetensors.part", std::string(1000000, 'm'));
  const Json partial = item("minicpm-o-4.5-4bit");
  EXPECT_EQ(partial["status"], "paused");
  EXPECT_EQ(partial["resumable"], true);
  EXPECT_EQ(partial["installed"], false);
  EXPECT_EQ(partial["downloadedBytes"], 1002048);
  EXPECT_EQ(partial["percent"], 0.0);

  const DownloadProgress failed = progress("error", 5, 0, "读取 model.safetensors 中断：reset");
  const Json after_error = item("minicpm-o-4.5-4bit", &failed);
  EXPECT_EQ(after_error["status"], "error");
  EXPECT_EQ(after_error["resumable"], true);
  EXPECT_EQ(after_error["error"], "读取 model.safetensors 中断：reset");
  // After an error the disk is the better witness, so its count replaces the 5 in the record.
  EXPECT_EQ(after_error["downloadedBytes"], 1002048);

  const DownloadProgress running = progress("downloading", 5, 10);
  const Json downloading = item("minicpm-o-4.5-4bit", &running);
  // While a download runs, the record's 5 is used and the row is not resumable, even though a part
  // file lies in the folder.
  EXPECT_EQ(downloading["downloadedBytes"], 5);
  EXPECT_EQ(downloading["resumable"], false);

  // The marker has to be a file; a directory of that name does not make the model installed.
  fs::create_directory(folder("minicpm-o-4.5-4bit") / ".complete.json");
  EXPECT_EQ(item("minicpm-o-4.5-4bit")["installed"], false);
}

TEST_F(CatalogRows, CompleteHubFolderIsInstalledAndCountsItsBytesButNeverPastHundredPercent) {
  const auto& voice = row("minicpm-o-4.5-4bit");
  write_text_file(folder(voice.id) / "a.bin", "");
  // Growing an empty file sets its length without writing gigabytes, where the filesystem supports
  // sparse files. With the 10 bytes of the marker the folder comes to one byte more than the
  // catalog's size.
  fs::resize_file(folder(voice.id) / "a.bin", voice.sizeBytes + 1 - 10);
  write_text_file(folder(voice.id) / ".complete.json", std::string(10, '{'));
  const Json done = item(voice.id);
  EXPECT_EQ(done["installed"], true);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["downloadedBytes"], voice.sizeBytes + 1);
  EXPECT_EQ(done["percent"], 100.0);

  // A marker reached through a link counts like the file itself.
  write_text_file(folder("sd15-lcm") / "real-marker", "{}");
  fs::create_symlink("real-marker", folder("sd15-lcm") / ".complete.json");
  EXPECT_EQ(item("sd15-lcm")["installed"], true);
}

// This row has no download of its own: it turns from idle to completed with the runtime flag
// alone, and its path field then carries a label for display, not a location on disk.
TEST_F(CatalogRows, BundledVoiceFollowsTheSpeechRuntime) {
  const Json missing = item("kokoro-v1.1-zh");
  EXPECT_EQ(missing["status"], "idle");
  EXPECT_EQ(missing["installed"], false);
  EXPECT_EQ(missing["localPath"], "");
  facts_.speech_runtime_found = true;
  const Json found = item("kokoro-v1.1-zh");
  EXPECT_EQ(found["status"], "completed");
  EXPECT_EQ(found["installed"], true);
  EXPECT_EQ(found["localPath"], "内置 Kokoro v1.1-zh 运行时");
  EXPECT_EQ(found["downloadedBytes"], 209715200);
}

// The hardware mark comes from the facts and is independent of the catalog's own recommended flag,
// which is false for the row chosen here. Counting the marks shows that no other row gets one.
TEST_F(CatalogRows, OnlyTheProfilesChoiceIsHardwareRecommended) {
  facts_.recommended_model_id = "ollama:qwen3.5:4b-mlx";
  std::size_t marked = 0;
  for (const auto& r : MODEL_CATALOG) {
    if (catalog_item(r, nullptr, facts_, models_.path())["hardwareRecommended"] == true) {
      ++marked;
      EXPECT_EQ(r.id, "ollama:qwen3.5:4b-mlx");
    }
  }
  EXPECT_EQ(marked, 1u);
}

}  // namespace
}  // namespace velk
