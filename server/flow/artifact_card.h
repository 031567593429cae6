#pragma once
// Storing the HTML of one edited card. A card belongs to a step, so storing it
// reopens that step and sends every later step and the report back for review.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/base/json_text.h"
#include "server/flow/flow_refusal.h"
#include "server/flow/step_rules.h"

namespace velk {

// The owner step of card slots 0 to 6; every slot above 6 belongs to step 06.
inline constexpr std::array<std::uint8_t, 7> ARTIFACT_OWNER_STEPS = {STEP_01, STEP_02, STEP_02, STEP_03,
                                                                     STEP_03, STEP_04, STEP_05};
inline constexpr std::size_t LAST_ARTIFACT_OWNER_STEP = STEP_06;
// The owner step answered for an index past the card slots, which stores nothing.
inline constexpr std::int64_t NO_OWNER_STEP = -1;

// The owner step of a card slot below the ten card slots.
std::size_t artifact_owner_step(std::size_t card_idx);

// Writes `html` into the draft and the saved slot `card_idx`, unconfirms the
// owner step and invalidates the steps after it; answers the owner step. An
// index past the card slots changes nothing and answers NO_OWNER_STEP. Refuses
// (500) a document without the slot or without the owner step object.
FlowOutcome<std::int64_t> store_artifact_card(Json& doc, std::uint64_t card_idx, std::string html);

}  // namespace velk
