/*
 * Produces two kinds of generated content: one SCAMPER follow-up question for an idea, and nine
 * storyboard panels. Both generators prepare a fixed local result first, build a ModelAsk from
 * workshop texts, and pass both to generate_card with a reader that returns nothing when the
 * model's answer cannot be used. The question needs no schema, while the panels are requested with
 * storyboard_schema. Panels edited by a group take a separate path through
 * normalize_storyboard_panels, which does not involve the model. The document is only read here.
 */
#include "server/flow/scamper_storyboard.h"

#include <array>
#include <utility>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_text.h"

namespace velk {
namespace {

struct ScamperMethod {
  std::string_view label;
  std::string_view hint;
};

// A label is both the lookup key and the text shown to the reader, so changing even its spacing
// sends the old label to kGeneralHint. DEFAULT_SCAMPER_METHOD repeats the first label and has to
// change with it.
constexpr std::array<ScamperMethod, 7> kScamperMethods = {{
    {"S · 替换", "可以换掉哪一个人、工具或环节？"},
    {"C · 组合", "可以把哪两种做法合在一起？"},
    {"A · 借鉴", "其他场景有什么做法可借来试？"},
    {"M · 调整", "可以改变哪个环节的时长、形式或规模？"},
    {"P · 转作他用", "已有材料还可以怎么用？"},
    {"E · 去除", "去掉哪一步或限制，用户仍能完成任务？"},
    {"R · 反转或重排", "交换角色或调整顺序会怎样？"},
}};
constexpr std::string_view kGeneralHint = "可以从这个角度怎么改造当前点子？";

// Filled with the method, then its hint: "S · 替换" becomes "S · 替换：可以换掉哪一个人、工具或环节？".
constexpr const char* kScamperLocal = "{}：{}";
constexpr const char* SCAMPER_QUESTION_PROMPT =
    "本轮 HMW：{}\n当前改造起点点子：「{}」\n所选 SCAMPER 维度：{}（思路：{}）\n请针对这个点子只提出 1 "
    "个具体、有启发性的追问（30-60 字）。";
constexpr float kScamperTemperature = 0.5f;
constexpr std::int32_t kScamperTokens = 160;

struct Panel {
  const char* title;
  const char* desc;
};
// The array size comes from STORYBOARD_PANEL_COUNT. A missing row would still compile but leave
// null pointers for local_storyboard_panels to turn into JSON texts, so the rows and the constant
// must change together.
constexpr std::array<Panel, STORYBOARD_PANEL_COUNT> kLocalPanels = {{
    {"01 · 场景开启", "日常任务即将开始"},
    {"02 · 发现变化", "关键条件突然收紧"},
    {"03 · 陷入两难", "原有方式难以确认"},
    {"04 · 打开方案", "启用入选创新点子"},
    {"05 · 核对关键项", "区分优先与可调项"},
    {"06 · 找到可行窗口", "比对备选与影响"},
    {"07 · 双方共同确认", "明确确认人与记录"},
    {"08 · 按新计划执行", "任务顺利推进"},
    {"09 · 完成并复盘", "结果留痕便于验证"},
}};

constexpr const char* STORYBOARD_PROMPT =
    "请为设计思维原型撰写九宫格故事板分镜（共 9 格，每格 title 不超 12 字、desc 不超 14 字）：\n- 场景：{}\n- "
    "入选点子：{}\n- 原型用途：{}\n- 展示图说明：{}";
constexpr float kStoryboardTemperature = 0.35f;
constexpr std::int32_t kStoryboardTokens = 700;

// A non-object element, a missing key and a non-string value all give an empty text, so a
// malformed panel keeps its position as a blank one.
std::string trimmed_member(const Json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? trim(it->get_ref<const std::string&>()) : std::string();
}

}  // namespace

std::string_view scamper_hint(std::string_view method) {
  for (const ScamperMethod& known : kScamperMethods) {
    if (known.label == method) return known.hint;
  }
  return kGeneralHint;
}

GeneratorResult<std::string> generate_scamper_question(std::string_view seed, std::string_view method,
                                                       std::string_view hmw, const FlowEngine& engine) {
  const std::string_view hint = scamper_hint(method);
  std::string local = fill_placeholders(kScamperLocal, {method, hint});
  if (seed.empty()) return {std::move(local), false};
  // The values follow the order of the placeholders in the prompt: HMW, seed, method, hint.
  // Reordering the template means reordering this list.
  const ModelAsk ask{fill_placeholders(SCAMPER_QUESTION_PROMPT, {hmw, seed, method, hint}), kScamperTemperature,
                     kScamperTokens, std::nullopt};
  return generate_card<std::string>(
      engine, std::move(local), ask, [](const Json& answer) -> std::optional<std::string> {
        // Only a JSON string with something left after trimming counts as a question.
        std::string question = answer.is_string() ? trim(answer.get_ref<const std::string&>()) : std::string();
        if (question.empty()) return std::nullopt;
        return question;
      });
}

Json local_storyboard_panels() {
  Json panels = Json::array();
  for (const Panel& panel : kLocalPanels) panels.push_back(Json{{"desc", panel.desc}, {"title", panel.title}});
  return panels;
}

Json storyboard_schema() {
  const Json panel = object_schema({{"title", string_schema()}, {"desc", string_schema()}});
  return object_schema({{"panels", Json{{"items", panel}, {"type", "array"}}}});
}

GeneratorResult<Json> generate_storyboard_panels(const Json& doc, const FlowEngine& engine) {
  const std::string scene = text_at(doc, "/steps/0/fields/具体场景");
  const std::string idea = text_at(doc, "/steps/3/fields/一句话点子");
  const std::string use = text_at(doc, "/steps/4/fields/原型用途");
  const std::string caption = text_at(doc, "/steps/4/fields/展示图说明");
  // The four texts fill the prompt in the order scene, idea, use, caption, and come from steps 01,
  // 04 and 05.
  const ModelAsk ask{fill_placeholders(STORYBOARD_PROMPT, {scene, idea, use, caption}), kStoryboardTemperature,
                     kStoryboardTokens, storyboard_schema()};
  return generate_card<Json>(engine, local_storyboard_panels(), ask, [](const Json& answer) -> std::optional<Json> {
    if (!answer.is_object()) return std::nullopt;
    auto panels = answer.find("panels");
    // The schema sets no minimum count, so it is checked here, and it must come before the
    // iterator arithmetic below, which needs at least nine elements. Eight panels are rejected; of
    // eleven, the first nine are kept.
    if (panels == answer.end() || !panels->is_array() || panels->size() < STORYBOARD_PANEL_COUNT) return std::nullopt;
    return Json(std::vector<Json>(panels->begin(), panels->begin() + STORYBOARD_PANEL_COUNT));
  });
}

// Input that is not an array gives an empty array rather than an error. Malformed elements count
// towards the limit too: twelve elements with a limit of nine give the first nine, blank ones
// included.
Json normalize_storyboard_panels(const Json& panels, std::size_t max_count) {
  Json out = Json::array();
  if (!panels.is_array()) return out;
  for (const Json& element : panels) {
    if (out.size() >= max_count) break;
    out.push_back(Json{{"desc", trimmed_member(element, "desc")}, {"title", trimmed_member(element, "title")}});
  }
  return out;
}

}  // namespace velk
