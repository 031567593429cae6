// The actions of steps 04 to 06: the ideas board (seed, SCAMPER method,
// votes, phase, winner), the prototype form, storyboard and picture, and the
// test materials and feedback grid.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "server/base/json_read.h"
#include "server/flow/board_photo.h"
#include "server/flow/feedback_grid.h"
#include "server/flow/flow_text.h"
#include "server/flow/ideas_board.h"
#include "server/flow/scamper_storyboard.h"
#include "server/flow/step_actions.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kWinnerNoteValue = "选定胜出点子：{}";
constexpr const char* kWinnerNoteReply =
    "已选定「{}」作为本轮收敛方案！接下来请直接描述用户的「使用过程」（3-4 步核心操作即可）。";

constexpr const char* kFormSketch = "界面草图原型";
constexpr const char* kFormService = "实物/服务流程原型";
constexpr const char* kFormStoryboard = "九宫格故事板原型";
// The type index for which select_prototype_type also drafts panels; it must agree with the cases
// of form_name.
constexpr std::int64_t kStoryboardForm = 2;
constexpr const char* kFormNoteValue = "选定原型形式：{}";
constexpr const char* kFormNoteReply = "已选定「{}」。{}";
constexpr const char* kStoryboardHint =
    "已生成九宫格故事板分镜草稿，请核对并点击「确认故事板」或用本地 SD 1.5 + LCM 生成分镜图。";
constexpr const char* kImageHint = "可点击「用本地 SD 1.5 + LCM 生成原型主图」或上传手绘原型照片，完成后点击确认本步。";

constexpr const char* kMissingPanels = "缺少故事板分镜数组";
constexpr const char* kApproveNoteValue = "确认九宫格故事板";
constexpr const char* kApproveNoteReply =
    "九宫格故事板已定稿并同步至右侧原型说明卡（5-1），核对无误后即可点击「确认本步成果」进入第 06 步测试！";

constexpr const char* kPrototypePhotoName = "第05步-原型草图.jpg";
constexpr const char* kPrototypePhotoCaption = "原型展示图";

constexpr const char* kMissingTestGoal = "请先确认测试目标";
constexpr const char* kMaterialsNoteValue = "确认并导出测试材料";
constexpr const char* kMaterialsNoteReply =
    "右侧已生成测试问题清单（6-1）与空白四格反馈表（6-2）。完成现场测试后，请提交「现场反馈」与「本轮改进」。";
constexpr const char* kResynthesisNoteValue = "重新整理四格反馈表";
constexpr const char* kResynthesisByModel = "已由本地模型重新整理四格反馈表，右侧卡片已同步更新。";
constexpr const char* kResynthesisLocal = "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。";

// Writes one key of the ideas board, or nothing at all when ideas_for_writing gives no object to
// write to. The callers go on either way.
void write_idea_key(Json& step, const char* key, Json value) {
  if (Json* ideas = ideas_for_writing(step)) (*ideas)[key] = std::move(value);
}

// Here a missing or non-string value gives the fallback, but an empty string that is present is
// kept.
std::string text_or(const Json& doc, std::string_view pointer, std::string_view fallback) {
  return string_at(doc, pointer).value_or(std::string(fallback));
}

// The condition shared by choosing a form and approving the storyboard, so both open the step for
// confirming on the same two fields.
bool both_prototype_fields_filled(const Json& step) {
  return !step_field_text(step, "原型用途").empty() && !step_field_text(step, "展示图说明").empty();
}

const char* form_name(std::int64_t type_index) {
  switch (type_index) {
    case 0: return kFormSketch;
    case 1: return kFormService;
    default: return kFormStoryboard;
  }
}

// Votes saturate instead of wrapping: a count near the top of the range plus
// a large delta must not turn into a negative or undefined number.
std::int64_t add_votes(std::int64_t current, std::int64_t delta) {
  std::int64_t sum = 0;
  // Two numbers can only overflow when both have the same sign, so the sign of delta tells the
  // direction. The largest int64 plus 5 stays at the largest; a sum below the smallest becomes 0.
  if (__builtin_add_overflow(current, delta, &sum)) {
    sum = delta > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  // Votes do not go below zero: 1 vote with a delta of -3 gives 0, not -2.
  return sum < 0 ? 0 : sum;
}

}  // namespace

// Starts a round of ideas: keeps the method already picked, or the default one, asks a question
// for the new seed and moves the board to the SCAMPER phase.
ActionResult ideas_seed(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const std::string seed = context.payload.trimmed_text("seed");
  const std::string method = text_or(*step, "/ideas/method", DEFAULT_SCAMPER_METHOD);
  const std::string hmw = text_at(context.doc, "/steps/2/hmwChoice");
  // The question is generated from local copies before the first write, so seed, phase and
  // question are then written together.
  GeneratorResult<std::string> question = generate_scamper_question(seed, method, hmw, context.engine);
  write_idea_key(*step, "seed", seed);
  write_idea_key(*step, "phase", kIdeasPhaseScamper);
  write_idea_key(*step, "scamperQuestion", std::move(question.value));
  return action_done();
}

// The counterpart of ideas_seed: the method is new and the seed comes from the board. The phase is
// left as it is, so switching methods does not move the board.
ActionResult ideas_scamper_method(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const std::string method = context.payload.text_or("method", DEFAULT_SCAMPER_METHOD);
  const std::string seed = text_at(*step, "/ideas/seed");
  const std::string hmw = text_at(context.doc, "/steps/2/hmwChoice");
  GeneratorResult<std::string> question = generate_scamper_question(seed, method, hmw, context.engine);
  write_idea_key(*step, "method", method);
  write_idea_key(*step, "scamperQuestion", std::move(question.value));
  return action_done();
}

ActionResult ideas_vote(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  Json* votes = value_at(*step, "/ideas/votes");
  // A board without a vote table takes no votes, and the action still answers done.
  if (votes == nullptr || !votes->is_object()) return action_done();
  // The idea text is a key as the page sends it, "/" and "~" included, so it
  // is looked up directly rather than through a pointer.
  const std::string idea = context.payload.text("text");
  // One vote when the page sends no delta; a negative delta takes votes back.
  const std::int64_t delta = context.payload.integer("delta", 1);
  std::int64_t current = 0;
  // An idea without votes, or with a stored count that is not an integer, starts from 0, so its
  // first plain vote makes it 1.
  if (auto it = votes->find(idea); it != votes->end()) current = integer_at(*it, "").value_or(0);
  (*votes)[idea] = add_votes(current, delta);
  return action_done();
}

// The phase is stored as sent, without a check against the known ones. Only a missing or
// non-string value falls back to the start phase.
ActionResult ideas_phase(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  write_idea_key(*step, "phase", context.payload.text_or("phase", kIdeasPhaseStart));
  return action_done();
}

ActionResult ideas_select_winner(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const std::string winner = context.payload.trimmed_text("text");
  // The winner becomes the step's one-line idea, the same place a typed field goes to. The phase
  // below then moves on to describing how the idea is used.
  if (Json* fields = fields_for_writing(context)) (*fields)["一句话点子"] = winner;
  write_idea_key(*step, "phase", kIdeasPhaseUsage);
  append_action_note(context, fill_placeholders(kWinnerNoteValue, {winner}),
                     fill_placeholders(kWinnerNoteReply, {winner}));
  return action_done();
}

// A new form withdraws any storyboard approval, since that was given for the earlier choice. An
// index left out counts as 0, the sketch.
ActionResult select_prototype_type(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const std::int64_t type_index = context.payload.integer("typeIndex", 0);
  (*step)["prototypeImage"] = type_index;
  (*step)["storyApproved"] = false;
  const char* form = form_name(type_index);
  const bool storyboard = type_index == kStoryboardForm;
  // Only this form costs a generator call. For the other forms, panels drafted earlier are left in
  // the step.
  if (storyboard) {
    GeneratorResult<Json> panels = generate_storyboard_panels(context.doc, context.engine);
    (*step)["storyboardPanels"] = std::move(panels.value);
  }
  // Only ever raises the flag. A step that could be confirmed before is not closed again by a
  // change of form.
  if (both_prototype_fields_filled(*step)) (*step)["canConfirm"] = true;
  append_action_note(context, fill_placeholders(kFormNoteValue, {form}),
                     fill_placeholders(kFormNoteReply, {form, storyboard ? kStoryboardHint : kImageHint}));
  return action_done();
}

// Replaces all panels with the list sent, brought to STORYBOARD_PANEL_COUNT by the normalizer, and
// withdraws the approval, so edited panels have to be approved again.
ActionResult update_storyboard_panels(ActionContext& context) {
  const Json* panels = context.payload.value("panels");
  if (panels == nullptr || !panels->is_array()) return refuse(400, kMissingPanels);
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["storyboardPanels"] = normalize_storyboard_panels(*panels, STORYBOARD_PANEL_COUNT);
  (*step)["storyApproved"] = false;
  return action_done();
}

// Approval alone does not open the step: canConfirm also needs the purpose and the picture
// description. If they are still empty, the flag keeps its old value.
ActionResult approve_storyboard(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["storyApproved"] = true;
  if (both_prototype_fields_filled(*step)) (*step)["canConfirm"] = true;
  append_action_note(context, kApproveNoteValue, kApproveNoteReply);
  return action_done();
}

ActionResult upload_prototype_image(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  const std::string data_url = context.payload.text("dataUrl");
  (*step)["customPrototypeImage"] = data_url;
  // An empty dataUrl clears the prototype picture and adds nothing to the board. Otherwise the
  // picture is also kept as a board photo, so it stays in that list after a later upload replaces
  // it here.
  if (!data_url.empty()) {
    auto photo = make_board_photo(data_url, kPrototypePhotoName, kPrototypePhotoCaption, context.sources);
    if (!photo) return refuse(500, photo.error());
    append_board_photo(*step, std::move(photo.value()));
  }
  return action_done();
}

ActionResult confirm_test_materials(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  // The test goal must be there before the materials count as ready; a refusal here changes
  // nothing.
  if (step_field_text(*step, "测试目标").empty()) return refuse(400, kMissingTestGoal);
  (*step)["ready"] = true;
  append_action_note(context, kMaterialsNoteValue, kMaterialsNoteReply);
  return action_done();
}

// Builds the grid from the document as it stands and replaces the old one. The same aiPowered flag
// picks the reply and marks the note, so the two cannot disagree about who wrote the grid.
ActionResult resynthesize_feedback(ActionContext& context) {
  if (context.step() == nullptr) return missing_step_refusal();
  GeneratorResult<Json> grid = generate_feedback_grid(context.doc, context.engine);
  (*context.step())["feedbackGrid"] = std::move(grid.value);
  append_action_note(context, kResynthesisNoteValue, grid.aiPowered ? kResynthesisByModel : kResynthesisLocal,
                     grid.aiPowered);
  return action_done();
}

}  // namespace velk
