/*
 * Composes file names around one random stem and deletes those files when the owning object dies.
 * fresh() only builds paths, so the destructor also meets names that were never created, and it
 * ignores those errors.
 */
#include "server/base/temporary_files.h"

#include <string>
#include <system_error>

#include "server/base/uuid.h"

namespace velk {
namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Outcome<TemporaryFiles> TemporaryFiles::fresh(const std::filesystem::path& folder, std::string_view kind,
                                              std::initializer_list<std::string_view> extensions) {
  auto uuid = random_uuid_v4();
  if (!uuid) return Outcome<TemporaryFiles>::failure(uuid.error());
  std::string stem = "velk-" + std::string(kind) + "-";
  for (const char c : uuid.value()) {
    if (c != '-') stem += c;
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(extensions.size());
  for (const std::string_view extension : extensions) paths.push_back(folder / (stem + std::string(extension)));
  return Outcome<TemporaryFiles>::success(TemporaryFiles(std::move(paths)));
}

TemporaryFiles::TemporaryFiles(TemporaryFiles&& other) noexcept : paths_(std::move(other.paths_)) {
  // The source must end up with no paths, or its destructor would delete the files the new object
  // now owns.
  other.paths_.clear();
}

TemporaryFiles::~TemporaryFiles() {
  for (const auto& path : paths_) remove_quietly(path);
}

// The path stays in the list, so the destructor tries it again later without harm. An index past
// the end throws std::out_of_range.
void TemporaryFiles::remove(std::size_t index) const { remove_quietly(paths_.at(index)); }

}  // namespace velk
