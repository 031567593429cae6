#include "server/routes/pdf_export_routes.h"

#include <cstdio>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/engines/pdf_export.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHtmlMissing = "缺少要导出的 HTML 内容";
constexpr const char* kRenderTaskFailed = "PDF 渲染任务失败：";
constexpr const char* kDefaultFormat = "a4-landscape";

// The copy is a convenience beside the download: failures stay silent.
void keep_copy(const fs::path& output_dir, const std::string& workshop_id, const std::string& file_name,
               const std::string& pdf) {
  const std::string safe = safe_id(workshop_id);
  if (safe.empty()) return;
  const fs::path folder = output_dir / safe;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::FILE* file = std::fopen((folder / file_name).c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(pdf.data(), 1, pdf.size(), file);
  std::fclose(file);
}

}  // namespace

Reply export_pdf_handler(const AppState& state, const RouteInput& input) {
  const std::string html = text_at(input.body, "/html");
  if (is_blank(html)) return json_error_response_static(400, kHtmlMissing);
  const std::string format = string_at(input.body, "/format").value_or(kDefaultFormat);
  const auto requested = string_at(input.body, "/filename");
  const std::string file_name =
      requested ? pdf_file_name(std::string_view(*requested)) : pdf_file_name(std::nullopt);
  const auto workshop_id = string_at(input.body, "/workshopId");
  const std::string base_url = "http://127.0.0.1:" + std::to_string(state.port) + "/";

  // Handlers already run on the blocking pool; what is left of the task
  // failing is an exception out of the renderer.
  Outcome<std::string> pdf = Outcome<std::string>::failure({});
  try {
    pdf = render_pdf_blocking(html, format, base_url, state.root_dir);
  } catch (const std::exception& error) {
    return json_error_response(500, kRenderTaskFailed + std::string(error.what()));
  }
  if (!pdf) return json_error_response(500, pdf.error());

  if (workshop_id) keep_copy(state.output_dir, *workshop_id, file_name, pdf.value());

  Reply reply;
  reply.headers = {{"Content-Type", "application/pdf"},
                   {"Cache-Control", "no-store"},
                   {"Content-Disposition", pdf_content_disposition(file_name)}};
  reply.body = std::move(pdf).value();
  return reply;
}

}  // namespace velk
