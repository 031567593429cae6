#pragma once
// The writes into a workshop's `report`: a supplementary fact, a generated
// report, and the team's own edit or confirmation. Each refuses a document
// whose first six steps are not all confirmed, and a hand-edited `report` or
// `report.facts` that is not an object (the file is then left as it is).
#include <optional>
#include <string>
#include <string_view>

#include "server/base/json_text.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_refusal.h"

namespace velk {

// Stores `value` under the trimmed, non-empty `id` in `report.facts`.
FlowResult record_report_fact(Json& doc, std::string_view id, std::string value);

// Writes a freshly generated report, unconfirmed; answers whether the
// language model wrote it. A failed generation refuses with 403.
FlowOutcome<bool> write_generated_report(Json& doc, bool use_local_model, const FlowEngine& engine);

// Replaces the Markdown and the confirmation that are given.
FlowResult edit_report(Json& doc, const std::optional<std::string>& markdown, std::optional<bool> confirmed);

}  // namespace velk
