#include "server/engines/pdf_export.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "server/base/file_lookup.h"
#include "server/base/file_read.h"
#include "server/base/file_write.h"
#include "server/base/percent.h"
#include "server/base/percent_encode.h"
#include "server/base/process.h"
#include "server/base/temporary_files.h"
#include "server/base/text.h"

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
constexpr const char* kTempKind = "pdf";
constexpr std::size_t kTempHtml = 0;
constexpr std::size_t kTempPdf = 1;
constexpr std::string_view kPdfMagic = "%PDF-";

constexpr const char* kDefaultFormat = "a4-landscape";
constexpr std::array<std::string_view, 3> kFormats = {"a1-landscape", "a4-landscape", "a4-portrait"};

constexpr const char* kDefaultFileName = "velk-export.pdf";
constexpr std::string_view kPdfExtension = ".pdf";
constexpr std::string_view kUnsafeNameCharacters = "/\\:*?\"<>|";

// Besides the nine characters no file system likes, the control characters:
// a NUL would cut the name where the system reads it (before ".pdf", so a
// name could land on another file of the output folder), and the others make
// names no one can type or read.
bool is_unsafe_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || kUnsafeNameCharacters.find(c) != std::string_view::npos;
}
constexpr const char* kDispositionStart = "attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''";

// TMPDIR as it stands, even when it names no folder: the write then fails
// with the reason, instead of the files going somewhere else.
fs::path temp_folder() {
  const char* configured = std::getenv("TMPDIR");
  return configured != nullptr && *configured != '\0' ? fs::path(configured) : fs::path("/tmp");
}

}  // namespace

std::optional<fs::path> find_pdf_tool(const fs::path& root) {
  std::vector<fs::path> candidates;
  if (auto configured = path_from_environment(kToolVariable)) candidates.push_back(std::move(*configured));
  candidates.push_back(root / kRuntimeFolder / kToolName);
  if (root.has_parent_path()) candidates.push_back(root.parent_path() / kRuntimeFolder / kToolName);
  for (auto& candidate : candidates) {
    if (is_regular_file_at(candidate)) return std::move(candidate);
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
    if (is_unsafe_name_byte(c)) c = '_';
  }
  if (name.empty()) return kDefaultFileName;
  // Lower-casing touches ASCII only, which is all ".pdf" can match.
  if (std::string_view(ascii_lower(name)).ends_with(kPdfExtension)) return name;
  return name + std::string(kPdfExtension);
}

std::string pdf_content_disposition(std::string_view file_name) {
  return kDispositionStart + percent_encode(file_name, [](unsigned char byte) {
           return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
         });
}

Outcome<std::string> render_pdf_blocking(const std::string& html, const std::string& format,
                                         const std::string& base_url, const fs::path& root) {
  using Result = Outcome<std::string>;
  auto fresh = TemporaryFiles::fresh(temp_folder(), kTempKind, {".html", ".pdf"});
  if (!fresh) return Result::failure(fresh.error());
  const TemporaryFiles files = std::move(fresh).value();
  const fs::path& html_file = files.path(kTempHtml);
  const fs::path& pdf_file = files.path(kTempPdf);

  const auto tool = find_pdf_tool(root);
  if (!tool) return Result::failure(kToolMissing);

  if (const auto error = write_whole_file(html_file, html)) return Result::failure(kHtmlWriteFailed + *error);

  ProcessSpec spec;
  spec.program = *tool;
  spec.args = {"--in",       html_file.string(), "--out",    pdf_file.string(),
               "--base-url", base_url,           "--format", pdf_tool_format(format)};
  // The tool bounds its own run, so no time limit is set here.
  auto run = run_to_completion(spec);
  files.remove(kTempHtml);
  if (!run) return Result::failure(kToolStartFailed + run.error());
  if (run.value().exit_code != 0) {
    return Result::failure(kToolFailed + trim(utf8_lossy(run.value().standard_error)));
  }

  auto pdf = read_whole_file_or_error(pdf_file);
  if (!pdf) return Result::failure(kPdfReadFailed + pdf.error());
  if (!starts_with(pdf.value(), kPdfMagic)) return Result::failure(kNotAPdf);
  return pdf;
}

}  // namespace velk
