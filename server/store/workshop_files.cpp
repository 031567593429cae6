#include "server/store/workshop_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "server/base/file_read.h"
#include "server/base/file_write.h"
#include "server/base/io_error.h"
#include "server/base/json_read.h"
#include "server/base/path_lock.h"
#include "server/base/timestamp.h"
#include "server/base/uuid.h"
#include "server/store/workshop_summary.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr const char kInvalidId[] = "无效的工作坊编号";
constexpr const char kMissingId[] = "缺少工作坊编号";
constexpr const char kDefaultFolder[] = "default";
constexpr const char kSnapshotFile[] = "workshop-snapshot.json";
constexpr const char kReportFile[] = "project-report.md";

// The id with everything but ASCII letters, digits, "-" and "_" left out, so
// that it can name a file or folder and never leave its parent folder.
std::string safe_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

constexpr std::size_t kWriteBackPiece = std::size_t{4} << 20;

// Writes `text` to `path` as a new file and makes the bytes reach stable
// storage before it returns, so a rename that follows can never expose a file
// whose data was still cached. Whatever was left at `path` (the temporary file
// of a save cut short, or a link someone placed there) is removed first and
// never written through. 0 or the errno of the failure; the caller removes
// the file after a failure.
int write_file_to_disk(const fs::path& path, std::string_view text) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  // Piece by piece, each piece's write-back started at once, so that the disk
  // works while the rest is still being copied and the final fsync waits only
  // for the last piece.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, std::min(kWriteBackPiece, text.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
#if defined(SYNC_FILE_RANGE_WRITE)
    // Only a hint: the fsync below reports any failure.
    ::sync_file_range(fd, static_cast<off_t>(done), n, SYNC_FILE_RANGE_WRITE);
#endif
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

// Makes a rename inside `dir` survive a power loss. Failures are ignored: the
// rename has already happened and readers see the new file, so reporting an
// error would tell the caller a change was lost that was not.
void flush_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// No separate UTF-8 pass: the parser refuses ill-formed UTF-8 inside strings
// and every non-ASCII byte outside them, so a text it accepts is valid UTF-8
// as a whole. A second pass over photo-sized documents took longer than the
// parse itself.
std::optional<Json> parse_document(std::string_view text) {
  Outcome<Json> parsed = parse_json_text(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

bool has_json_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

// The names in a folder other than "." and "..", in listing order. An entry
// the system fails to read is left out and the reading goes on after it; only
// a failure that leaves the folder's position where it was ends the listing
// early, since every later read would fail the same way. Nothing when the
// folder cannot be opened.
std::optional<std::vector<std::string>> folder_entry_names(const fs::path& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    const long position = ::telldir(folder);
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno == 0 || ::telldir(folder) == position) break;
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace

Outcome<fs::path> resolve_workshop_path(const fs::path& data_dir, std::string_view id) {
  std::string safe = safe_id(id);
  if (safe.empty()) return Outcome<fs::path>::failure(kInvalidId);
  return Outcome<fs::path>::success(data_dir / (safe + ".json"));
}

std::optional<Json> load_workshop(const fs::path& data_dir, std::string_view id, std::string& buffer) {
  Outcome<fs::path> path = resolve_workshop_path(data_dir, id);
  if (!path) return std::nullopt;
  if (!read_whole_file(path.value(), buffer)) return std::nullopt;
  return parse_document(buffer);
}

std::optional<Json> load_workshop(const fs::path& data_dir, std::string_view id) {
  std::string buffer;
  return load_workshop(data_dir, id, buffer);
}

void delete_workshop(const fs::path& data_dir, std::string_view id) {
  // unlink, not remove: a folder that happens to be named like a workshop
  // file is not a workshop. Under the workshop's lock, so that a change of it
  // in progress saves first and every change after this one finds it gone.
  if (Outcome<fs::path> path = resolve_workshop_path(data_dir, id)) {
    PathLock lock(path.value());
    ::unlink(path.value().c_str());
  }
}

Outcome<std::string> save_workshop_text(const fs::path& data_dir, Json& doc, std::string buffer) {
  if (!doc.is_object() || !string_at(doc, "/id")) return Outcome<std::string>::failure(kMissingId);
  doc["updatedAt"] = timestamp_text_now();
  Outcome<fs::path> path = resolve_workshop_path(data_dir, doc["id"].get_ref<const std::string&>());
  if (!path) return Outcome<std::string>::failure(kInvalidId);
  fs::path target = path.value();
  fs::path temporary = target;
  temporary += ".tmp";
  std::string text = std::move(buffer);
  text.clear();
  append_file_text(text, doc);
  // Both saves of one workshop would share the temporary file. A change that
  // holds the workshop's lock from its load already has it.
  PathLock lock(target);
  // A crash of the machine at any moment leaves the old or the new document,
  // never an empty or half-written one: data first, then the rename, then the
  // folder entry that the rename changed.
  if (int err = write_file_to_disk(temporary, text); err != 0) {
    // A part of a document is of no use, and on a full disk it holds the
    // space the next save needs.
    ::unlink(temporary.c_str());
    return Outcome<std::string>::failure(io_error_text(err));
  }
  if (int err = rename_replacing(temporary, target); err != 0) {
    ::unlink(temporary.c_str());
    return Outcome<std::string>::failure(io_error_text(err));
  }
  flush_folder(target.parent_path());
  return Outcome<std::string>::success(std::move(text));
}

Outcome<Json> save_workshop(const fs::path& data_dir, Json& doc) {
  Outcome<std::string> written = save_workshop_text(data_dir, doc);
  if (!written) return Outcome<Json>::failure(written.error());
  return Outcome<Json>::success(doc);
}

fs::path export_workshop_outputs(const fs::path& output_dir, const Json& doc, std::string_view file_text) {
  std::string folder = safe_id(text_at(doc, "/id"));
  if (folder.empty()) folder = kDefaultFolder;
  fs::path dir = output_dir / folder;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  // Each file is replaced whole: a failed write (a full disk) leaves the last
  // complete export in place instead of a cut one.
  (void)replace_whole_file(dir / kSnapshotFile, file_text);
  if (std::optional<std::string> markdown = string_at(doc, "/report/markdown")) {
    (void)replace_whole_file(dir / kReportFile, *markdown);
  }
  return dir;
}

fs::path export_workshop_outputs(const fs::path& output_dir, const Json& doc) {
  return export_workshop_outputs(output_dir, doc, to_file_text(doc));
}

void keep_export_copy(const fs::path& output_dir, std::string_view id, const std::string& file_name,
                      std::string_view bytes) {
  const std::string safe = safe_id(id);
  if (safe.empty()) return;
  const fs::path folder = output_dir / safe;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  (void)replace_whole_file(folder / file_name, bytes);
}

Json list_workshop_summaries(const fs::path& data_dir) {
  std::string buffer;
  return list_workshop_summaries(data_dir, buffer);
}

Json list_workshop_summaries(const fs::path& data_dir, std::string& text) {
  std::optional<std::vector<std::string>> names = folder_entry_names(data_dir);
  if (!names) return Json::array();
  std::vector<Json> summaries;
  for (const std::string& name : *names) {
    if (!has_json_extension(name)) continue;
    if (!read_whole_file(data_dir / name, text)) continue;
    std::optional<Json> summary = scan_workshop_summary(text);
    if (!summary) continue;
    summaries.push_back(std::move(*summary));
  }
  std::stable_sort(summaries.begin(), summaries.end(), [](const Json& a, const Json& b) {
    return a["updatedAt"].get_ref<const std::string&>() > b["updatedAt"].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (Json& s : summaries) list.push_back(std::move(s));
  return list;
}

namespace {

// The newest listed workshop when it loads, else a new first workshop, saved;
// `created` tells which. A new workshop that cannot be saved is a failure
// with the save's text: answering it would hand out a workshop that exists
// nowhere, another one on every call.
Outcome<Json> active_from_listing(const fs::path& data_dir, const Json& summaries, const UuidSource& uuid,
                                  bool& created, std::string& buffer) {
  if (!summaries.empty()) {
    if (std::optional<Json> doc = load_workshop(data_dir, summaries[0]["id"].get_ref<const std::string&>(), buffer)) {
      return Outcome<Json>::success(std::move(*doc));
    }
  }
  Outcome<Json> fresh = new_workshop(kFirstWorkshopTitle, "", "", uuid);
  if (!fresh) return fresh;
  created = true;
  if (Outcome<std::string> saved = save_workshop_text(data_dir, fresh.value()); !saved) {
    return Outcome<Json>::failure(saved.error());
  }
  return fresh;
}

}  // namespace

Outcome<ActiveWorkshop> load_active_workshop_and_list(const fs::path& data_dir, const UuidSource& uuid,
                                                      std::string& buffer) {
  Json summaries = list_workshop_summaries(data_dir, buffer);
  bool created = false;
  Outcome<Json> active = active_from_listing(data_dir, summaries, uuid, created, buffer);
  if (!active) return Outcome<ActiveWorkshop>::failure(active.error());
  // A new workshop changed the folder, so the first listing is stale.
  if (created) summaries = list_workshop_summaries(data_dir, buffer);
  return Outcome<ActiveWorkshop>::success({std::move(active).value(), std::move(summaries)});
}

Outcome<Json> load_active_workshop(const fs::path& data_dir, const UuidSource& uuid) {
  bool created = false;
  std::string buffer;
  return active_from_listing(data_dir, list_workshop_summaries(data_dir, buffer), uuid, created, buffer);
}

Outcome<Json> load_active_workshop(const fs::path& data_dir) { return load_active_workshop(data_dir, random_uuid_v4); }

}  // namespace velk
