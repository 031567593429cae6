/*
 * Exercises the repository download against a fake hub on a temporary models folder, plus the
 * choice between hub and mirror address. A download asks for the file listing, fetches the wanted
 * files one after another into ".part" files that take their final name when whole, and writes a
 * ".complete.json" marker last. It returns no value on success and an error text otherwise. Tests
 * prepare the hub and the folder first, then run the download and compare three things: the
 * requests the hub saw, the files on disk and the shared progress entry, which is read under the
 * registry's mutex.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "server/engines/hub_download.h"
#include "tests/fakes/fake_hub.h"
#include "tests/fakes/held_body.h"
#include "tests/support/eventually.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHub;
using fakes::HubFileBehaviour;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

// Serves as the progress entry's key, the folder name below the models directory and the id in the
// marker, so the paths built in the fixture depend on it.
constexpr const char* kId = "minicpm-o-4.5-4bit";
constexpr const char* kRepo = "openbmb/MiniCPM-o-4_5-int4";

// Bytes that differ from position to position, so a piece fetched twice or
// appended in the wrong place shows in the file.
std::string pattern(std::size_t size, std::size_t seed = 0) {
  std::string bytes(size, '\0');
  // Because 7 and 26 share no factor, 26 neighbouring bytes all differ, and i / 26 shifts each
  // following block by one letter: index 0 gives 'a', index 1 'h' and index 26 'b'. The sequence
  // repeats after 676 bytes. Another seed shifts all the letters, which tells two files of equal
  // length apart.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed + i / 26) % 26);
  return bytes;
}

// Matching is by exact text. No value, an empty value, a trailing slash or an upper-case scheme
// all fall back to the mirror, so a near miss never selects the hub.
TEST(HubEndpoint, OnlyTheHubsExactAddressChoosesTheHub) {
  EXPECT_EQ(hub_endpoint_for(std::string(kModelHubEndpoint)), kModelHubEndpoint);
  for (const std::optional<std::string>& other :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("https://huggingface.co/"), std::optional<std::string>("HTTPS://huggingface.co"),
        std::optional<std::string>(std::string(kModelMirrorEndpoint))}) {
    EXPECT_EQ(hub_endpoint_for(other), kModelMirrorEndpoint) << other.value_or("<none>");
  }
  EXPECT_NE(kModelHubEndpoint, kModelMirrorEndpoint);
}

// Holds what one download needs: a hub, an empty models folder, a progress registry and a stop
// flag. Tests may call run() more than once, and the files left by the earlier run are then the
// starting state of the next.
class HubDownload : public ::testing::Test {
 protected:
  // Puts a running entry in place before the download, with the catalog's size as a provisional
  // total; the listing's sum replaces it later. No lock is taken because no other thread exists
  // yet.
  void SetUp() override {
    DownloadProgress entry;
    entry.status = "downloading";
    entry.total_bytes = row_.sizeBytes;
    registry_.progress->entries[kId] = entry;
  }
  // An empty endpoint stands for the fixture's own hub; the unreachable-host check passes a
  // different one. The result is empty on success and otherwise holds the text of the failure.
  std::optional<std::string> run(std::string endpoint = "") {
    return download_hub_repository(registry_, models_.path(), kId, row_, endpoint.empty() ? hub_.endpoint() : endpoint,
                                   control_);
  }
  // Returns a copy made under the lock, so a test can compare fields while a download thread is
  // still writing. Calling it while already holding this mutex would lock it a second time.
  DownloadProgress entry() {
    std::lock_guard lock(registry_.progress->mutex);
    return registry_.progress->entries[kId];
  }
  fs::path folder() const { return models_.path() / kId; }
  fs::path marker() const { return folder() / ".complete.json"; }
  // Requests for a path are numbered from 0 in order of arrival. An empty result means the request
  // came without a Range header, while "<no request>" means it never came, so a missing request
  // cannot pass for a full fetch.
  std::string range_of(const std::string& path, std::size_t request) {
    const auto requests = hub_.file_requests(kRepo, path);
    if (request >= requests.size()) return "<no request>";
    auto range = requests[request].headers.find("range");
    return range == requests[request].headers.end() ? "" : range->second;
  }

  FakeHub hub_;
  TempDir models_;
  DownloadRegistry registry_;
  DownloadControl control_;
  // The lookup result is dereferenced at once, so the id has to stay in the catalog for this
  // fixture to work.
  const ModelCatalogEntry& row_ = *find_model(kId);
};

// Three entries of the listing survive: config.json, model.safetensors and tokenizer/vocab.txt.
// Documentation, dot files, images, directories, absolute paths, paths with "..", a numeric path
// and a bare string are dropped without failing the run.
TEST_F(HubDownload, ListingKeepsSafeEngineFilesInOrderAndSetsTheTotal) {
  hub_.add_file(kRepo, "config.json", pattern(2000));
  hub_.add_file(kRepo, "model.safetensors", pattern(3000, 1));
  hub_.add_file(kRepo, "tokenizer/vocab.txt", pattern(10, 2));
  // The listed sizes deliberately disagree with the served bodies. model.safetensors claims
  // 5000000000 bytes but delivers 3000, and the run still succeeds, so a body that ends normally
  // is accepted at its own length.
  hub_.set_listing(kRepo, Json::array({
                              {{"type", "file"}, {"path", "config.json"}, {"size", 2000}},
                              {{"type", "file"}, {"path", "README.md"}, {"size", 5}},
                              {{"type", "file"}, {"path", ".gitattributes"}, {"size", 5}},
                              {{"type", "file"}, {"path", "images/a.png"}, {"size", 5}},
                              {{"type", "directory"}, {"path", "tokenizer"}, {"size", 0}},
                              {{"type", "file"}, {"path", "model.safetensors"}, {"size", 5000000000}},
                              {{"type", "file"}, {"path", "/etc/evil.json"}, {"size", 5}},
                              {{"type", "file"}, {"path", "sub/../../evil.json"}, {"size", 5}},
                              {{"type", "file"}, {"path", "x/.hidden/../ok.JSON"}, {"size", 5}},
                              {{"type", "file"}, {"path", 7}, {"size", 5}},
                              "model.bin",
                              {{"type", "file"}, {"path", "tokenizer/vocab.txt"}, {"size", -3}},
                          }));
  EXPECT_EQ(run(), std::nullopt);
  // The sum is 2000 + 5000000000; the listed size of -3 counts as nothing instead of wrapping
  // around in the unsigned total.
  EXPECT_EQ(entry().total_bytes, 5000002000u);
  std::vector<std::string> fetched;
  // The server's log holds listing and file requests in one sequence, so this comparison proves
  // the order, the absence of extra fetches and that the listing is asked for once.
  for (const auto& request : hub_.server().requests()) fetched.push_back(request.path);
  EXPECT_EQ(fetched, (std::vector<std::string>{
                         "/api/models/openbmb/MiniCPM-o-4_5-int4/tree/main",
                         "/openbmb/MiniCPM-o-4_5-int4/resolve/main/config.json",
                         "/openbmb/MiniCPM-o-4_5-int4/resolve/main/model.safetensors",
                         "/openbmb/MiniCPM-o-4_5-int4/resolve/main/tokenizer/vocab.txt",
                     }));
  EXPECT_EQ(hub_.server().requests()[0].query, "recursive=true");
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), pattern(3000, 1));
  EXPECT_EQ(read_text_file(folder() / "tokenizer" / "vocab.txt"), pattern(10, 2));
  EXPECT_FALSE(fs::exists(models_.path() / "evil.json"));
  EXPECT_EQ(
      read_text_file(marker()),
      "{\n  \"completed\": true,\n  \"id\": \"minicpm-o-4.5-4bit\",\n  \"repo\": \"openbmb/MiniCPM-o-4_5-int4\"\n}");
}

TEST_F(HubDownload, ResumesAPartFileWithARangeAndCountsTheBytesAlreadyThere) {
  const std::string weights = pattern(60000, 3);
  HubFileBehaviour slow;
  // The missing 10000 bytes arrive as ten pieces 120 ms apart, a little over a second in all. That
  // is long enough for speed samples to be taken while the body is still running; an instant body
  // could leave the figures untested.
  slow.piece = 1000;
  slow.pause = std::chrono::milliseconds(120);
  hub_.add_file(kRepo, "config.json", pattern(2000));
  hub_.add_file(kRepo, "model.safetensors", weights, slow);
  write_text_file(folder() / "config.json", pattern(2000));
  write_text_file(folder() / "model.safetensors.part", weights.substr(0, 50000));

  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(hub_.file_requests(kRepo, "config.json").empty());
  EXPECT_EQ(range_of("model.safetensors", 0), "bytes=50000-");
  // Only the tail travels: 60000 - 50000 = 10000 bytes. A larger figure would mean that part of
  // the file on disk was fetched again.
  EXPECT_EQ(hub_.bytes_sent(kRepo, "model.safetensors"), 10000u);
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
  EXPECT_FALSE(fs::exists(folder() / "model.safetensors.part"));
  // The samples taken during the body count the skipped file and the part
  // already on disk, never restarting from the bytes of this request.
  const DownloadProgress progress = entry();
  EXPECT_EQ(progress.current_file, "model.safetensors");
  // The bounds come from 2000 bytes of config.json plus 50000 in the part file as the base, and
  // 2000 + 60000 as the ceiling. A counter started from this request alone would stay at or below
  // 10000.
  EXPECT_GT(progress.downloaded_bytes, 52000u);
  EXPECT_LE(progress.downloaded_bytes, 62000u);
  EXPECT_GT(progress.speed_bps, 0u);
}

// The request asks for bytes from 3000 on, but the reply carries the body from its beginning. The
// part file has to be replaced then, since appending 8000 bytes to the 3000 already there would
// give an 11000-byte file.
TEST_F(HubDownload, AHubThatIgnoresRangesCostsAFullFetchNotACorruptFile) {
  const std::string weights = pattern(8000, 4);
  HubFileBehaviour ignoring;
  ignoring.ranges = HubFileBehaviour::Ranges::ignored;
  hub_.add_file(kRepo, "model.safetensors", weights, ignoring);
  write_text_file(folder() / "model.safetensors.part", weights.substr(0, 3000));

  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(range_of("model.safetensors", 0), "bytes=3000-");
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
}

// A file under its final name is compared with its listed size. At 500 of 500 bytes a.json is left
// alone, while b.json holds 5 of 700 and is fetched anew.
TEST_F(HubDownload, FinalFilesShorterThanListedAreFetchedAgainAndCompleteOnesSkipped) {
  hub_.add_file(kRepo, "a.json", pattern(500));
  hub_.add_file(kRepo, "b.json", pattern(700, 5));
  write_text_file(folder() / "a.json", pattern(500));
  write_text_file(folder() / "b.json", "short");

  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(hub_.file_requests(kRepo, "a.json").empty());
  // No Range header is sent, because bytes under a final name are not a resume point; only a
  // ".part" file is.
  EXPECT_EQ(range_of("b.json", 0), "");
  EXPECT_EQ(read_text_file(folder() / "b.json"), pattern(700, 5));

  // Everything in place: no file request at all, and the marker again.
  fs::remove(marker());
  // The count is taken relative to the first run because the hub's log keeps growing over both
  // runs.
  const std::size_t before = hub_.file_request_count();
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(hub_.file_request_count(), before);
  EXPECT_TRUE(fs::is_regular_file(marker()));
}

// The first run ends after 7000 of 20000 bytes with an error, yet keeps the part file. The file
// finished before it stays too, and the marker is held back because the set is incomplete.
TEST_F(HubDownload, ACutOffBodyKeepsItsBytesForTheNextRunWhichFetchesOnlyTheRest) {
  const std::string weights = pattern(20000, 6);
  HubFileBehaviour cut;
  cut.cut_after = 7000;
  hub_.add_file(kRepo, "config.json", pattern(100));
  hub_.add_file(kRepo, "model.safetensors", weights, cut);

  const auto failed = run();
  ASSERT_TRUE(failed.has_value());
  // Searching with rfind from position 0 tests for a prefix. The rest of the text is the
  // transport's own reason, which may differ between systems, so it is printed on failure but not
  // compared.
  EXPECT_EQ(failed->rfind("读取 model.safetensors 中断：", 0), 0u) << *failed;
  EXPECT_EQ(fs::file_size(folder() / "model.safetensors.part"), 7000u);
  EXPECT_TRUE(fs::is_regular_file(folder() / "config.json"));
  EXPECT_FALSE(fs::exists(marker()));

  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(range_of("model.safetensors", 1), "bytes=7000-");
  // The total covers both runs, 7000 + 13000 = 20000, so no byte was sent twice.
  EXPECT_EQ(hub_.bytes_sent(kRepo, "model.safetensors"), weights.size());
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
}

// A part file can already hold all 4000 bytes if a run stopped just before the rename. The range
// from 4000 on is then empty and the hub refuses it; matching the listed size, the part is taken
// as the finished file after one request and no body bytes.
TEST_F(HubDownload, RangeRefusedForAWholePartFileFinishesItInsteadOfFailingForever) {
  const std::string weights = pattern(4000, 7);
  HubFileBehaviour refusing;
  refusing.ranges = HubFileBehaviour::Ranges::refused;
  hub_.add_file(kRepo, "model.safetensors", weights, refusing);
  write_text_file(folder() / "model.safetensors.part", weights);

  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(hub_.file_requests(kRepo, "model.safetensors").size(), 1u);
  EXPECT_EQ(hub_.bytes_sent(kRepo, "model.safetensors"), 0u);
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
  EXPECT_TRUE(fs::is_regular_file(marker()));
}

// A refusal with fewer bytes on disk than listed means the part cannot be trusted as a resume
// point, so a second request without a range fetches the whole file.
TEST_F(HubDownload, RangeRefusedForAShortPartFileStartsThatFileOverOnce) {
  const std::string weights = pattern(4000, 8);
  HubFileBehaviour refusing;
  refusing.ranges = HubFileBehaviour::Ranges::refused;
  hub_.add_file(kRepo, "model.safetensors", weights, refusing);
  write_text_file(folder() / "model.safetensors.part", "stale bytes of an older upload");

  EXPECT_EQ(run(), std::nullopt);
  // The stale text is 30 characters long, which is where the resume would have begun.
  EXPECT_EQ(range_of("model.safetensors", 0), "bytes=30-");
  EXPECT_EQ(range_of("model.safetensors", 1), "");
  EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
}

// The part holds 4000 + 28 bytes, more than the file has. It must be started over whether or not
// the listing gives a size to compare with, so both kinds of listing are run.
TEST_F(HubDownload, RangeRefusedForAPartFileLongerThanTheFileStartsItOver) {
  const std::string weights = pattern(4000, 9);
  struct Case {
    const char* name;
    std::optional<std::int64_t> listed_size;
  } cases[] = {{"listed with its size", std::nullopt}, {"listed without a size", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub;
    hub.add_file(kRepo, "model.safetensors", weights, {}, c.listed_size);
    // The first case leaves a finished file and a marker behind; clearing the folder makes the
    // second case start from the long part file alone. The hub is new for each case as well, so
    // its request numbers start at 0.
    fs::remove_all(folder());
    write_text_file(folder() / "model.safetensors.part", weights + "bytes the file no longer has");

    EXPECT_EQ(download_hub_repository(registry_, models_.path(), kId, row_, hub.endpoint(), control_), std::nullopt);
    const auto requests = hub.file_requests(kRepo, "model.safetensors");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("range"), "bytes=4028-");
    EXPECT_EQ(requests[1].headers.count("range"), 0u);
    EXPECT_EQ(read_text_file(folder() / "model.safetensors"), weights);
    EXPECT_FALSE(fs::exists(folder() / "model.safetensors.part"));
  }
}

// The figures of a piece written just before a pause must not reach the
// entry after it. The test holds the registry while the piece that makes a
// sample due lands on disk, so the sample waits for the lock; the stop is
// raised before the lock is let go, as a pause raises it before it marks the
// entry paused.
TEST_F(HubDownload, AStopRaisedAfterAPieceLandedKeepsItsSampleOutOfTheEntry) {
  // The listing promises five pieces but two are sent, so the file is still unfinished when the
  // stop is raised.
  constexpr std::size_t kPiece = 1000;
  fakes::HeldBody body;
  // The listing is answered at once, while the file request gets a body whose pieces the test
  // releases one by one. That control makes the order of disk write, lock and stop repeatable.
  hub_.server().set_responder([&](const fakes::FakeRequest& request) {
    if (request.path.ends_with("/tree/main")) {
      return fakes::FakeResponse::json(
          200, to_wire_text(Json::array({{{"type", "file"}, {"path", "model.safetensors"}, {"size", 5 * kPiece}}})));
    }
    return body.answer(fakes::FakeResponse::text(200, ""));
  });
  const fs::path part = folder() / "model.safetensors.part";
  // The part file does not exist until the download has begun writing, so a failed size query
  // counts as 0 and the polling goes on.
  auto length = [&] {
    std::error_code error;
    const auto size = fs::file_size(part, error);
    return error ? 0 : size;
  };

  std::optional<std::string> result;
  std::thread download([&] { result = run(); });
  body.send(pattern(kPiece));
  ASSERT_TRUE(testing::eventually([&] { return length() == kPiece; }));
  // The download samples its speed at most every 0.4 s; the next piece is
  // then certain to take a sample.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  DownloadProgress before;
  {
    // The snapshot, the second piece and the stop all fall within one hold of the mutex, so no
    // sample can slip in between. Polling here looks at the file's length, not at entry(), which
    // needs the same mutex.
    std::lock_guard hold(registry_.progress->mutex);
    before = registry_.progress->entries[kId];
    body.send(pattern(kPiece, 1));
    // The outcome is stored and checked later, so that the stop is raised whether or not the piece
    // arrived in time.
    const bool landed = testing::eventually([&] { return length() > kPiece; });
    control_.cancelled = true;
    EXPECT_TRUE(landed);
  }
  // The body is closed after the lock is released, so a reader waiting for more data can return.
  // Joining comes before reading result, which the other thread writes.
  body.end();
  download.join();
  EXPECT_EQ(result, "stopped");
  const DownloadProgress after = entry();
  EXPECT_EQ(after.downloaded_bytes, before.downloaded_bytes);
  EXPECT_EQ(after.speed_bps, before.speed_bps);
  EXPECT_EQ(after.current_file, before.current_file);
}

// Runs the failures in turn on one hub: a missing file, a refused listing, two unreadable
// listings, a listing with nothing to fetch and an unreachable host. Files fetched before a
// failure stay on disk for a later run.
TEST_F(HubDownload, FailuresEndTheRunWithTheirTextsAndLeaveNoMarker) {
  hub_.add_file(kRepo, "a.json", pattern(10));
  HubFileBehaviour missing;
  missing.missing = true;
  hub_.add_file(kRepo, "b.json", pattern(10), missing);
  EXPECT_EQ(run(), "下载 b.json 返回 HTTP 404 Not Found");
  EXPECT_TRUE(fs::is_regular_file(folder() / "a.json"));
  EXPECT_FALSE(fs::exists(marker()));

  hub_.answer_listing(kRepo, fakes::FakeResponse::json(404, "{}"));
  EXPECT_EQ(run(), "获取模型清单失败 HTTP 404 Not Found");
  // Valid JSON of the wrong shape gives the same decode error as text that is not JSON, since the
  // listing must be an array.
  hub_.answer_listing(kRepo, fakes::FakeResponse::json(200, R"({"files":[]})"));
  EXPECT_EQ(run()->rfind("error decoding response body", 0), 0u);
  hub_.answer_listing(kRepo, fakes::FakeResponse::json(200, "not json"));
  EXPECT_EQ(run()->rfind("error decoding response body", 0), 0u);
  // This listing decodes properly, but its one file is filtered out. An empty selection is an
  // error; otherwise a marker would declare an empty model complete.
  hub_.answer_listing(kRepo, fakes::FakeResponse::json(200, R"([{"type":"file","path":"README.md","size":5}])"));
  EXPECT_EQ(run(), "模型仓库未返回可下载文件。");

  const std::uint16_t closed = testing::free_port();
  const auto unreachable = run("http://127.0.0.1:" + std::to_string(closed));
  ASSERT_TRUE(unreachable.has_value());
  EXPECT_EQ(unreachable->rfind("获取模型清单失败：", 0), 0u) << *unreachable;
  // The prefix alone would tell the user nothing, so some reason has to follow it.
  EXPECT_GT(unreachable->size(), std::string("获取模型清单失败：").size());
}

// A regular file takes the place of the models directory, so no folder can be created below it.
TEST_F(HubDownload, AModelFolderThatCannotBeMadeReportsTheSystemError) {
  write_text_file(models_.path() / "blocker", "a file where a folder should go");
  const auto failed =
      download_hub_repository(registry_, models_.path() / "blocker", kId, row_, hub_.endpoint(), control_);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("(os error "), std::string::npos) << *failed;
  // The folder is made before the listing is requested, so this failure costs no network traffic.
  EXPECT_TRUE(hub_.server().requests().empty());
}

}  // namespace
}  // namespace velk
