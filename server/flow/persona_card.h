#pragma once
// Card 3-1, the A1 landscape persona card of step 03: a role, a field, a region
// and six sticky-note boards. It follows the frame of card_generator.h and
// never writes the document.
#include <string_view>

#include "server/base/json_text.h"
#include "server/flow/card_generator.h"

namespace velk {

// A PersonaCard is kept as JSON: a card the model wrote is stored exactly as
// it came, with whatever keys and board lengths it has.
using PersonaCard = Json;

Json persona_card_schema();

// Reads the evidence of steps 01 to 03 from `doc`; missing parts give the
// card's default wording.
GeneratorResult<PersonaCard> generate_persona_card(const Json& doc, std::string_view focus, const FlowEngine& engine);

}  // namespace velk
