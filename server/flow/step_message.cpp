/*
 * Takes one student message through a step and answers with a reply or an error text.
 * handle_step_message checks the lock and the text, then lets the stages for that step try to
 * answer; a stage that does not go on ends the turn. Otherwise fill_fields extracts field values,
 * writes them into the step, and picks the reply by what is still missing. The MessageTurn carries
 * the state shared along this path, such as the applied pairs, the missing names and whether the
 * step was confirmed at the start.
 */
#include "server/flow/step_message.h"

#include <string>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_text.h"
#include "server/flow/message_stages.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kStep03CompleteWithReply =
    "{}\n\n✓ 核心字段已齐备，请先选择用户画像侧重点，再发送「HMW 原稿：……」。";
constexpr const char* kStep03Complete = "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。";
constexpr const char* kStep05CompleteWithReply =
    "{}\n\n✓ 原型用途与展示图说明已齐备，请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。";
constexpr const char* kStep05Complete =
    "原型用途与展示图说明已齐备。请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。";

using TurnResult = Outcome<StepMessageReply>;

TurnResult finish(const StageOutcome& outcome) {
  if (outcome.failed()) return TurnResult::failure(outcome.error());
  return TurnResult::success(outcome.reply());
}

std::vector<std::string> missing_names(const Json& step, const std::vector<std::string>& targets) {
  std::vector<std::string> missing;
  for (const std::string& name : targets) {
    if (step_field_text(step, name).empty()) missing.push_back(name);
  }
  return missing;
}

// Steps 03, 05 and 06 once every target field holds text.
Outcome<std::string> complete_later_step(MessageTurn& turn) {
  // A message that filled no field leaves an existing confirmation alone. Once a field was
  // written, the step must be confirmed again, and if it had been confirmed before, the later
  // steps that built on it are invalidated as well.
  if (!turn.applied.empty()) {
    if (turn.was_confirmed) invalidate_later_steps(turn.doc, turn.n);
    // Dereferenced without a test because fill_fields has already returned an error for a missing
    // step.
    Json& step = *turn.step();
    if (turn.n != STEP_06) step["ready"] = false;  // step 06 keeps the readiness its feedback gave it
    step["confirmed"] = false;
  }
  (*turn.step())["canConfirm"] = true;
  const std::string& r = turn.extraction_reply;
  switch (turn.n) {
    case STEP_03:
      return Outcome<std::string>::success(r.empty() ? std::string(kStep03Complete)
                                                     : fill_placeholders(kStep03CompleteWithReply, {r}));
    case STEP_05:
      return Outcome<std::string>::success(r.empty() ? std::string(kStep05Complete)
                                                     : fill_placeholders(kStep05CompleteWithReply, {r}));
    default:  // step 06, the only other step whose fields a turn fills
      return feedback_grid_completion(turn);
  }
}

TurnResult fill_fields(MessageTurn& turn) {
  Json* step = turn.step();
  if (step == nullptr) return TurnResult::failure(step_not_found_error());
  const std::vector<std::string>& targets = step_fields(turn.n);
  const Json* fields = value_at(*step, "/fields");
  // A missing or non-object `fields` is presented to the extraction as an empty object.
  const Json current = fields != nullptr && fields->is_object() ? *fields : Json::object();

  FieldFinding finding = find_message_fields(turn, targets, step_title(turn.n), current);
  turn.ai_powered = finding.ai_powered;
  turn.extraction_reply = std::move(finding.reply);
  // The pairs are written before missing_names runs, so the missing list reflects both older
  // values and those from this message. They are moved into turn.applied only afterwards, since
  // apply_fields still needs them.
  apply_fields(*step, finding.pairs);
  turn.applied = std::move(finding.pairs);
  turn.missing = missing_names(*step, targets);

  Outcome<std::string> reply = Outcome<std::string>::success({});
  if (turn.n == STEP_02) {
    // This completion also chooses the missing-field reply.
    reply = interview_guide_completion(turn);
  } else if (!turn.missing.empty()) {
    reply = Outcome<std::string>::success(missing_fields_reply(turn));
  } else if (turn.n == STEP_01) {
    reply = topic_candidates_completion(turn);
  } else {
    reply = complete_later_step(turn);
  }
  if (!reply) return TurnResult::failure(reply.error());

  StageOutcome ended = end_turn_with_note(turn, reply.value(), turn.ai_powered);
  return finish(ended);
}

}  // namespace

Outcome<StepMessageReply> handle_step_message(Json& doc, std::size_t n, std::string_view message,
                                              const FlowEngine& engine, const FlowSources& sources) {
  if (!earlier_steps_confirmed(doc, n)) {
    // The zero-based index equals the one-based number of the step before it, so it goes into the
    // text unchanged: index 3, step 04, asks for step "03".
    return TurnResult::failure(fill_placeholders(MESSAGE_LOCKED_TEXT, {std::to_string(n)}));
  }
  std::string trimmed = trim(message);
  if (trimmed.empty()) return TurnResult::failure(MESSAGE_EMPTY_TEXT);

  MessageTurn turn(doc, n, std::move(trimmed), engine, sources);
  if (n == STEP_04) {
    // Step 04 is handled entirely by its board stage and never reaches field extraction. A stage
    // that goes on here is answered as a missing step.
    StageOutcome outcome = ideas_board_stage(turn);
    if (outcome.goes_on()) return TurnResult::failure(step_not_found_error());
    return finish(outcome);
  }

  // Runs before the stages and the extraction, so values carried over from earlier steps already
  // count as filled.
  prefill_step_fields(doc, n);
  // Must be read before any stage runs, because completing a step sets `confirmed` to false and
  // complete_later_step still needs the earlier state.
  turn.was_confirmed = is_true_at(doc, step_pointer(n) + "/confirmed");

  // The bound is tested before PRE_STAGES is indexed. A step that is already confirmed skips its
  // pre-stage.
  if (!turn.was_confirmed && n < STEP_COUNT && PRE_STAGES[n] != nullptr) {
    StageOutcome outcome = PRE_STAGES[n](turn);
    if (!outcome.goes_on()) return finish(outcome);
  }
  // Unlike the pre-stage above, this one also runs when step 02 is already confirmed.
  if (n == STEP_02) {
    StageOutcome outcome = interview_guide_stage(turn);
    if (!outcome.goes_on()) return finish(outcome);
  }
  // The lock gate can pass an index beyond the six steps, such as the report's; it is turned away
  // here, before fields are looked up.
  if (n >= STEP_COUNT) return TurnResult::failure(step_not_found_error());
  return fill_fields(turn);
}

}  // namespace velk
