#include "server/routes/pdf_export_routes.h"

#include <exception>
#include <string>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/engines/http_client.h"
#include "server/engines/pdf_export.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* kHtmlMissing = "缺少要导出的 HTML 内容";
constexpr const char* kRenderTaskFailed = "PDF 渲染任务失败：";

}  // namespace

Reply export_pdf_handler(const AppState& state, const RouteInput& input) {
  const std::string html = text_at(input.body, "/html");
  if (is_blank(html)) return json_error_response_static(400, kHtmlMissing);
  // An absent or unknown format is the tool's default.
  const std::string format = text_at(input.body, "/format");
  const std::string file_name = pdf_file_name(string_at(input.body, "/filename"));
  const auto workshop_id = string_at(input.body, "/workshopId");
  const std::string base_url = loopback_url(state.port, "/");

  // Handlers already run on the blocking pool; what is left of the task
  // failing is an exception out of the renderer.
  Outcome<std::string> pdf = Outcome<std::string>::failure({});
  try {
    pdf = render_pdf_blocking(html, format, base_url, state.root_dir);
  } catch (const std::exception& error) {
    return json_error_response(500, kRenderTaskFailed + std::string(error.what()));
  }
  if (!pdf) return json_error_response(500, pdf.error());

  if (workshop_id) keep_export_copy(state.output_dir, *workshop_id, file_name, pdf.value());

  Reply reply;
  reply.headers = {{"Content-Type", "application/pdf"},
                   {"Cache-Control", "no-store"},
                   {"Content-Disposition", pdf_content_disposition(file_name)}};
  reply.body = std::move(pdf).value();
  return reply;
}

}  // namespace velk
