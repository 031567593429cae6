/*
 * Holds what the stages of a message turn share: finding field values in the message, writing them
 * to the step, naming what is still missing and closing the turn with a note. State travels in
 * MessageTurn; the missing-fields reply depends on its missing list and extraction reply, so both
 * must be filled before it is asked for.
 */
#include "server/flow/message_turn.h"

#include <array>

#include "server/flow/flow_text.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

// Button words the page sends as messages; they never carry field values worth
// a model turn.
constexpr std::array<std::string_view, 3> kCommandMessages = {"确认", "生成", "确认生成产物"};

constexpr const char* kMissingWithReply = "{}\n\n（还需补充：{}）";
constexpr const char* kMissingStep01 = "还需要补充：{}。请先告诉我「{}」。";
constexpr const char* kMissingStep02 = "还需要补充：{}。例如「{}：具体内容」。";
constexpr const char* kMissingLaterSteps = "已检查本轮材料。还需要补充：{}。请先提交「{}：具体内容」。";

bool is_command_message(std::string_view message) {
  for (std::string_view command : kCommandMessages) {
    // The whole message must equal the command; a longer one such as 「确认一下」 can still go to the
    // model.
    if (message == command) return true;
  }
  return false;
}

}  // namespace

Json StepMessageReply::to_json() const {
  Json out{{"aiPowered", aiPowered}, {"reply", reply}};
  // The key is left out, not written as null, when no stage answered it.
  if (generateDiscoveryCard) out["generateDiscoveryCard"] = *generateDiscoveryCard;
  return out;
}

Json* MessageTurn::step() { return step_object(doc, n); }

StageOutcome end_turn_with_note(MessageTurn& turn, std::string reply, bool ai_powered,
                                std::optional<bool> generate_discovery_card) {
  Json* step = turn.step();
  if (step == nullptr) return StageOutcome::fail(step_not_found_error());
  // The note must be written first, because the next line moves the reply away.
  append_step_note(*step, turn.message, reply, ai_powered, turn.sources);
  return StageOutcome::end(StepMessageReply{std::move(reply), ai_powered, generate_discovery_card});
}

FieldFinding find_message_fields(const MessageTurn& turn, const std::vector<std::string>& targets,
                                 std::string_view title, const Json& current_fields) {
  FieldFinding finding;
  if (turn.engine.has_model() && !is_command_message(turn.message)) {
    if (auto extraction = extract_fields_with_llm(turn.message, targets, title, current_fields, turn.engine)) {
      finding.ai_powered = true;
      finding.reply = std::move(extraction->reply);
      finding.pairs = std::move(extraction->fields);
      // With no pairs the parser runs below, but ai_powered and the model's reply stay set, so a
      // finding can join a model reply with parsed pairs.
      if (!finding.pairs.empty()) return finding;
    }
  }
  finding.pairs = parse_labeled_fields(turn.message, targets);
  return finding;
}

void apply_fields(Json& step, const std::vector<LabeledField>& pairs) {
  for (const LabeledField& pair : pairs) set_step_field(step, pair.name, pair.value);
}

std::string missing_fields_reply(const MessageTurn& turn) {
  if (turn.missing.empty()) return {};
  const std::string all = join_names(turn.missing);
  if (!turn.extraction_reply.empty()) return fill_placeholders(kMissingWithReply, {turn.extraction_reply, all});
  const char* text = turn.n == STEP_01 ? kMissingStep01 : turn.n == STEP_02 ? kMissingStep02 : kMissingLaterSteps;
  // The first hole lists all the missing names, the second only the first: with 访谈对象 and 一句原话
  // missing in step 02, the example reads 「访谈对象：具体内容」.
  return fill_placeholders(text, {all, turn.missing.front()});
}

}  // namespace velk
