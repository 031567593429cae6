/*
 * Declares the handlers that run_step_action reaches through the dispatch table. They share the
 * StepActionFn signature, so each can serve as the `run` of a StepActionSpec. A handler finds the
 * document, index, payload, engine and sources in its ActionContext, and returns nothing on
 * success or a refusal carrying a status and a text.
 */
#pragma once
// Every step action, by the file that defines it. Each one is named in the
// dispatch table in action_table.cpp.
#include "server/flow/step_action.h"

namespace velk {

// actions_every_step.cpp, actions_activity_summary.cpp (indexes 0 to 5; sync_artifacts any).
ActionResult confirm_step(ActionContext& context);
// With no index limit in the dispatch, context.n may lie beyond the six steps here, so
// context.step() can be nullptr and a table of STEP_COUNT entries must not be indexed with n
// unchecked.
ActionResult sync_artifacts(ActionContext& context);
ActionResult update_field(ActionContext& context);
ActionResult upload_board_photo(ActionContext& context);
ActionResult delete_board_photo(ActionContext& context);
ActionResult save_activity_transcript(ActionContext& context);
ActionResult summarize_activity(ActionContext& context);

// actions_steps_01_03.cpp (indexes 0, 1, 2).
ActionResult choose_topic(ActionContext& context);
ActionResult rechoose_topic(ActionContext& context);
ActionResult regenerate_candidates(ActionContext& context);
ActionResult confirm_guide(ActionContext& context);
ActionResult submit_interview_recording(ActionContext& context);
ActionResult select_interview_quote(ActionContext& context);
ActionResult submit_discovery_description(ActionContext& context);
ActionResult upload_discovery_photo(ActionContext& context);
ActionResult choose_persona_focus(ActionContext& context);
ActionResult choose_hmw(ActionContext& context);

// actions_steps_04_06.cpp (indexes 3, 4, 5).
ActionResult ideas_seed(ActionContext& context);
ActionResult ideas_scamper_method(ActionContext& context);
ActionResult ideas_vote(ActionContext& context);
ActionResult ideas_phase(ActionContext& context);
ActionResult ideas_select_winner(ActionContext& context);
ActionResult select_prototype_type(ActionContext& context);
ActionResult update_storyboard_panels(ActionContext& context);
ActionResult approve_storyboard(ActionContext& context);
ActionResult upload_prototype_image(ActionContext& context);
ActionResult confirm_test_materials(ActionContext& context);
ActionResult resynthesize_feedback(ActionContext& context);

}  // namespace velk
