#pragma once
// The step-specific stages of a student message turn and where the skeleton
// (step_message.cpp) runs them:
//
//   lock, empty check
//   step 04: ideas_board_stage ends the turn
//   prefill, was_confirmed
//   the step's pre-stage, only while the step is not confirmed  (01, 02, 03, 06)
//   step 02: interview_guide_stage
//   field filling, then the step's completion                    (01, 02, 06)
//
// Each stage is a function of its own file; the functions below are the names
// and signatures those files define.
#include <array>

#include "server/base/outcome.h"
#include "server/flow/message_turn.h"
#include "server/flow/step_rules.h"

namespace velk {

// A stage that may end or fail the turn, or let it go on.
using TurnStage = StageOutcome (*)(MessageTurn& turn);

// Step 01 (message_step_01.cpp): topic edits and the group's own topic; the
// topic candidates once the three fields are filled.
StageOutcome topic_edits_stage(MessageTurn& turn);
Outcome<std::string> topic_candidates_completion(MessageTurn& turn);

// Step 02 (message_step_02.cpp): the students' own question; guide edits,
// revision and the discovery card; the interview guide (this completion also
// chooses the missing-field reply, so it runs whether or not fields are
// missing). The guide stage lets the turn go on only while step 02 holds no
// guide draft and is not ready.
StageOutcome student_question_stage(MessageTurn& turn);
StageOutcome interview_guide_stage(MessageTurn& turn);
Outcome<std::string> interview_guide_completion(MessageTurn& turn);

// Step 03 (message_step_03.cpp): the HMW 原稿 and its three rewrites.
StageOutcome hmw_original_stage(MessageTurn& turn);

// Step 04 (message_step_04.cpp): the ideas board; it always ends or fails the
// turn, and runs before the prefill.
StageOutcome ideas_board_stage(MessageTurn& turn);

// Step 06 (message_step_06.cpp): feedback keywords (never ends the turn); the
// feedback grid after the flags of a complete step are updated.
StageOutcome feedback_keywords_stage(MessageTurn& turn);
Outcome<std::string> feedback_grid_completion(MessageTurn& turn);

// The pre-stage of each step; steps 04 and 05 have none.
inline constexpr std::array<TurnStage, STEP_COUNT> PRE_STAGES = {
    topic_edits_stage, student_question_stage, hmw_original_stage, nullptr, nullptr, feedback_keywords_stage};

}  // namespace velk
