/*
 * Table lookup with a fallback: slot 3 gives step 2, slot 7 gives LAST_ARTIFACT_OWNER_STEP.
 */
#include "server/flow/artifact_owner.h"

namespace velk {

std::size_t artifact_owner_step(std::size_t card_idx) {
  return card_idx < ARTIFACT_OWNER_STEPS.size() ? ARTIFACT_OWNER_STEPS[card_idx] : LAST_ARTIFACT_OWNER_STEP;
}

}  // namespace velk
