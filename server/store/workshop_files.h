#pragma once
// Workshop files: one JSON document per workshop in the data folder, saved
// atomically, plus the per-workshop export files in the output folder. All
// operations block on file I/O on the calling thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/store/workshop_document.h"

namespace velk {

// `<data dir>/<safe id>.json`, or "无效的工作坊编号" when nothing of the id is safe.
Outcome<std::filesystem::path> resolve_workshop_path(const std::filesystem::path& data_dir, std::string_view id);

// The parsed document (any JSON value), or nothing for every kind of failure.
std::optional<Json> load_workshop(const std::filesystem::path& data_dir, std::string_view id);
// The same, reading through `buffer` and leaving the file's text in it, for a
// handler that goes on to save or answer the document: writing those texts
// into memory already in use costs less than faulting in fresh pages for
// another photo-sized text.
std::optional<Json> load_workshop(const std::filesystem::path& data_dir, std::string_view id, std::string& buffer);

// Removes the workshop's file, under the workshop's lock; nothing happens when
// there is none or the id has nothing safe in it.
void delete_workshop(const std::filesystem::path& data_dir, std::string_view id);

// Stamps `updatedAt` on the caller's document, writes it through
// `<id>.json.tmp` and a rename, and returns a copy as written — or the error
// text ("缺少工作坊编号", "无效的工作坊编号" or the system's I/O error text; the
// temporary file is then gone). It holds the workshop's PathLock while it
// writes; a caller may hold it already, from its load on.
Outcome<Json> save_workshop(const std::filesystem::path& data_dir, Json& doc);
// The same save for callers that answer with their own (stamped) document and
// need no copy of it: returns the file text written, which is byte for byte
// the snapshot export_workshop_outputs writes of that document. The text is
// written into `buffer`'s memory, whatever it held.
Outcome<std::string> save_workshop_text(const std::filesystem::path& data_dir, Json& doc, std::string buffer = {});

// Writes workshop-snapshot.json and project-report.md under
// `<output dir>/<safe id or "default">`, each replaced whole; never fails (a
// file that cannot be written keeps its last complete version). Returns that
// folder.
std::filesystem::path export_workshop_outputs(const std::filesystem::path& output_dir, const Json& doc);
// The same with the document's file text at hand (from save_workshop_text).
std::filesystem::path export_workshop_outputs(const std::filesystem::path& output_dir, const Json& doc,
                                              std::string_view file_text);

// Writes `bytes` as `<output dir>/<safe id>/<file name>`, beside the exports.
// The copy is replaced whole, a link of that name included (never written
// through). It is a convenience next to a download: a failure stays silent,
// and an id with nothing safe in it keeps no copy at all.
void keep_export_copy(const std::filesystem::path& output_dir, std::string_view id, const std::string& file_name,
                      std::string_view bytes);

// Every loadable `*.json` of the data folder as a WorkshopSummary object
// (confirmedCount, id, members, reportConfirmed, teamName, title, updatedAt),
// newest `updatedAt` first, ties in folder-listing order. A JSON array; empty
// when the folder cannot be listed.
Json list_workshop_summaries(const std::filesystem::path& data_dir);
// The same, reading every file through `buffer` (see load_workshop).
Json list_workshop_summaries(const std::filesystem::path& data_dir, std::string& buffer);

// The newest workshop when it loads; otherwise a new one titled
// "设计思维工作坊 · 第 1 轮", saved. Fails when no id can be drawn for the new
// workshop, and with the save's text when it cannot be saved.
Outcome<Json> load_active_workshop(const std::filesystem::path& data_dir, const UuidSource& uuid);
Outcome<Json> load_active_workshop(const std::filesystem::path& data_dir);

// load_active_workshop followed by list_workshop_summaries, listing the folder
// only once unless a new workshop had to be made.
struct ActiveWorkshop {
  Json active;
  Json workshops;
};
// Files are read through `buffer`, which may end up holding the active
// workshop's file text.
Outcome<ActiveWorkshop> load_active_workshop_and_list(const std::filesystem::path& data_dir, const UuidSource& uuid,
                                                      std::string& buffer);

}  // namespace velk
