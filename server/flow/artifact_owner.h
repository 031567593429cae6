#pragma once
// Which step a card slot belongs to. A card belongs to a step, so storing it
// reopens that step and sends every later step and the report back for review.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velk {

// The owner step of card slots 0 to 6; every slot above 6 belongs to step 5.
inline constexpr std::array<std::uint8_t, 7> ARTIFACT_OWNER_STEPS = {0, 1, 1, 2, 2, 3, 4};
inline constexpr std::size_t LAST_ARTIFACT_OWNER_STEP = 5;

// The owner step of a card slot below the ten card slots.
std::size_t artifact_owner_step(std::size_t card_idx);

}  // namespace velk
