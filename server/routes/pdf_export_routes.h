#pragma once
// POST /api/export/pdf: a card or the report, posted as HTML, back as a PDF
// download, with a copy in the workshop's output folder.
#include "server/base/reply.h"
#include "server/base/route_input.h"

namespace velk {

Reply export_pdf_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
