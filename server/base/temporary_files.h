#pragma once
// The temporary files of one request (the HTML and PDF of an export, the WAV
// of a spoken reply): named "velk-<kind>-<32 hex digits><extension>" in a
// folder the caller chooses, and removed when the request ends, whichever way
// it ends.
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "server/base/outcome.h"

namespace velk {

class TemporaryFiles {
 public:
  // One fresh name per extension, all sharing one random stem; nothing is
  // created. Fails only when no random id can be drawn.
  static Outcome<TemporaryFiles> fresh(const std::filesystem::path& folder, std::string_view kind,
                                       std::initializer_list<std::string_view> extensions);

  TemporaryFiles(TemporaryFiles&& other) noexcept;
  TemporaryFiles& operator=(TemporaryFiles&&) = delete;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles();

  // The path of the `index`th extension given to fresh().
  const std::filesystem::path& path(std::size_t index) const { return paths_.at(index); }
  // Removes that file now, quietly; a missing file is no failure.
  void remove(std::size_t index) const;

 private:
  explicit TemporaryFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  std::vector<std::filesystem::path> paths_;
};

}  // namespace velk
