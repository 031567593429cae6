/*
 * Ties the name of each action to the function that carries it out, together with a scope word and
 * a step. Rows scoped `one` name the single step their button belongs to. Rows scoped `every` or
 * `any` all carry STEP_01, but their handlers take the step from the action's context, so that
 * column does not limit them. A new action needs a row here as well as its handler.
 */
#include "server/flow/step_actions.h"
#include "server/flow/step_rules.h"

namespace velk {

const std::vector<StepActionSpec>& step_action_table() {
  using enum ActionSteps;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost nothing. The language guarantees that concurrent first calls build it
  // once.
  static const std::vector<StepActionSpec> table = {
      {"choose_topic", one, STEP_01, choose_topic},
      {"rechoose_topic", one, STEP_01, rechoose_topic},
      {"regenerate_candidates", one, STEP_01, regenerate_candidates},
      {"confirm_guide", one, STEP_02, confirm_guide},
      {"submit_interview_recording", one, STEP_02, submit_interview_recording},
      {"select_interview_quote", one, STEP_02, select_interview_quote},
      {"submit_discovery_description", one, STEP_02, submit_discovery_description},
      {"upload_discovery_photo", one, STEP_02, upload_discovery_photo},
      {"choose_persona_focus", one, STEP_03, choose_persona_focus},
      {"choose_hmw", one, STEP_03, choose_hmw},
      {"ideas_seed", one, STEP_04, ideas_seed},
      {"ideas_scamper_method", one, STEP_04, ideas_scamper_method},
      {"ideas_vote", one, STEP_04, ideas_vote},
      {"ideas_phase", one, STEP_04, ideas_phase},
      {"ideas_select_winner", one, STEP_04, ideas_select_winner},
      {"select_prototype_type", one, STEP_05, select_prototype_type},
      {"update_storyboard_panels", one, STEP_05, update_storyboard_panels},
      {"approve_storyboard", one, STEP_05, approve_storyboard},
      {"upload_prototype_image", one, STEP_05, upload_prototype_image},
      {"confirm_test_materials", one, STEP_06, confirm_test_materials},
      {"resynthesize_feedback", one, STEP_06, resynthesize_feedback},
      {"confirm_step", every, STEP_01, confirm_step},
      {"update_field", every, STEP_01, update_field},
      {"sync_artifacts", any, STEP_01, sync_artifacts},
      {"upload_board_photo", every, STEP_01, upload_board_photo},
      {"delete_board_photo", every, STEP_01, delete_board_photo},
      {"save_activity_transcript", every, STEP_01, save_activity_transcript},
      {"summarize_activity", every, STEP_01, summarize_activity},
  };
  return table;
}

}  // namespace velk
