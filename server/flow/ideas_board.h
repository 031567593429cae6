#pragma once
// The ideas board of step 04 (`/steps/3/ideas`), shared by its messages and
// its actions.
#include "server/base/json_text.h"

namespace velk {

// The board's phases (`ideas.phase`), in the order a team goes through them;
// a board without a phase is at the start.
constexpr const char* kIdeasPhaseStart = "start";
constexpr const char* kIdeasPhaseSketch = "sketch";
constexpr const char* kIdeasPhaseScamper = "scamper";
constexpr const char* kIdeasPhaseUsage = "usage";
constexpr const char* kIdeasPhaseTest = "test";
constexpr const char* kIdeasPhaseReady = "ready";

// `ideas` of the step for writing: made an object when missing or null. A
// board of another type is left alone (nullptr), as every write of the flow
// into a mistyped container is.
Json* ideas_for_writing(Json& step);

}  // namespace velk
