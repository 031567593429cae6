/*
 * Turns the name a web answer suggests into a path in the download folder that no existing entry
 * occupies, and words the message for a failed save. unique_download_path cleans the name first,
 * then tests it and its numbered variants against the disk until one is free. Nothing is kept
 * between calls, and the file itself is not created here.
 */
#include "app/core/download_name.h"

#include <algorithm>
#include <system_error>

#include "server/base/text.h"

namespace velk::app {
namespace {

constexpr std::string_view kFallbackName = "Velk-导出.pdf";
constexpr std::string_view kPdfMimeType = "application/pdf";
constexpr std::string_view kPdfExtension = ".pdf";

// symlink_status looks at the link itself, so a dangling link still counts as taken. On an error
// such as an unreadable folder the status is unknown and the answer is false, which also ends the
// counting loop in unique_download_path.
bool name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::string clean_download_name(std::string_view suggested, std::optional<std::string_view> mime_type) {
  std::string name = trim(suggested);
  // "reports/" names the folder "reports", as a path's last component does.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // For "/" alone the loop above keeps the slash, and the cut below then leaves an empty name that
  // gets the fallback.
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::replace(name.begin(), name.end(), ':', '-');
  name = trim(name);
  if (name.empty() || name == "Unknown" || name == "download") return std::string(kFallbackName);
  if (mime_type && ascii_lower(*mime_type) == kPdfMimeType) {
    std::string lower = ascii_lower(name);
    if (lower.size() < kPdfExtension.size() ||
        lower.compare(lower.size() - kPdfExtension.size(), kPdfExtension.size(), kPdfExtension) != 0) {
      name += kPdfExtension;
    }
  }
  // "." and ".." would name a folder, not a new file.
  if (name == "." || name == "..") return std::string(kFallbackName);
  return name;
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                           std::optional<std::string_view> mime_type) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string name = clean_download_name(suggested, mime_type);
  std::filesystem::path candidate = folder / name;
  if (!name_taken(candidate)) return candidate;

  // The extension is what follows the last dot; a leading dot (".profile")
  // starts a name, not an extension.
  std::size_t dot = name.rfind('.');
  // "report.pdf" becomes "report (1).pdf" and "a.tar.gz" becomes "a.tar (1).gz"; "notes." has
  // nothing after its dot, so it becomes "notes. (1)".
  bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 < name.size();
  std::string stem = has_extension ? name.substr(0, dot) : name;
  std::string extension = has_extension ? name.substr(dot) : std::string();
  for (unsigned long counter = 1;; ++counter) {
    candidate = folder / (stem + " (" + std::to_string(counter) + ")" + extension);
    if (!name_taken(candidate)) return candidate;
  }
}

std::string download_failure_text(DownloadFailure failure, const std::filesystem::path& folder) {
  switch (failure) {
    case DownloadFailure::folder_unusable:
      return "下载目录 " + folder.string() + " 不存在、不是文件夹或不可写入，文件未能保存。";
    case DownloadFailure::file_unwritable:
      return "无法在下载目录 " + folder.string() + " 中写入文件，请检查该目录的权限和剩余空间。";
    case DownloadFailure::connection_lost: return "下载时与本地工作坊服务的连接中断，文件未能保存，请重试。";
    case DownloadFailure::cancelled: break;
  }
  return "下载被中止，文件未能保存，请重试。";
}

}  // namespace velk::app
