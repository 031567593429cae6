#include "tools/pdf/export_format.h"

#include <array>

namespace velk::pdf {
namespace {

struct FormatRow {
  ExportFormat::Case value;
  std::string_view raw;
  PixelSize viewport;
  PointSize page;
};

// "a1-landscape" prints on an A3-sized page while laying out in a larger
// viewport, so its cards come out denser than the A4 ones.
constexpr std::array<FormatRow, 3> kFormats{{
    {ExportFormat::a4Landscape, "a4-landscape", {1122, 794}, {841.89, 595.28}},
    {ExportFormat::a4Portrait, "a4-portrait", {794, 1122}, {595.28, 841.89}},
    {ExportFormat::a1Landscape, "a1-landscape", {1684, 1190}, {1190.55, 841.89}},
}};

const FormatRow& row_of(ExportFormat::Case value) {
  for (const auto& row : kFormats) {
    if (row.value == value) return row;
  }
  return kFormats[0];
}

}  // namespace

std::optional<ExportFormat> ExportFormat::fromRawValue(std::string_view raw) {
  for (const auto& row : kFormats) {
    if (row.raw == raw) return ExportFormat(row.value);
  }
  return std::nullopt;
}

std::string_view ExportFormat::rawValue() const { return row_of(value_).raw; }
PixelSize ExportFormat::viewportSize() const { return row_of(value_).viewport; }
PointSize ExportFormat::targetPageSize() const { return row_of(value_).page; }

}  // namespace velk::pdf
