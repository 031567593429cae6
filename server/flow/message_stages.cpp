/*
 * Builds the table that ties stage and completion functions to steps, once on first use, and gives
 * each caller the same constant instance. Indexes count from zero, so 5 is step 06.
 */
#include "server/flow/message_stages.h"

namespace velk {

const MessageStages& message_stages() {
  static const MessageStages stages = [] {
    MessageStages s;
    s.ideas_board = ideas_board_stage;
    s.pre_stage[0] = topic_edits_stage;
    s.pre_stage[1] = student_question_stage;
    s.pre_stage[2] = hmw_original_stage;
    s.pre_stage[5] = feedback_keywords_stage;
    s.interview_guide = interview_guide_stage;
    s.completion[0] = topic_candidates_completion;
    s.completion[1] = interview_guide_completion;
    s.completion[5] = feedback_grid_completion;
    return s;
  }();
  return stages;
}

}  // namespace velk
