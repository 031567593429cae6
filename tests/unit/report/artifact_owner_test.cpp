#include <gtest/gtest.h>

#include "server/flow/artifact_card.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

// The owner table is written out by hand; it must stay the inverse of the
// slots each step lists, or a saved card would reopen the wrong step.
TEST(ArtifactOwnerSteps, InvertsTheCardSlotsOfEachStep) {
  std::size_t slots_seen = 0;
  for (std::size_t step = 0; step < STEP_COUNT; ++step) {
    for (std::size_t slot : STEP_ARTIFACT_SLOTS[step]) {
      EXPECT_EQ(artifact_owner_step(slot), step) << "slot " << slot;
      ++slots_seen;
    }
  }
  EXPECT_EQ(slots_seen, ARTIFACT_SLOT_COUNT);
}

}  // namespace
}  // namespace velk
