/*
 * Builds the persona card from what the group wrote in steps 01 to 03. The fields are first
 * gathered into one Evidence value, and both the fixed-wording local card and the model prompt are
 * made from it, so the two rest on the same facts. generate_card then receives the local card, the
 * ask and a check that decides whether a model answer is usable. The document is only read.
 */
#include "server/flow/persona_card.h"

#include <optional>
#include <string>

#include "server/base/json_read.h"
#include "server/flow/flow_text.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kUserDefault = "典型用户";
constexpr const char* kNeedDefault = "高效完成关键任务";
constexpr const char* kProblemDefault = "关键信息分散";

// These keys are shared by the local card, the schema and the answer check. Change a key here and
// not as a literal elsewhere, or the three stop agreeing.
constexpr const char* kRoleKey = "职位";
constexpr const char* kFieldKey = "行业";
constexpr const char* kRegionKey = "区域";
constexpr const char* kDescriptionKey = "用户描述";
constexpr const char* kGoalsKey = "目标和需求";
constexpr const char* kBehaviourKey = "行为与偏好";
constexpr const char* kPainsKey = "痛点和挑战";
constexpr const char* kMotivesKey = "动机";
constexpr const char* kInfluencesKey = "影响因素";

constexpr const char* kLocalField = "工作坊研究场景";
constexpr const char* kLocalRegion = "调研现场";
constexpr const char* kDescriptionNeed = "关注：{}";
constexpr const char* kDescriptionFocus = "侧重：{}";

constexpr const char* kPromptHead =
    "请根据以下调研证据生成用户画像卡 6 个便签板块（每板块 6 条，每条 4-12 字）及职位、行业、区域：";
constexpr const char* kPromptFocus = "- 画像侧重点：{}";
constexpr const char* kPromptUser = "- 目标用户：{}";
constexpr const char* kPromptNeed = "- 核心需求：{}";
constexpr const char* kPromptProblem = "- 遇到的问题：{}";
constexpr const char* kPromptQuote = "- 访谈原话：{}";
constexpr float kTemperature = 0.35f;
constexpr std::int32_t kTokens = 900;
// More than two descriptions is the sign of a usable card; the other boards
// are taken as the model wrote them.
constexpr std::size_t kMinimumDescriptions = 3;

// The fields object of the step at `index`, or an empty object.
Json fields_of(const Json& doc, std::size_t index) {
  const Json* fields = value_at(doc, step_pointer(index) + "/fields");
  // Returns a copy, so the caller can search it without caring whether the step or its fields
  // exist.
  return fields != nullptr && fields->is_object() ? *fields : Json::object();
}

// The fallback covers a missing key or a value that is not a string. An empty string is a value
// and is returned as it is: a 核心需求 of "" gives "", not 高效完成关键任务.
std::string text_or(const Json& fields, const char* key, std::string_view fallback) {
  auto it = fields.find(key);
  if (it != fields.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

struct Evidence {
  std::string user;
  std::string need;
  std::string problem;
  std::string role;
  std::string quote;
};

Evidence evidence_of(const Json& doc) {
  const Json step01 = fields_of(doc, STEP_01);
  const Json step02 = fields_of(doc, STEP_02);
  const Json step03 = fields_of(doc, STEP_03);
  Evidence e;
  // Step 03's own "目标用户" wins even when empty or malformed: the group may
  // have cleared it on purpose, so step 01's value is not brought back.
  if (step03.contains("目标用户")) {
    e.user = text_or(step03, "目标用户", kUserDefault);
  } else {
    e.user = text_or(step01, "目标用户", kUserDefault);
  }
  e.need = text_or(step03, "核心需求", kNeedDefault);
  e.problem = text_or(step01, "遇到的问题", kProblemDefault);
  // Falls back to the user found above, so e.user has to be set before this line.
  e.role = text_or(step02, "访谈对象", e.user);
  // With no quote recorded, the prompt keeps its 访谈原话 line with nothing after the colon.
  e.quote = text_or(step02, "一句原话", "");
  return e;
}

// Going through a vector makes the result a JSON array of strings whatever the number of texts.
Json notes(std::initializer_list<std::string> texts) { return Json(std::vector<std::string>(texts)); }

// Each board gets six notes, the number the prompt asks of the model. Evidence fills the role, the
// first three descriptions and the first note of the goals and pains boards; the rest is fixed
// text. The interview quote is not used here, it only reaches the prompt.
PersonaCard local_card(const Evidence& e, std::string_view focus) {
  return Json{
      {kRoleKey, e.role},
      {kFieldKey, kLocalField},
      {kRegionKey, kLocalRegion},
      {kDescriptionKey,
       notes({e.user, fill_placeholders(kDescriptionNeed, {e.need}), fill_placeholders(kDescriptionFocus, {focus}),
              "依赖现场协作确认", "面临时间资源约束", "待补充访谈特征"})},
      {kGoalsKey, notes({e.need, "提前识别风险变化", "减少反复沟通成本", "获得清晰决策依据", "明确责任确认路径",
                         "保留可追溯记录"})},
      {kBehaviourKey, notes({"先查看现状与记录", "按轻重缓急排序", "异常优先找关键人", "偏好直观可视呈现",
                             "重视交接清晰", "待补充更多观察"})},
      {kPainsKey, notes({e.problem, "突发变化判断紧", "沟通口径不一致", "缺少明确确认依据", "交接环节易遗漏",
                         "临时调整影响交付"})},
      {kMotivesKey, notes({"保障核心任务完成", "减少失误与返工", "提升团队协作效率", "降低应急压力", "让决策有据可依",
                           "改善日常体验"})},
      {kInfluencesKey,
       notes({"可用资源与窗口", "任务截止时间", "信息更新时效", "团队分工权限", "现场突发状况", "现有工具流程"})},
  };
}

std::string persona_prompt(const Evidence& e, std::string_view focus) {
  std::string prompt = kPromptHead;
  // The braced list lives until the loop ends, so binding each line by reference is valid.
  for (const std::string& line :
       {fill_placeholders(kPromptFocus, {focus}), fill_placeholders(kPromptUser, {e.user}),
        fill_placeholders(kPromptNeed, {e.need}), fill_placeholders(kPromptProblem, {e.problem}),
        fill_placeholders(kPromptQuote, {e.quote})}) {
    // The break goes before each line, which separates it from the heading and leaves none at the
    // end of the prompt.
    prompt += "\n";
    prompt += line;
  }
  return prompt;
}

}  // namespace

// Describes all nine keys to the model, while the answer check below insists on the description
// board alone.
Json persona_card_schema() {
  return object_schema({{kRoleKey, string_schema()},
                        {kFieldKey, string_schema()},
                        {kRegionKey, string_schema()},
                        {kDescriptionKey, string_list_schema()},
                        {kGoalsKey, string_list_schema()},
                        {kBehaviourKey, string_list_schema()},
                        {kPainsKey, string_list_schema()},
                        {kMotivesKey, string_list_schema()},
                        {kInfluencesKey, string_list_schema()}});
}

GeneratorResult<PersonaCard> generate_persona_card(const Json& doc, std::string_view focus, const FlowEngine& engine) {
  const Evidence evidence = evidence_of(doc);
  const ModelAsk ask{persona_prompt(evidence, focus), kTemperature, kTokens, persona_card_schema()};
  // The local card is built before the model is asked, so it is at hand whenever the answer is
  // turned down.
  return generate_card<PersonaCard>(
      engine, local_card(evidence, focus), ask, [](const Json& answer) -> std::optional<PersonaCard> {
        if (!answer.is_object()) return std::nullopt;
        auto descriptions = answer.find(kDescriptionKey);
        // The array test comes before the size, since an object also has a size. Two descriptions
        // are refused and three accepted; what the entries hold is not looked at.
        if (descriptions == answer.end() || !descriptions->is_array() || descriptions->size() < kMinimumDescriptions) {
          return std::nullopt;
        }
        return answer;
      });
}

}  // namespace velk
