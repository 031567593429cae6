/*
 * Runs one named action on a workshop step: the lock gate comes first, then the name is looked up
 * in step_action_table, the index is checked against that entry, and the handler is called. The
 * other functions are helpers through which handlers reach the step, its fields and its notes.
 */
#include "server/flow/step_action.h"

#include "server/base/json_read.h"
#include "server/flow/flow_text.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

const StepActionSpec* find_action(std::string_view name) {
  for (const StepActionSpec& spec : step_action_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

Json* ActionContext::step() { return step_object(doc, n); }

ActionResult missing_step_refusal() { return refuse(400, step_not_found_error()); }

// operator[] inserts null for a missing key, so a missing and a null `fields` share the same
// branch.
Json* fields_for_writing(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return nullptr;
  Json& fields = (*step)["fields"];
  if (fields.is_null()) fields = Json::object();
  return fields.is_object() ? &fields : nullptr;
}

// When the step object is absent, the note is dropped without a refusal.
void append_action_note(ActionContext& context, std::string value, std::string reply, bool ai_powered) {
  if (Json* step = context.step())
    append_step_note(*step, std::move(value), std::move(reply), ai_powered, context.sources);
}

ActionResult run_step_action(Json& doc, std::size_t index, const Json& body, const FlowEngine& engine,
                             const FlowSources& sources) {
  if (!earlier_steps_confirmed(doc, index)) return refuse(403, ACTION_LOCKED_TEXT);
  const ActionPayload payload(body);
  const std::string name = payload.text("action");
  const StepActionSpec* spec = find_action(name);
  if (spec == nullptr) return refuse(400, fill_placeholders(ACTION_UNKNOWN_TEXT, {name}));
  switch (spec->steps) {
    case ActionSteps::one:
      if (index != spec->step) return refuse(400, fill_placeholders(ACTION_UNKNOWN_TEXT, {name}));
      break;
    case ActionSteps::every:
      // The lock gate lets the report index through, so passing it does not prove that the index
      // names one of the six steps.
      if (index >= STEP_COUNT) return refuse(400, ACTION_BAD_STEP_TEXT);
      break;
    case ActionSteps::any: break;
  }
  // The context holds references, among them one to the local payload, so a handler must not keep
  // it after returning.
  ActionContext context{doc, index, payload, engine, sources};
  return spec->run(context);
}

}  // namespace velk
