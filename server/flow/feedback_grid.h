#pragma once
// Card 6-2, the four-quadrant feedback grid of step 06, from the field
// feedback and this round's improvement. Follows the frame of
// card_generator.h and never writes the document.
#include "server/base/json_text.h"
#include "server/flow/card_generator.h"

namespace velk {

Json feedback_grid_schema();

// The grid object; one the model wrote is kept exactly as it wrote it.
GeneratorResult<Json> generate_feedback_grid(const Json& doc, const FlowEngine& engine);

}  // namespace velk
