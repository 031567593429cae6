#pragma once
// One student message turn: its state, the reply it answers, and the outcome a
// stage hands back to the turn skeleton (step_message.h). The stages of the
// individual steps are declared in message_stages.h.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/flow/field_extraction.h"
#include "server/flow/flow_engine.h"
#include "server/flow/flow_sources.h"

namespace velk {

struct StepMessageReply {
  std::string reply;
  bool aiPowered = false;
  // Only the discovery stage of step 02 answers it.
  std::optional<bool> generateDiscoveryCard;

  Json to_json() const;
};

struct MessageTurn {
  MessageTurn(Json& document, std::size_t step_index, std::string trimmed_message, const FlowEngine& flow_engine,
              const FlowSources& flow_sources)
      : doc(document), n(step_index), message(std::move(trimmed_message)), engine(flow_engine), sources(flow_sources) {}

  Json& doc;
  std::size_t n;
  std::string message;  // trimmed; also the StepNote value
  const FlowEngine& engine;
  const FlowSources& sources;

  bool was_confirmed = false;         // read after the prefill
  bool ai_powered = false;            // of the field-filling stage and the completions
  std::string extraction_reply;       // R: the model's reply of the extraction, "" when none
  std::vector<LabeledField> applied;  // pairs applied in this turn
  std::vector<std::string> missing;   // target names still empty after applying

  // `/steps/<n>`, or nullptr when the document holds no such step object.
  Json* step();
};

// What a stage decides: let the turn go on, end it with a reply, or fail it
// (the route then answers 400 with the text and saves nothing).
class StageOutcome {
 public:
  static StageOutcome go_on() { return StageOutcome(Kind::go_on, {}, {}); }
  static StageOutcome end(StepMessageReply reply) { return StageOutcome(Kind::end, std::move(reply), {}); }
  static StageOutcome fail(std::string error) { return StageOutcome(Kind::fail, {}, std::move(error)); }

  bool goes_on() const { return kind_ == Kind::go_on; }
  bool failed() const { return kind_ == Kind::fail; }
  const StepMessageReply& reply() const { return reply_; }
  const std::string& error() const { return error_; }

 private:
  enum class Kind { go_on, end, fail };
  StageOutcome(Kind kind, StepMessageReply reply, std::string error)
      : kind_(kind), reply_(std::move(reply)), error_(std::move(error)) {}
  Kind kind_;
  StepMessageReply reply_;
  std::string error_;
};

// Ends the turn with `reply`, after appending the StepNote (trimmed message,
// reply, ai_powered) to the turn's step. Fails with "步骤不存在" when the
// document holds no step object at n.
StageOutcome end_turn_with_note(MessageTurn& turn, std::string reply, bool ai_powered,
                                std::optional<bool> generate_discovery_card = std::nullopt);

// The pairs a message yields for `targets`, found the way every field-filling
// stage finds them: the local parser for a blank model or the messages
// "确认", "生成" and "确认生成产物"; else the model, falling back to the parser
// when it answers nothing or no pair.
struct FieldFinding {
  std::vector<LabeledField> pairs;
  bool ai_powered = false;  // the model answered the extraction
  std::string reply;        // the model's reply, "" when none
};
FieldFinding find_message_fields(const MessageTurn& turn, const std::vector<std::string>& targets,
                                 std::string_view title, const Json& current_fields);

// `set_step_field` for each pair in order.
void apply_fields(Json& step, const std::vector<LabeledField>& pairs);

// The reply that names the missing fields of steps 0, 1, 2, 4 and 5 (from
// turn.missing and turn.extraction_reply); "" when nothing is missing.
std::string missing_fields_reply(const MessageTurn& turn);

}  // namespace velk
