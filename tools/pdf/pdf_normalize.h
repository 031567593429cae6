#pragma once
#include <optional>
#include <string>

#include "tools/pdf/export_format.h"

namespace velk::pdf {

// Redraws the first page of `pdf` (the web engine's whole-page rendering) onto
// pages of the format's size. Nothing when the input is no usable PDF.
std::optional<std::string> normalizePDFData(const std::string& pdf, ExportFormat format);

// Pages that content of `content_height` points fills when sliced into pages
// `page_height` points tall; a sliver of under half a point stays on the
// page before it.
int portrait_page_count(double content_height, double page_height);

}  // namespace velk::pdf
