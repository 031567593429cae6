/*
 * Writes the topic candidates and the interview guide. Each generator fills a complete local
 * version from fixed templates, builds a prompt and a schema from the same inputs, and hands both
 * to generate_card with a reader for the answer. The reader refuses an answer with too few usable
 * texts, and the caller then gets the local version whole, never a mix of the two.
 */
#include "server/flow/generators_steps_01_02.h"

#include "server/base/json_read.h"
#include "server/flow/flow_text.h"

namespace velk {
namespace {

// The holes are filled by position and each template has its own order, so rewording one means
// checking its arguments in generate_topic_candidates. With 老师, 食堂 and 排队 as user, scene and
// problem, this one reads "老师在食堂时，如何应对「排队」？".
constexpr const char* kCandidateFromUser = "{}在{}时，如何应对「{}」？";
constexpr const char* kCandidateFromScene = "在{}中，{}需要哪些信息来判断如何处理「{}」？";
constexpr const char* kCandidateFromProblem = "当「{}」发生时，{}如何协调各方并决定先处理什么？";
constexpr const char* kCandidatesPromptHead =
    "请根据以下小组讨论材料，从三个不同的设计研究角度，生成 3 个简洁、可实地研究的设计思维候选命题（每个 18-40 "
    "字，以问号结尾）：";
constexpr const char* kCandidatesPromptUser = "- 目标用户：{}";
constexpr const char* kCandidatesPromptScene = "- 具体场景：{}";
constexpr const char* kCandidatesPromptProblem = "- 遇到的问题：{}";
constexpr float kCandidatesTemperature = 0.4f;
constexpr std::int32_t kCandidatesTokens = 400;
// Serves both as the limit when reading the answer and as the least number accepted.
constexpr std::size_t kCandidateCount = 3;

constexpr const char* kGuideMainExperience = "请回忆一次与「{}」相关的实际经历，当时发生了什么？";
constexpr const char* kGuideMainJudgement = "关于「{}」，你当时依据什么做出判断并采取行动？";
constexpr const char* kGuideMainHardest = "整个过程中最让你犹豫或费力的环节是什么？";
constexpr const char* kGuideFollowupExceptions = "有哪些特殊情况会让你改变原来的做法？";
constexpr const char* kGuideFollowupPeople = "当时还有哪些人参与？如果信息不够，你会向谁确认？";
constexpr const char* kGuideFollowupHindsight = "如果回看那次经历，你最希望提前知道什么信息？";
constexpr const char* kTopicStandIn = "本轮命题";
constexpr const char* kGuidePromptHead = "请为设计思维共情访谈拟定两栏访谈提纲：";
constexpr const char* kGuidePromptTopic = "- 本轮命题：{}";
constexpr const char* kGuidePromptInterviewee = "- 访谈对象：{}";
constexpr const char* kGuidePromptLearn = "- 想了解什么：{}";
constexpr const char* kGuidePromptStudentQuestion = "- 学生拟题（请保留并融入主要问题第一条）：{}";
constexpr const char* kGuidePromptRules =
    "要求：main_questions 给出 3 条开放式主要问题，followup_questions 给出 3 条深入追问的扩展问题，均不带编号前缀。";
constexpr float kGuideTemperature = 0.35f;
constexpr std::int32_t kGuideTokens = 600;
constexpr std::size_t kGuideMinimumPerColumn = 2;

// Puts line breaks between the lines only, with none at the end; an empty list gives an empty
// text.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

// Each column is a single text with one question per line, not a list.
Json InterviewGuide::to_json() const { return Json{{"主要问题", main_questions}, {"扩展问题", followup_questions}}; }

Json topic_candidates_schema() { return object_schema({{"candidates", string_list_schema()}}); }

Json interview_guide_schema() {
  return object_schema({{"main_questions", string_list_schema()}, {"followup_questions", string_list_schema()}});
}

GeneratorResult<TopicCandidates> generate_topic_candidates(const Json& fields, const FlowEngine& engine) {
  // Anything but an object is replaced by an empty one, so the lookups below always start from an
  // object.
  const Json object = fields.is_object() ? fields : Json::object();
  const std::string user = text_at(object, "/目标用户");
  const std::string scene = text_at(object, "/具体场景");
  const std::string problem = text_at(object, "/遇到的问题");
  TopicCandidates local = {
      fill_placeholders(kCandidateFromUser, {user, scene, problem}),
      fill_placeholders(kCandidateFromScene, {scene, user, problem}),
      fill_placeholders(kCandidateFromProblem, {problem, user}),
  };
  const std::string prompt = joined_lines({kCandidatesPromptHead, fill_placeholders(kCandidatesPromptUser, {user}),
                                           fill_placeholders(kCandidatesPromptScene, {scene}),
                                           fill_placeholders(kCandidatesPromptProblem, {problem})});
  const ModelAsk ask{prompt, kCandidatesTemperature, kCandidatesTokens, topic_candidates_schema()};
  return generate_card<TopicCandidates>(
      engine, std::move(local), ask, [](const Json& answer) -> std::optional<TopicCandidates> {
        // Blank entries are skipped before counting. Five usable texts give the first three; three
        // entries with one blank leave two, and the local candidates are used.
        TopicCandidates kept = trimmed_texts_of(answer, "candidates", kCandidateCount);
        if (kept.size() < kCandidateCount) return std::nullopt;
        return kept;
      });
}

GeneratorResult<InterviewGuide> generate_interview_guide(std::string_view topic, std::string_view interviewee,
                                                         std::string_view learn, std::string_view student_question,
                                                         const FlowEngine& engine) {
  // The local main column has three questions, or four when the group wrote its own, which then
  // comes first.
  std::vector<std::string> local_main;
  if (!student_question.empty()) local_main.emplace_back(student_question);
  local_main.push_back(fill_placeholders(kGuideMainExperience, {topic.empty() ? kTopicStandIn : topic}));
  local_main.push_back(fill_placeholders(kGuideMainJudgement, {learn}));
  local_main.push_back(kGuideMainHardest);
  InterviewGuide local{joined_lines(local_main),
                       joined_lines({kGuideFollowupExceptions, kGuideFollowupPeople, kGuideFollowupHindsight})};

  std::vector<std::string> prompt_lines = {kGuidePromptHead, fill_placeholders(kGuidePromptTopic, {topic}),
                                           fill_placeholders(kGuidePromptInterviewee, {interviewee}),
                                           fill_placeholders(kGuidePromptLearn, {learn})};
  // Added only when there is a question, so the model is not asked to keep an empty one.
  if (!student_question.empty())
    prompt_lines.push_back(fill_placeholders(kGuidePromptStudentQuestion, {student_question}));
  prompt_lines.emplace_back(kGuidePromptRules);
  const ModelAsk ask{joined_lines(prompt_lines), kGuideTemperature, kGuideTokens, interview_guide_schema()};

  // The reader captures this string by reference. That holds because generate_card calls the
  // reader, if at all, before it returns.
  const std::string question(student_question);
  return generate_card<InterviewGuide>(
      engine, std::move(local), ask, [&question](const Json& answer) -> std::optional<InterviewGuide> {
        // No limit is passed here, so a longer answer keeps all its usable questions.
        std::vector<std::string> main = trimmed_texts_of(answer, "main_questions");
        std::vector<std::string> followup = trimmed_texts_of(answer, "followup_questions");
        // Counted before the group's question is added, so that question cannot make up for a thin
        // answer: one main question from the model plus the group's own still gives the local
        // guide.
        if (main.size() < kGuideMinimumPerColumn || followup.size() < kGuideMinimumPerColumn) return std::nullopt;
        // The group's own question leads the guide exactly as they wrote it.
        if (!question.empty()) main.insert(main.begin(), question);
        return InterviewGuide{joined_lines(main), joined_lines(followup)};
      });
}

}  // namespace velk
