#pragma once
// The four routes of the project report: record a supplementary fact,
// generate the report, download it as Markdown, and edit or confirm it.
#include "server/base/route_input.h"

namespace velk {

// POST /api/workshops/:id/report/fact
Reply set_report_fact_handler(const AppState& state, const RouteInput& input);
// POST /api/workshops/:id/report/generate
Reply generate_report_handler(const AppState& state, const RouteInput& input);
// GET /api/workshops/:id/report/markdown
Reply download_report_markdown_handler(const AppState& state, const RouteInput& input);
// PUT /api/workshops/:id/report
Reply update_report_handler(const AppState& state, const RouteInput& input);

}  // namespace velk
