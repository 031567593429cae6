/*
 * Fits the engine's single tall page to the export format, either sliced over several portrait
 * pages or scaled whole and centred on one page.
 */
#include "tools/pdf/pdf_normalize.h"

#include <algorithm>
#include <cmath>

#include "tools/pdf/platform/web_pdf_platform.h"

namespace velk::pdf {
namespace {

constexpr double kSliceTolerance = 0.5;

}  // namespace

int portrait_page_count(double content_height, double page_height) {
  const double pages = std::ceil((content_height - kSliceTolerance) / page_height);
  return std::max(1, static_cast<int>(pages));
}

std::optional<std::string> normalizePDFData(const std::string& pdf, ExportFormat format) {
  const auto source = open_source_pdf(pdf);
  if (!source) return std::nullopt;
  const auto box = source->first_page_size();
  // Written as !(x > 0) so that NaN is rejected along with zero and negative sizes, which would
  // spoil the divisions below.
  if (!box || !(box->width > 0) || !(box->height > 0)) return std::nullopt;

  const PointSize page = format.targetPageSize();
  const double width_scale = page.width / box->width;
  auto canvas = make_pdf_canvas(page);
  if (!canvas) return std::nullopt;

  if (format.isPaginatedPortrait()) {
    const double content_height = box->height * width_scale;
    const int count = portrait_page_count(content_height, page.height);
    for (int i = 0; i < count; ++i) {
      canvas->begin_page();
      canvas->fill_page_white();
      // Each page draws the whole source, moved one page height further. A 1000 x 3000 source on
      // 500 x 700 pages scales by 0.5 to 1500, giving three pages at offsets 0, -700 and -1400.
      canvas->draw_source_page(*source, 0, -page.height * i, width_scale);
      canvas->end_page();
    }
  } else {
    const double fit = std::min(page.height / box->height, width_scale);
    canvas->begin_page();
    canvas->fill_page_white();
    canvas->draw_source_page(*source, (page.width - box->width * fit) / 2, (page.height - box->height * fit) / 2, fit);
    canvas->end_page();
  }
  return canvas->finish();
}

}  // namespace velk::pdf
