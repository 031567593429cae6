/*
 * Maps the name of each step action to the function that runs it, together with the steps it
 * belongs to. Rows marked `one` carry a zero-based step index from 0 to 5 and are grouped in that
 * order; the rows marked `every` or `any` have 0 in that place.
 */
#include "server/flow/step_actions.h"

namespace velk {

// The table is built on the first call and stays for the life of the process, so references to its
// rows remain valid. A new action needs a row here besides its function. The names are plain
// strings, so the compiler does not notice a misspelled or repeated one.
const std::vector<StepActionSpec>& step_action_table() {
  using enum ActionSteps;
  // A `nullptr` is an action whose step family has not plugged it in yet: the
  // route answers its name as unknown.
  static const std::vector<StepActionSpec> table = {
      {"choose_topic", one, 0, choose_topic},
      {"rechoose_topic", one, 0, rechoose_topic},
      {"regenerate_candidates", one, 0, regenerate_candidates},
      {"confirm_guide", one, 1, confirm_guide},
      {"submit_interview_recording", one, 1, submit_interview_recording},
      {"select_interview_quote", one, 1, select_interview_quote},
      {"submit_discovery_description", one, 1, submit_discovery_description},
      {"upload_discovery_photo", one, 1, upload_discovery_photo},
      {"choose_persona_focus", one, 2, choose_persona_focus},
      {"choose_hmw", one, 2, choose_hmw},
      {"ideas_seed", one, 3, ideas_seed},
      {"ideas_scamper_method", one, 3, ideas_scamper_method},
      {"ideas_vote", one, 3, ideas_vote},
      {"ideas_phase", one, 3, ideas_phase},
      {"ideas_select_winner", one, 3, ideas_select_winner},
      {"select_prototype_type", one, 4, select_prototype_type},
      {"update_storyboard_panels", one, 4, update_storyboard_panels},
      {"approve_storyboard", one, 4, approve_storyboard},
      {"upload_prototype_image", one, 4, upload_prototype_image},
      {"confirm_test_materials", one, 5, confirm_test_materials},
      {"resynthesize_feedback", one, 5, resynthesize_feedback},
      {"confirm_step", every, 0, confirm_step},
      {"update_field", every, 0, update_field},
      {"sync_artifacts", any, 0, sync_artifacts},
      {"upload_board_photo", every, 0, upload_board_photo},
      {"delete_board_photo", every, 0, delete_board_photo},
      {"save_activity_transcript", every, 0, save_activity_transcript},
      {"summarize_activity", every, 0, summarize_activity},
  };
  // Handed out by const reference: callers share this one table and cannot change it.
  return table;
}

}  // namespace velk
