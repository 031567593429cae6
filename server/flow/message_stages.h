#pragma once
// The step-specific stages of a student message turn and where the skeleton
// (step_message.cpp) runs them:
//
//   lock, empty check
//   step 04: ideas_board ends the turn                       (index 3)
//   prefill, was_confirmed
//   pre_stage[n], only while step n is not confirmed        (0, 1, 2, 5)
//   step 02: interview_guide                                 (index 1)
//   field filling, then completion[n]                        (0, 1, 5)
//
// Each stage is a function of its own file; plugging one in is replacing its
// `nullptr` in message_stages.cpp by the function's name. The functions below
// are the names and signatures those files define. Until a stage is plugged in
// the skeleton skips it (ideas_board: step 04 answers "步骤不存在"; a missing
// completion answers the missing-field reply, or the extraction reply when
// nothing is missing).
#include <array>

#include "server/base/outcome.h"
#include "server/flow/message_turn.h"
#include "server/flow/step_rules.h"

namespace velk {

// A stage that may end or fail the turn, or let it go on.
using TurnStage = StageOutcome (*)(MessageTurn& turn);
// A completion after field filling: the reply text, or an error text.
using CompletionStage = Outcome<std::string> (*)(MessageTurn& turn);

struct MessageStages {
  TurnStage ideas_board = nullptr;
  std::array<TurnStage, STEP_COUNT> pre_stage{};
  TurnStage interview_guide = nullptr;
  std::array<CompletionStage, STEP_COUNT> completion{};
};

const MessageStages& message_stages();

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

}  // namespace velk
