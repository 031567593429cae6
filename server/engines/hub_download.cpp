#include "server/engines/hub_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "server/base/file_write.h"
#include "server/base/io_error.h"
#include "server/base/json_read.h"
#include "server/base/percent_encode.h"
#include "server/engines/http_client.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSampleSpan{400};
constexpr long kMaxRedirects = 10;
constexpr const char* kNoFilesKept = "模型仓库未返回可下载文件。";
constexpr std::string_view kKeptExtensions[] = {".safetensors", ".json", ".txt", ".bin", ".model"};
// Never stored: the download task writes nothing once it was stopped.
constexpr const char* kStopped = "stopped";

// Relative, not hidden, and never climbing out of the model folder.
bool safe_repository_path(std::string_view path) {
  if (path.empty() || path.front() == '.' || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The path as a URL path: bytes a URL cannot carry as they are get escaped,
// the "/" between folders stays.
std::string url_path(std::string_view path) {
  return percent_encode(path, [](unsigned char byte) {
    return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '#' && byte != '<' && byte != '>' && byte != '?' &&
           byte != '`' && byte != '{' && byte != '}';
  });
}

std::string error_code_text(const std::error_code& error) { return io_error_text(error.value()); }

// Runs one step that touches the disk, unless the download was stopped; a
// stopper that takes the same lock afterwards knows no further step runs.
template <class Step>
std::optional<std::string> disk_step(DownloadControl& control, Step&& step) {
  std::lock_guard lock(control.disk);
  if (control.cancelled.load()) return std::string(kStopped);
  return step();
}

// A file-system call that reports through an error code, run as one disk
// step.
template <class Call>
std::optional<std::string> file_system_step(DownloadControl& control, Call&& call) {
  return disk_step(control, [&]() -> std::optional<std::string> {
    std::error_code error;
    call(error);
    if (error) return error_code_text(error);
    return std::nullopt;
  });
}

// The flag is read under the progress lock, which a pause or a restart takes
// after raising it: a disk step that ran just before the stop does not bring
// its figures into the entry afterwards.
template <class Change>
void update_progress(const DownloadRegistry& registry, const std::string& id, const DownloadControl& control,
                     Change&& change) {
  auto& progress = *registry.progress;
  std::lock_guard lock(progress.mutex);
  if (control.cancelled.load()) return;
  if (auto entry = progress.entries.find(id); entry != progress.entries.end()) change(entry->second);
}

class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<std::string> open(const std::filesystem::path& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) return io_error_text(errno);
    return std::nullopt;
  }
  bool is_open() const { return fd_ >= 0; }

  std::optional<std::string> write(std::string_view bytes) {
    if (const int error = write_all(fd_, bytes); error != 0) return io_error_text(error);
    return std::nullopt;
  }

  // Every write went straight to the system; closing is where a delayed
  // failure (a full disk on a network file system) still shows.
  std::optional<std::string> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return io_error_text(errno);
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

std::uint64_t present_length(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

struct RunState {
  const DownloadRegistry& registry;
  const std::string& id;
  DownloadControl& control;
  std::string base;  // endpoint + "/" + repo
  std::uint64_t done_bytes = 0;
};

HttpClientSettings hub_client_settings(DownloadControl& control) {
  HttpClientSettings settings;
  settings.max_redirects = kMaxRedirects;
  settings.read_error_bodies = false;
  settings.environment_proxies = true;
  settings.should_stop = [&control] { return control.cancelled.load(); };
  return settings;
}

struct FileAnswer {
  std::optional<std::string> error;
  long status = 0;  // of an answer outside 2xx (error then empty)
  std::uint64_t file_bytes = 0;
};

// One request for one file into its ".part" file, continuing from `have`
// bytes when that is above 0.
FileAnswer fetch_into_part(RunState& run, const HubFile& file, const std::filesystem::path& part_path,
                           std::uint64_t have) {
  FileAnswer answer;
  PartFile part;
  bool body_started = false;
  std::optional<std::string> disk_error;
  Clock::time_point sample_at = Clock::now();
  std::uint64_t sample_bytes = 0;

  HttpClientSettings settings = hub_client_settings(run.control);
  if (have > 0) settings.resume_from = have;
  settings.on_response_start = [&](long status, const HttpHeaders&) {
    if (status < 200 || status > 299) return true;
    body_started = true;
    const bool append = status == 206 && have > 0;
    answer.file_bytes = append ? have : 0;
    disk_error = disk_step(run.control, [&] { return part.open(part_path, append); });
    sample_at = Clock::now();
    sample_bytes = 0;
    return !disk_error;
  };
  settings.on_body_chunk = [&](std::string_view chunk) {
    disk_error = disk_step(run.control, [&] { return part.write(chunk); });
    if (disk_error) return false;
    answer.file_bytes += chunk.size();
    sample_bytes += chunk.size();
    const auto now = Clock::now();
    if (now - sample_at >= kSampleSpan) {
      const double seconds = std::chrono::duration<double>(now - sample_at).count();
      const auto speed = static_cast<std::uint64_t>(static_cast<double>(sample_bytes) / seconds);
      sample_at = now;
      sample_bytes = 0;
      const std::uint64_t downloaded = run.done_bytes + answer.file_bytes;
      update_progress(run.registry, run.id, run.control, [&](DownloadProgress& progress) {
        progress.current_file = file.path;
        progress.downloaded_bytes = downloaded;
        progress.speed_bps = speed;
      });
    }
    return true;
  };

  const HttpClient client = build_client(std::move(settings));
  auto response = client.request("GET", run.base + "/resolve/main/" + url_path(file.path));
  if (run.control.cancelled.load()) {
    answer.error = kStopped;
    return answer;
  }
  if (disk_error) {
    answer.error = disk_error;
    return answer;
  }
  if (!response) {
    answer.error = body_started ? "读取 " + file.path + " 中断：" + response.error()
                                : "下载 " + file.path + " 失败：" + response.error();
    return answer;
  }
  const long status = response.value().status;
  if (status < 200 || status > 299) {
    answer.status = status;
    return answer;
  }
  answer.error = disk_step(run.control, [&]() -> std::optional<std::string> {
    if (!part.is_open()) {
      if (auto error = part.open(part_path, false)) return error;
    }
    return part.close();
  });
  return answer;
}

std::optional<std::string> move_into_place(DownloadControl& control, const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  return file_system_step(control, [&](std::error_code& error) { std::filesystem::rename(from, to, error); });
}

std::string status_error(const HubFile& file, long status) {
  return "下载 " + file.path + " 返回 HTTP " + status_line_text(status);
}

// Fetches one file that is not complete yet; the done bytes grow by its
// length once it has its final name.
std::optional<std::string> fetch_file(RunState& run, const HubFile& file, const std::filesystem::path& final_path) {
  std::filesystem::path part_path = final_path;
  part_path += ".part";
  const std::uint64_t have = present_length(part_path);

  FileAnswer answer = fetch_into_part(run, file, part_path, have);
  if (answer.error) return answer.error;
  if (answer.status == 416 && have > 0) {
    // The range starts at or past the end of the file: the ".part" file is
    // either whole already (a run stopped just before the rename) or longer
    // than the file has become. Retrying the same range would fail forever.
    // Only a length equal to the listed size shows it whole; a longer one
    // holds bytes the file does not have, and with no size listed nothing
    // tells, so both start over.
    if (have == file.size) {
      if (auto error = move_into_place(run.control, part_path, final_path)) return error;
      run.done_bytes += have;
      return std::nullopt;
    }
    auto removed =
        file_system_step(run.control, [&](std::error_code& error) { std::filesystem::remove(part_path, error); });
    if (removed) return removed;
    answer = fetch_into_part(run, file, part_path, 0);
    if (answer.error) return answer.error;
  }
  if (answer.status != 0) return status_error(file, answer.status);
  if (auto error = move_into_place(run.control, part_path, final_path)) return error;
  run.done_bytes += answer.file_bytes;
  return std::nullopt;
}

}  // namespace

std::string_view hub_endpoint_for(const std::optional<std::string>& mirror) {
  return mirror == kModelHubEndpoint ? kModelHubEndpoint : kModelMirrorEndpoint;
}

std::vector<HubFile> keep_hub_files(const Json& listing) {
  std::vector<HubFile> kept;
  if (!listing.is_array()) return kept;
  for (const auto& entry : listing) {
    if (!entry.is_object() || text_at(entry, "/type") != "file") continue;
    std::optional<std::string> path = string_at(entry, "/path");
    if (!path || !safe_repository_path(*path)) continue;
    const bool wanted = std::any_of(std::begin(kKeptExtensions), std::end(kKeptExtensions),
                                    [&](std::string_view extension) { return path->ends_with(extension); });
    if (!wanted) continue;
    // A size that is not a whole number of bytes counts as unknown.
    kept.push_back({std::move(*path), unsigned_at(entry, "/size").value_or(0)});
  }
  return kept;
}

std::string completion_marker_text(const ModelCatalogEntry& row) {
  return to_file_text(Json{{"completed", true}, {"id", std::string(row.id)}, {"repo", std::string(row.repo)}});
}

std::optional<std::string> download_hub_repository(const DownloadRegistry& registry,
                                                   const std::filesystem::path& models_dir, const std::string& id,
                                                   const ModelCatalogEntry& row, std::string_view endpoint,
                                                   DownloadControl& control) {
  const std::filesystem::path folder = models_dir / std::string(row.localDir);
  auto made =
      file_system_step(control, [&](std::error_code& error) { std::filesystem::create_directories(folder, error); });
  if (made) return made;

  RunState run{registry, id, control, std::string(endpoint) + "/" + std::string(row.repo)};

  const HttpClient lister = build_client(hub_client_settings(control));
  auto listed = lister.request(
      "GET", std::string(endpoint) + "/api/models/" + std::string(row.repo) + "/tree/main?recursive=true");
  if (control.cancelled.load()) return std::string(kStopped);
  if (!listed) return "获取模型清单失败：" + listed.error();
  if (listed.value().status < 200 || listed.value().status > 299) {
    return "获取模型清单失败 HTTP " + status_line_text(listed.value().status);
  }
  auto listing = json_body(listed.value());
  if (!listing) return listing.error();
  if (!listing.value().is_array()) return std::string("error decoding response body: expected a JSON array");

  const std::vector<HubFile> files = keep_hub_files(listing.value());
  if (files.empty()) return std::string(kNoFilesKept);

  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  if (total > 0) {
    update_progress(registry, id, control, [&](DownloadProgress& progress) { progress.total_bytes = total; });
  }

  for (const auto& file : files) {
    const std::filesystem::path final_path = folder / file.path;
    auto folder_made = file_system_step(
        control, [&](std::error_code& error) { std::filesystem::create_directories(final_path.parent_path(), error); });
    if (folder_made) return folder_made;

    std::error_code error;
    if (std::filesystem::is_regular_file(final_path, error)) {
      const std::uint64_t length = present_length(final_path);
      if (length >= file.size) {
        run.done_bytes += length;
        continue;
      }
    }
    if (auto failed = fetch_file(run, file, final_path)) return failed;
  }

  return disk_step(control, [&] {
    return write_whole_file(folder / std::string(kCompletionMarkerName), completion_marker_text(row));
  });
}

}  // namespace velk
