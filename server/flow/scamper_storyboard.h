#pragma once
// Step 04's SCAMPER follow-up question and step 05's nine-panel storyboard
// (card 5-1). Both follow the frame of card_generator.h and never write the
// document; the actions of actions_steps_04_06.cpp store what they answer.
#include <cstddef>
#include <string>
#include <string_view>

#include "server/base/json_text.h"
#include "server/flow/card_generator.h"

namespace velk {

inline constexpr const char* DEFAULT_SCAMPER_METHOD = "S · 替换";
inline constexpr std::size_t STORYBOARD_PANEL_COUNT = 9;

// The hint question of a ScamperMethod label (matched byte for byte); any
// other text gets the general hint.
std::string_view scamper_hint(std::string_view method);

// No request is made for an empty seed: there is nothing to ask about yet.
GeneratorResult<std::string> generate_scamper_question(std::string_view seed, std::string_view method,
                                                       std::string_view hmw, const FlowEngine& engine);

// The nine local panels, each {"desc", "title"}.
Json local_storyboard_panels();
Json storyboard_schema();

// A JSON array of nine panels; panels the model wrote are kept as it wrote them.
GeneratorResult<Json> generate_storyboard_panels(const Json& doc, const FlowEngine& engine);

// The panels a group edited, reduced to at most `max_count` panels of exactly
// the two trimmed texts `title` and `desc`; never padded.
Json normalize_storyboard_panels(const Json& panels, std::size_t max_count);

}  // namespace velk
