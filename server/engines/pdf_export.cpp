#include "server/engines/pdf_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "server/base/io_error.h"
#include "server/base/percent.h"
#include "server/base/process.h"
#include "server/base/text.h"
#include "server/base/uuid.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToolMissing = "未找到原生 PDF 渲染工具 velk-pdf。";
constexpr const char* kHtmlWriteFailed = "写入临时 HTML 失败：";
constexpr const char* kToolStartFailed = "执行 PDF 渲染失败：";
constexpr const char* kToolFailed = "PDF 渲染失败：";
constexpr const char* kPdfReadFailed = "读取生成的 PDF 失败：";
constexpr const char* kNotAPdf = "生成的 PDF 文件头校验失败。";

constexpr const char* kToolVariable = "VELK_PDF_BIN";
constexpr const char* kToolName = "velk-pdf";
constexpr const char* kRuntimeFolder = "runtime";
constexpr const char* kTempPrefix = "velk-pdf-";
constexpr std::string_view kPdfMagic = "%PDF-";

constexpr const char* kDefaultFormat = "a4-landscape";
constexpr std::array<std::string_view, 3> kFormats = {"a1-landscape", "a4-landscape", "a4-portrait"};

constexpr const char* kDefaultFileName = "velk-export.pdf";
constexpr std::string_view kPdfExtension = ".pdf";
constexpr std::string_view kUnsafeNameCharacters = "/\\:*?\"<>|";
constexpr const char* kDispositionStart = "attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''";

bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// TMPDIR as it stands, even when it names no folder: the write then fails
// with the reason, instead of the files going somewhere else.
fs::path temp_folder() {
  const char* configured = std::getenv("TMPDIR");
  return configured != nullptr && *configured != '\0' ? fs::path(configured) : fs::path("/tmp");
}

// The system's error text for a failed write, empty on success.
std::string write_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_text(errno);
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : io_error_text(error);
}

Outcome<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Outcome<std::string>::failure(io_error_text(errno));
  std::string bytes;
  struct stat info {};
  int error = ::fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0);
  if (error == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return Outcome<std::string>::failure(io_error_text(error));
  return Outcome<std::string>::success(std::move(bytes));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both temporary files go when the render ends, whichever way it ends.
class TemporaryPair {
 public:
  TemporaryPair(fs::path html, fs::path pdf) : html_(std::move(html)), pdf_(std::move(pdf)) {}
  ~TemporaryPair() {
    remove_quietly(html_);
    remove_quietly(pdf_);
  }
  TemporaryPair(const TemporaryPair&) = delete;
  TemporaryPair& operator=(const TemporaryPair&) = delete;
  const fs::path& html() const { return html_; }
  const fs::path& pdf() const { return pdf_; }

 private:
  fs::path html_;
  fs::path pdf_;
};

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::optional<fs::path> find_pdf_tool(const fs::path& root) {
  std::vector<fs::path> candidates;
  if (const char* configured = std::getenv(kToolVariable)) {
    const std::string value = configured;
    if (is_valid_utf8(value) && !is_blank(value)) candidates.emplace_back(value);
  }
  candidates.push_back(root / kRuntimeFolder / kToolName);
  if (root.has_parent_path()) candidates.push_back(root.parent_path() / kRuntimeFolder / kToolName);
  for (auto& candidate : candidates) {
    if (regular_file_at(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::string pdf_tool_format(std::string_view format) {
  for (std::string_view known : kFormats) {
    if (format == known) return std::string(known);
  }
  return kDefaultFormat;
}

std::string pdf_file_name(std::optional<std::string_view> requested) {
  std::string name = trim(requested.value_or(kDefaultFileName));
  for (char& c : name) {
    if (kUnsafeNameCharacters.find(c) != std::string_view::npos) c = '_';
  }
  if (name.empty()) return kDefaultFileName;
  // Lower-casing touches ASCII only, which is all ".pdf" can match.
  if (ends_with(lower_ascii(name), kPdfExtension)) return name;
  return name + std::string(kPdfExtension);
}

std::string pdf_content_disposition(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value = kDispositionStart;
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (plain) {
      value += c;
    } else {
      value += '%';
      value += kHex[byte >> 4];
      value += kHex[byte & 0x0F];
    }
  }
  return value;
}

Outcome<std::string> render_pdf_blocking(const std::string& html, const std::string& format,
                                         const std::string& base_url, const fs::path& root) {
  using Result = Outcome<std::string>;
  auto uuid = random_uuid_v4();
  if (!uuid) return Result::failure(uuid.error());
  std::string hex;
  for (const char c : uuid.value()) {
    if (c != '-') hex += c;
  }
  const fs::path folder = temp_folder();
  const TemporaryPair files(folder / (kTempPrefix + hex + ".html"), folder / (kTempPrefix + hex + ".pdf"));

  const auto tool = find_pdf_tool(root);
  if (!tool) return Result::failure(kToolMissing);

  if (const std::string error = write_file(files.html(), html); !error.empty()) {
    return Result::failure(kHtmlWriteFailed + error);
  }

  ProcessSpec spec;
  spec.program = *tool;
  spec.args = {"--in", files.html().string(), "--out", files.pdf().string(),
               "--base-url", base_url, "--format", pdf_tool_format(format)};
  // The tool bounds its own run, so no time limit is set here.
  auto run = run_to_completion(spec);
  remove_quietly(files.html());
  if (!run) return Result::failure(kToolStartFailed + run.error());
  if (run.value().exit_code != 0) {
    return Result::failure(kToolFailed + trim(utf8_lossy(run.value().standard_error)));
  }

  auto pdf = read_file(files.pdf());
  if (!pdf) return Result::failure(kPdfReadFailed + pdf.error());
  if (!starts_with(pdf.value(), kPdfMagic)) return Result::failure(kNotAPdf);
  return pdf;
}

}  // namespace velk
