#pragma once
// The step action route's dispatch: the lock gate, the table of the 28 action
// names with the step index each accepts, and the calling convention of an
// action. The actions themselves live in one file per step family
// (actions_every_step.cpp, actions_steps_01_03.cpp, actions_steps_04_06.cpp)
// and are declared in step_actions.h; each is one line in action_table.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_text.h"
#include "server/flow/action_payload.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_refusal.h"
#include "server/flow/flow_sources.h"

namespace velk {

inline constexpr const char* ACTION_LOCKED_TEXT = "前序步骤尚未确认，无法操作当前步骤。";
inline constexpr const char* ACTION_UNKNOWN_TEXT = "不支持的操作：{}";
inline constexpr const char* ACTION_BAD_STEP_TEXT = "无效的步骤编号";
// A stored document without the template's six step objects or ten card slots
// cannot take a write by position; the file is left as it is.
inline constexpr const char* ACTION_NO_CARD_SLOT_TEXT = "工作坊文档缺少卡片位置，无法保存卡片";

// Why an action (or the dispatch) refused: the status and the ErrorResponse
// text. Nothing means the action succeeded; the route then saves and exports.
using ActionRefusal = FlowRefusal;
using ActionResult = FlowResult;

inline ActionResult action_done() { return std::nullopt; }
inline ActionResult refuse(unsigned status, std::string message) { return ActionRefusal{status, std::move(message)}; }

// What an action works on. `n` is the step index of the request, already
// checked against the action's table entry.
struct ActionContext {
  Json& doc;
  std::size_t n;
  const ActionPayload& payload;
  const FlowEngine& engine;
  const FlowSources& sources;

  // `/steps/<n>` when the document holds that step object, else nullptr.
  Json* step();
};

// "步骤不存在" (400): for an action that must write into a missing step object.
ActionResult missing_step_refusal();

// `/steps/<n>/fields` for writing: created as an object when missing or null;
// nullptr when the step is missing or `fields` holds another type.
Json* fields_for_writing(ActionContext& context);

// Appends the StepNote to step n when its `notes` is an array.
void append_action_note(ActionContext& context, std::string value, std::string reply, bool ai_powered = false);

using StepActionFn = ActionResult (*)(ActionContext& context);

// Which step indexes an action accepts.
enum class ActionSteps {
  one,    // only `step`
  every,  // 0 to 5; above 5 answers "无效的步骤编号"
  any,    // every index that passed the lock gate
};

struct StepActionSpec {
  std::string_view name;
  ActionSteps steps;
  std::size_t step;  // for ActionSteps::one
  StepActionFn run;
};

// The 28 names, in the order of the page's families.
const std::vector<StepActionSpec>& step_action_table();

// Gate, name, index check and the action, on a loaded document; nothing means
// success. The document is changed in place only on success paths; a refusal
// may leave it partly changed, so the caller must not save after one.
ActionResult run_step_action(Json& doc, std::size_t index, const Json& body, const FlowEngine& engine,
                             const FlowSources& sources = system_flow_sources());

}  // namespace velk
