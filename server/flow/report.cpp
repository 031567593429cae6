/*
 * Writes the six-chapter project report in Markdown, either with the model or from a fixed
 * template. Once the six working steps are confirmed, the model gets the evidence as JSON under a
 * prompt, and its reply is used only if it holds the first and last chapter titles. In all other
 * cases the template is filled with the group's own fields. Both ways read the document through
 * collect_inputs and step_field_string, and neither changes it. The chapter titles in the prompt,
 * the check and the template belong together and must be changed together.
 */
#include "server/flow/report.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_text.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

// The outline named here includes the two titles that report_reply_accepted looks for. If a title
// is reworded here but not in the constants below, replies that follow the prompt are refused.
constexpr const char* REPORT_PROMPT =
    "请根据以下已确认的工作坊六步成果，按六章大纲（一、项目背景；二、团队介绍；三、用户与问题；四、项目过程；"
    "五、成果与影响；六、团队反思）撰写完整中文 Markdown 项目报告，以「# 学生设计思维项目报告」开头，"
    "忠实引用证据，未提供事实标明待补充：";

constexpr std::string_view FIRST_CHAPTER = "一、项目背景";
constexpr std::string_view LAST_CHAPTER = "六、团队反思";

constexpr float REPORT_TEMPERATURE = 0.25f;
constexpr std::int32_t REPORT_TOKEN_BUDGET = 2600;

constexpr std::size_t SUMMARY_CHARS = 120;
constexpr std::size_t WORKING_STEPS = 6;
// The lock rule asks for all six working steps for any index past the
// report's own; that is exactly the report's precondition.
constexpr std::size_t INDEX_PAST_REPORT = 7;

constexpr const char* MEMBERS_LINE = "小组成员：";
// The zero is part of the text and the step number is added after it, so numbers 1 to 6 read 第01步
// to 第06步. A number of two digits would not fit this form.
constexpr const char* SUMMARY_LINE_PREFIX = "第0";
constexpr const char* SUMMARY_LINE_SEPARATOR = "步：";

// Each "{}" is filled in order by local_project_report, in one pass, so a
// "{}" inside a student's text is never taken for a hole.
constexpr std::array<std::string_view, 55> REPORT_TEMPLATE = {
    "# 学生设计思维项目报告",
    "## 一、项目背景",
    "### 1.1 项目缘起与选题动机",
    "本轮工作坊（{} · {}）聚焦命题「{}」，针对{}在{}中面临的「{}」展开实地研究。",
    "### 1.2 项目目标与预期价值",
    "项目致力于帮助{}实现「{}」，围绕「{}」形成可验证的设计原型。",
    "### 1.3 项目范围、周期与资源条件",
    "本轮依托星槎大学澜岫学院（Powered by Loomdeck）Velk 七步工作坊模板完成从共情到测试的完整闭环。",
    "## 二、团队介绍",
    "### 2.1 团队成员与专业背景",
    "{}",
    "### 2.2 成员分工与优势互补",
    "{}",
    "### 2.3 团队协作方式与决策机制",
    "小组采用独立发散、白板便利贴聚类与民主投票的方式共同确认每一步产物。",
    "## 三、用户与问题",
    "### 3.1 目标用户与典型使用场景",
    "目标用户为{}，典型场景发生在「{}」。",
    "### 3.2 用户面临的困难与现有应对方式",
    "主要困难是「{}」，核心阻碍为「{}」。",
    "### 3.3 调研证据与核心需求",
    "针对「{}」的共情访谈记录到关键原话：「{}」（当时情境：{}），提炼核心需求为：{}。",
    "### 3.4 核心设计问题与成功标准",
    "本轮确认 HMW：{}。验证目标：{}。",
    "## 四、项目过程",
    "### 4.1 共情：通过访谈与观察了解用户经历",
    "拟定主要问题与扩展问题两栏访谈提纲，采集真实原话与现场情境形成人物发现卡（2-2）。",
    "### 4.2 定义：从调研发现中提炼设计挑战",
    "构建用户画像「{}」，收敛出开放式 HMW 问题定义卡（3-2）。",
    "### 4.3 构思：提出备选方案并说明取舍依据",
    "通过 Crazy 8s 速写与 SCAMPER 深化，小组投票选定方案：「{}」，使用过程：{}。",
    "### 4.4 原型：将关键想法转化为可体验的样稿或模型",
    "原型用途：「{}」；展示图说明：「{}」。",
    "### 4.5 测试：观察用户表现，根据反馈修改并复测",
    "围绕测试目标「{}」收集现场反馈：「{}」，确定本轮优先改进项：「{}」。",
    "### 4.6 实施：在真实场景中试点与交付",
    "{}",
    "## 五、成果与影响",
    "### 5.1 最终设计成果与使用方式",
    "本轮形成 10 份结构化 Velk 卡片（1-1 至 6-3），最终方案为「{}」。",
    "### 5.2 目标达成情况与成效证据",
    "{}",
    "### 5.3 对用户及相关参与者的实际影响",
    "方案预期可帮助{}在{}中显著改善体验，实际成效待下一轮复测继续取证。",
    "### 5.4 成果的适用范围与延续条件",
    "适用于具备相似用户场景的试点环境，延续运行需明确数据口径与协作机制。",
    "## 六、团队反思",
    "### 6.1 关键转折与团队认知的变化",
    "从表层现象深入到「{}」，团队对真实痛点的理解更加精准。",
    "### 6.2 团队协作中的收获与不足",
    "七步逐项确认机制保证了证据链完整，后续可扩大真实访谈与现场复测样本。",
    "### 6.3 成员个人贡献与能力成长",
    "待团队成员结合个人负责环节补录成长反思。",
    "### 6.4 再做一次时会保留的方法与改进的做法",
    "保留独立速写、SCAMPER 追问与四格反馈法，下一轮优先落实：「{}」。",
};

// Everything the report reads from the document, collected once so the
// evidence and the local template cannot disagree.
struct ReportInputs {
  std::string title;
  std::string team_name;
  std::string members;
  std::string chosen_topic;
  std::string chosen_hmw;
  // This and the next two come from the report's own facts, not from a step, and hold the
  // placeholder when no fact was given.
  std::string division_of_labour;
  std::string implementation_progress;
  std::string evidence_of_results;
};

ReportInputs collect_inputs(const Json& doc) {
  ReportInputs in;
  // The title alone has a default wording; team name, members, topic and HMW are taken as read.
  in.title = string_at(doc, "/title").value_or(REPORT_DEFAULT_TITLE);
  in.team_name = text_at(doc, "/teamName");
  in.members = text_at(doc, "/members");
  in.chosen_topic = text_at(doc, "/steps/0/chosen");
  in.chosen_hmw = text_at(doc, "/steps/2/hmwChoice");
  // The fact ids are section numbers of the template: 2.1 is about the team, 4.6 about
  // implementation and 5.2 about evidence of results. Renumbering a section means changing the id
  // here and wherever the facts are written.
  in.division_of_labour = report_fact_or_placeholder(doc, "2.1");
  in.implementation_progress = report_fact_or_placeholder(doc, "4.6");
  in.evidence_of_results = report_fact_or_placeholder(doc, "5.2");
  return in;
}

std::size_t board_photo_count(const Json& doc) {
  std::size_t total = 0;
  // Indexes 0 to 5 are the working steps; photos held by the report step itself are not counted.
  for (std::size_t i = 0; i < WORKING_STEPS; ++i) {
    total += count_at(doc, "/steps/" + std::to_string(i) + "/boardPhotos");
  }
  return total;
}

Json activity_summary_lines(const Json& doc) {
  Json lines = Json::array();
  for (std::size_t i = 0; i < WORKING_STEPS; ++i) {
    const Json* logs = value_at(doc, "/steps/" + std::to_string(i) + "/activityLogs");
    // A step without a log list is passed over, so the result is always an array, empty when no
    // step has a summary.
    if (logs == nullptr || !logs->is_array()) continue;
    for (const Json& log : *logs) {
      auto summary = string_at(log, "/summary");
      // A log without a summary text adds no line, not even an empty one.
      if (!summary) continue;
      // The index is turned into the step number people see: a log at index 2 becomes 第03步： and
      // the start of its summary. The cut at 120 characters keeps long recordings from filling the
      // prompt.
      lines.push_back(SUMMARY_LINE_PREFIX + std::to_string(i + 1) + SUMMARY_LINE_SEPARATOR +
                      first_chars(*summary, SUMMARY_CHARS));
    }
  }
  return lines;
}

// The space after the two signs matters: "### 1.1" has a third sign in that place and so is not
// taken for a chapter.
bool is_chapter_heading(std::string_view line) { return starts_with(line, "## "); }
// A line that is only a hole, such as the text of 2.1, counts as section text too. The test runs
// on the template before filling, so what a student wrote cannot change the layout.
bool is_section_text(std::string_view line) { return !starts_with(line, "#"); }

// The title, each chapter heading and each section text but the last are
// followed by a blank line; a section heading runs straight into its text.
const std::string& report_template_text() {
  // Joined on the first call and kept for the life of the program, which is why a reference can be
  // returned.
  static const std::string text = [] {
    std::string joined;
    for (std::size_t i = 0; i < REPORT_TEMPLATE.size(); ++i) {
      const std::string_view line = REPORT_TEMPLATE[i];
      joined.append(line);
      // Leaves before any break is added, so the text ends with its last sentence.
      if (i + 1 == REPORT_TEMPLATE.size()) break;
      joined.push_back('\n');
      // The title needs its own test because "# " matches neither helper. For chapter one the
      // result is the chapter heading, a blank line, the heading of 1.1, its text on the very next
      // line, and another blank line.
      if (i == 0 || is_chapter_heading(line) || is_section_text(line)) joined.push_back('\n');
    }
    return joined;
  }();
  return text;
}

}  // namespace

bool six_steps_confirmed(const Json& doc) { return earlier_steps_confirmed(doc, INDEX_PAST_REPORT); }

std::string report_fact_or_placeholder(const Json& doc, std::string_view id) {
  // The id is made into a single pointer segment. A dot has no special meaning in a JSON pointer,
  // so "2.1" is one key under facts and not a path of two.
  return string_at(doc, "/report/facts/" + pointer_segment(id)).value_or(REPORT_FACT_PLACEHOLDER);
}

// Gathers what the model may cite under the Chinese labels it will read. In the loops the field
// name serves as the label as well; the single assignments are those where the two differ or the
// value is not a step field, such as 入选点子, which is read from 一句话点子.
Json build_report_evidence(const Json& doc) {
  const ReportInputs in = collect_inputs(doc);
  auto field = [&doc](std::size_t step, const char* name) { return step_field_string(doc, step, name); };
  Json evidence = Json::object();
  evidence["项目名称"] = in.title;
  evidence["小组名称"] = in.team_name;
  evidence["小组成员"] = in.members;
  evidence["本轮命题"] = in.chosen_topic;
  for (const char* name : {"目标用户", "具体场景", "遇到的问题"}) evidence[name] = field(0, name);
  for (const char* name : {"访谈对象", "一句原话", "当时情境"}) evidence[name] = field(1, name);
  for (const char* name : {"画像名称", "核心需求", "核心阻碍", "期望结果"}) evidence[name] = field(2, name);
  evidence["确认HMW"] = in.chosen_hmw;
  evidence["入选点子"] = field(3, "一句话点子");
  evidence["使用过程"] = field(3, "使用过程");
  for (const char* name : {"原型用途", "展示图说明"}) evidence[name] = field(4, name);
  for (const char* name : {"测试目标", "现场反馈", "本轮改进"}) evidence[name] = field(5, name);
  evidence["团队分工"] = in.division_of_labour;
  evidence["实施进展"] = in.implementation_progress;
  evidence["成效证据"] = in.evidence_of_results;
  // The model is told how many photos there are, not what they show. This count and the recording
  // summaries go into the evidence only; the local report uses neither.
  evidence["线下白板与便利贴照片数"] = board_photo_count(doc);
  evidence["线下小组讨论录音摘要"] = activity_summary_lines(doc);
  return evidence;
}

std::string build_report_prompt(const Json& evidence) {
  // The explicit string is needed since two plain character pointers cannot be added.
  return std::string(REPORT_PROMPT) + "\n" + to_file_text(evidence);
}

bool report_reply_accepted(std::string_view reply) {
  // Looks for both titles anywhere in the reply, without checking their order or the chapters
  // between. A reply that runs out of tokens in chapter four has no 六、团队反思 and is refused.
  return contains(reply, FIRST_CHAPTER) && contains(reply, LAST_CHAPTER);
}

std::string local_project_report(const Json& doc) {
  const ReportInputs in = collect_inputs(doc);
  auto field = [&doc](std::size_t step, const char* name) { return step_field_string(doc, step, name); };
  // The values fetched here by name are those that fill more than one hole, so the sections
  // repeating them cannot differ.
  const std::string user = field(0, "目标用户");
  const std::string scene = field(0, "具体场景");
  const std::string problem = field(0, "遇到的问题");
  const std::string obstacle = field(2, "核心阻碍");
  const std::string idea = field(3, "一句话点子");
  const std::string test_goal = field(5, "测试目标");
  const std::string improvement = field(5, "本轮改进");
  // With members recorded, 2.1 reads 小组成员： and their names. Without them it shows the division of
  // labour, so 2.1 and 2.2 then carry the same text.
  const std::string members_line = in.members.empty() ? in.division_of_labour : std::string(MEMBERS_LINE) + in.members;

  // Values are matched to holes by position alone: 36 values for the 36 holes of the template. The
  // section numbers at the side show where each group ends. A hole added to the template needs its
  // value at the same place here, otherwise every later value slips into the wrong sentence; a new
  // hole in 2.2, for example, would take the user meant for 3.1.
  return fill_placeholders(report_template_text(), {
                                                       in.team_name,
                                                       in.title,
                                                       in.chosen_topic,
                                                       user,
                                                       scene,
                                                       problem,  // 1.1
                                                       user,
                                                       field(2, "期望结果"),
                                                       idea,                   // 1.2
                                                       members_line,           // 2.1
                                                       in.division_of_labour,  // 2.2
                                                       user,
                                                       scene,  // 3.1
                                                       problem,
                                                       obstacle,  // 3.2
                                                       field(1, "访谈对象"),
                                                       field(1, "一句原话"),
                                                       field(1, "当时情境"),
                                                       field(2, "核心需求"),  // 3.3
                                                       in.chosen_hmw,
                                                       test_goal,             // 3.4
                                                       field(2, "画像名称"),  // 4.2
                                                       idea,
                                                       field(3, "使用过程"),  // 4.3
                                                       field(4, "原型用途"),
                                                       field(4, "展示图说明"),  // 4.4
                                                       test_goal,
                                                       field(5, "现场反馈"),
                                                       improvement,                 // 4.5
                                                       in.implementation_progress,  // 4.6
                                                       idea,                        // 5.1
                                                       in.evidence_of_results,      // 5.2
                                                       user,
                                                       scene,        // 5.3
                                                       obstacle,     // 6.1
                                                       improvement,  // 6.4
                                                   });
}

Outcome<ProjectReport> generate_project_report(const Json& doc, bool use_local_model, const FlowEngine& engine) {
  // Checked before either way of writing, and the only case in which this function fails.
  if (!six_steps_confirmed(doc)) return Outcome<ProjectReport>::failure(REPORT_STEPS_UNCONFIRMED_ERROR);
  // The caller has to ask for the model and the engine has to have one; otherwise the template is
  // used straight away.
  if (use_local_model && engine.has_model()) {
    ModelAsk ask;
    ask.user = build_report_prompt(build_report_evidence(doc));
    ask.temperature = REPORT_TEMPERATURE;
    ask.num_predict = REPORT_TOKEN_BUDGET;
    Outcome<std::string> reply = engine.text_turn(ask);
    // The ok test guards the reading of the value. A failed turn and a refused reply both fall
    // through to the local report, and no error is passed on.
    if (reply.ok() && report_reply_accepted(reply.value())) {
      // The text is moved out of the reply, which is not used again; true marks the report as the
      // model's work.
      return Outcome<ProjectReport>::success(ProjectReport{std::move(reply).value(), true});
    }
  }
  // The false flag is the caller's only sign that the template was used, whether by choice or
  // because the model gave nothing usable.
  return Outcome<ProjectReport>::success(ProjectReport{local_project_report(doc), false});
}

}  // namespace velk
