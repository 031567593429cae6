// Steps 04 to 06 over HTTP on the real server, from a workshop whose steps 01
// to 03 were confirmed through the routes alone: once with no model (local
// templates) and once with a fake Ollama that answers every turn by its schema.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/base/json_read.h"
#include "server/base/json_text.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeOllama;
using fakes::FakeRequest;
using fakes::FakeResponse;
using testing::HttpResponse;
using testing::ServerProcess;

constexpr const char* kModel = "qwen3.5:4b";
// Each kind of answer has its own wording, so a failed expectation shows which branch of
// model_content() was taken.
constexpr const char* kModelComment = "这个点子很贴心，接着说说它怎么用。";
constexpr const char* kModelQuestion = "能否让食堂阿姨代替屏幕读出菜名？";
constexpr const char* kModelReply = "模型已记下";

// Offers ten panels although the storyboard holds nine. The walk expects nine ending with 模型格9, so
// the surplus one has to be cut off.
Json model_panels() {
  Json panels = Json::array();
  for (int i = 1; i <= 10; ++i) panels.push_back(Json{{"title", "模型格" + std::to_string(i)}, {"desc", "分镜"}});
  return panels;
}

const Json kModelGrid = {{"positive", "模型：用户认可大字菜单"},
                         {"negative", "模型：配图太小"},
                         {"question", "模型：谁来读菜名？"},
                         {"newIdea", "模型：放大字号"}};

// What a model would say to each kind of turn the flow makes: the JSON turns
// are told apart by their schema, the text turns by their prompt.
std::string model_content(const Json& request) {
  // A request without a schema is a text turn. Its user message decides: one beginning with 本轮
  // HMW： wants a SCAMPER question, and anything else gets the short comment on an idea.
  const Json* properties = value_at(request, "/format/properties");
  if (properties == nullptr) {
    const std::string user = text_at(request, "/messages/1/content");
    return user.rfind("本轮 HMW：", 0) == 0 ? kModelQuestion : kModelComment;
  }
  if (properties->contains("panels")) return to_wire_text(Json{{"panels", model_panels()}});
  if (properties->contains("positive")) return to_wire_text(kModelGrid);
  // Both field extractions look alike from outside, so the names of the wanted fields tell step 05
  // from step 06. Other names get an empty object along with the same reply.
  const Json* names = value_at(request, "/format/properties/fields/properties");
  Json fields = Json::object();
  if (names != nullptr && names->contains("原型用途")) {
    fields = {{"原型用途", "验证老人能否独立点餐"}, {"展示图说明", "大字菜单界面"}};
  } else if (names != nullptr && names->contains("现场反馈")) {
    fields = {{"现场反馈", "用户说字太小"}, {"本轮改进", "放大字号"}};
  }
  return to_wire_text(Json{{"fields", fields}, {"reply", kModelReply}});
}

// Installs the responder that turns each request into a chat answer. It echoes the model name it
// was asked for and puts the result of model_content() into the message as text.
void answer_by_schema(FakeOllama& ollama) {
  ollama.server().set_responder([](const FakeRequest& request) {
    auto body = parse_json_text(request.body);
    const Json parsed = body ? body.value() : Json();
    Json reply = {{"model", text_at(parsed, "/model")},
                  {"created_at", "2026-01-01T00:00:00Z"},
                  {"message", {{"role", "assistant"}, {"content", model_content(parsed)}}},
                  {"done", true}};
    return FakeResponse::json(200, to_wire_text(reply));
  });
}

// Creates one workshop on its own server and sends every step request through post(). Steps are
// counted from 0, so step 3 in the calls is 第 04 步.
class Walk {
 public:
  explicit Walk(Json engine) {
    HttpResponse made = server_.json("POST", "/api/workshops", {{"title", "食堂点餐"}, {"engine", std::move(engine)}});
    EXPECT_EQ(made.status, 200u) << made.body;
    id_ = made.json()["workshop"]["id"].get<std::string>();
  }

  // Returns the whole answer, with the workshop under its own key, which is the form step_of()
  // expects.
  Json action(std::size_t step, Json body, unsigned status = 200) {
    HttpResponse r = post(step, "action", std::move(body));
    EXPECT_EQ(r.status, status) << r.body;
    return r.json();
  }
  Json message(std::size_t step, const std::string& text) {
    HttpResponse r = post(step, "message", {{"message", text}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json();
  }
  Json enter(std::size_t step) {
    HttpResponse r = post(step, "enter", Json::object());
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json();
  }
  HttpResponse post(std::size_t step, const std::string& route, Json body) {
    return server_.json("POST", "/api/workshops/" + id_ + "/steps/" + std::to_string(step) + "/" + route, body);
  }
  // Asks the server for the workshop, while stored_text() reads the file itself. Comparing the raw
  // text also notices a change in layout or key order that equal JSON values would hide.
  Json stored() { return server_.get("/api/workshops/" + id_).json()["workshop"]; }
  std::string stored_text() { return testing::read_text_file(server_.data_dir() / (id_ + ".json")); }

  // Steps 01 to 03 as the page leaves them: fields, the chosen HMW, confirmed.
  void confirm_first_three_steps() {
    // The place and the HMW chosen below are used again later: the walk with a model looks for
    // both in the prompts of steps 04 and 05.
    action(0, {{"action", "update_field"}, {"key", "具体场景"}, {"value", "社区食堂"}});
    action(0, {{"action", "confirm_step"}});
    action(1, {{"action", "confirm_step"}});
    action(2, {{"action", "choose_hmw"}, {"text", "我们如何帮助老人快速点餐？"}});
    Json done = action(2, {{"action", "confirm_step"}});
    // A failed ASSERT leaves only this function; the calling test goes on.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(done["workshop"]["steps"][i]["confirmed"], true) << i;
  }

 private:
  ServerProcess server_;
  std::string id_;
};

// Refers into `reply`, so the result is valid only while that object lives and is not assigned
// again.
const Json& step_of(const Json& reply, std::size_t n) { return reply["workshop"]["steps"][n]; }

// Walks the three steps; `ai` says whether a model answers.
void walk_steps_04_to_06(Walk& walk, bool ai) {
  walk.confirm_first_three_steps();
  ASSERT_EQ(walk.enter(3)["unlocked"], true);

  // 第 04 步: sketch, seed, SCAMPER, vote, winner, usage, test.
  Json r = walk.message(3, "速写点子：大字菜单");
  EXPECT_EQ(r["reply"],
            ai ? kModelComment : "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。");
  EXPECT_EQ(r["aiPowered"], ai);
  EXPECT_EQ(step_of(r, 3)["ideas"]["sketches"], Json::array({"大字菜单"}));

  // Choosing the seed moves the board on to SCAMPER and asks a first question; without a model it
  // starts with S.
  r = walk.action(3, {{"action", "ideas_seed"}, {"seed", "大字菜单"}});
  EXPECT_EQ(step_of(r, 3)["ideas"]["phase"], "scamper");
  EXPECT_EQ(step_of(r, 3)["ideas"]["scamperQuestion"],
            ai ? kModelQuestion : "S · 替换：可以换掉哪一个人、工具或环节？");
  r = walk.action(3, {{"action", "ideas_scamper_method"}, {"method", "M · 调整"}});
  EXPECT_EQ(step_of(r, 3)["ideas"]["scamperQuestion"],
            ai ? kModelQuestion : "M · 调整：可以改变哪个环节的时长、形式或规模？");
  // A half-width colon after the label works as well. The variant is filed under the method chosen
  // just before, M.
  r = walk.message(3, "改造点子:菜单配上菜品照片");
  EXPECT_EQ(step_of(r, 3)["ideas"]["variants"],
            Json::array({Json{{"detail", "菜单配上菜品照片"}, {"method", "M · 调整"}}}));

  walk.action(3, {{"action", "ideas_phase"}, {"phase", "vote"}});
  // While voting, a message gets a fixed answer and no model is asked, so aiPowered is false in
  // both walks.
  r = walk.message(3, "我们投大字菜单");
  EXPECT_EQ(r["reply"], "请先在下方卡片中点击选择方案或投票操作。");
  EXPECT_EQ(r["aiPowered"], false);
  // A vote without a delta counts as 1, so this and the next one add up to 1 + 2 = 3. Taking one
  // from an idea with no votes leaves it at 0.
  walk.action(3, {{"action", "ideas_vote"}, {"text", "大字菜单"}});
  walk.action(3, {{"action", "ideas_vote"}, {"text", "大字菜单"}, {"delta", 2}});
  r = walk.action(3, {{"action", "ideas_vote"}, {"text", "菜单配照片"}, {"delta", -1}});
  EXPECT_EQ(step_of(r, 3)["ideas"]["votes"], (Json{{"大字菜单", 3}, {"菜单配照片", 0}}));

  r = walk.action(3, {{"action", "ideas_select_winner"}, {"text", "大字菜单"}});
  EXPECT_EQ(step_of(r, 3)["ideas"]["phase"], "usage");
  // In the usage phase a message without a label becomes 使用过程. The labelled one after it fills the
  // last field and moves the phase to ready.
  walk.message(3, "进门、看大字菜单、指给阿姨");
  r = walk.message(3, "最想验证什么：老人能否独立点餐");
  // Refers into `r`; the confirm action below leaves `r` alone, so the reference holds through
  // these checks.
  const Json& step04 = step_of(r, 3);
  EXPECT_EQ(step04["fields"], (Json{{"一句话点子", "大字菜单"},
                                    {"使用过程", "进门、看大字菜单、指给阿姨"},
                                    {"最想验证什么", "老人能否独立点餐"}}));
  EXPECT_EQ(step04["ideas"]["phase"], "ready");
  // Complete fields only make confirmation possible; the step stays unconfirmed until
  // confirm_step.
  EXPECT_EQ(step04["canConfirm"], true);
  EXPECT_EQ(step04["confirmed"], false);
  EXPECT_EQ(step04["notes"].size(), 5u) << "four board messages and the winner; the fixed answer adds none";
  walk.action(3, {{"action", "confirm_step"}});

  // 第 05 步: the two fields, the storyboard form, edits, approval, a picture.
  r = walk.message(4, "原型用途：验证老人能否独立点餐\n展示图说明：大字菜单界面");
  EXPECT_EQ(r["aiPowered"], ai);
  EXPECT_EQ(step_of(r, 4)["canConfirm"], true);
  r = walk.action(4, {{"action", "select_prototype_type"}, {"typeIndex", 2}});
  const Json& panels = step_of(r, 4)["storyboardPanels"];
  ASSERT_EQ(panels.size(), 9u);
  EXPECT_EQ(panels[0]["title"], ai ? "模型格1" : "01 · 场景开启");
  EXPECT_EQ(panels[8]["title"], ai ? "模型格9" : "09 · 完成并复盘");
  EXPECT_EQ(step_of(r, 4)["prototypeImage"], 2);
  // The note of this choice is not marked as a model's work, even when the model wrote the panels.
  EXPECT_EQ(step_of(r, 4)["notes"].back()["aiPowered"], false);

  // A copy is needed: `panels` points into `r`, which the next action replaces.
  Json edited = panels;
  // Titles are trimmed and unknown keys dropped, so " 进门 " is saved as "进门" and "extra"
  // disappears. The edited storyboard is unapproved, which is why approval comes after the edit.
  edited[0] = Json{{"title", " 进门 "}, {"desc", "看到大字菜单"}, {"extra", true}};
  r = walk.action(4, {{"action", "update_storyboard_panels"}, {"panels", edited}});
  EXPECT_EQ(step_of(r, 4)["storyboardPanels"][0], (Json{{"title", "进门"}, {"desc", "看到大字菜单"}}));
  EXPECT_EQ(step_of(r, 4)["storyApproved"], false);
  r = walk.action(4, {{"action", "approve_storyboard"}});
  EXPECT_EQ(step_of(r, 4)["storyApproved"], true);
  // One upload is saved in two places: as the prototype picture and as a board photo, whose .jpg
  // ending goes with image/jpeg.
  r = walk.action(4, {{"action", "upload_prototype_image"}, {"dataUrl", "data:image/jpeg;base64,/9j/"}});
  EXPECT_EQ(step_of(r, 4)["customPrototypeImage"], "data:image/jpeg;base64,/9j/");
  ASSERT_EQ(step_of(r, 4)["boardPhotos"].size(), 1u);
  EXPECT_EQ(step_of(r, 4)["boardPhotos"][0]["name"], "第05步-原型草图.jpg");
  walk.action(4, {{"action", "confirm_step"}});

  // 第 06 步: the goal from step 04, the materials, the feedback grid.
  r = walk.enter(5);
  // The test goal is 最想验证什么 from step 04, copied when the step is entered.
  EXPECT_EQ(step_of(r, 5)["fields"], (Json{{"测试目标", "老人能否独立点餐"}}));
  r = walk.action(5, {{"action", "confirm_test_materials"}});
  EXPECT_EQ(step_of(r, 5)["ready"], true);
  r = walk.message(5, "现场反馈：用户说字太小\n本轮改进：放大字号");
  EXPECT_EQ(r["aiPowered"], ai);
  EXPECT_EQ(
      r["reply"],
      ai ? std::string(kModelReply) + "\n\n✓ 已汇总现场反馈并整理四格表与迭代记录卡，核对后请点击「确认本步成果」。"
         : "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 步生成项目报告。");
  // Without a model two cells quote the message: 现场反馈 goes into positive and 本轮改进 into newIdea.
  // The other two contain nothing of what was typed.
  const Json local_grid = {{"positive", "现场记录：用户说字太小"},
                           {"negative", "待核对：部分状态或操作提示仍易混淆"},
                           {"question", "待追问：确认权限与边界条件是否清晰？"},
                           {"newIdea", "改进方向：放大字号"}};
  EXPECT_EQ(step_of(r, 5)["feedbackGrid"], ai ? kModelGrid : local_grid);
  EXPECT_EQ(step_of(r, 5)["canConfirm"], true);
  EXPECT_EQ(step_of(r, 5)["ready"], true);

  // Builds the grid again from the saved feedback. With a model this is the second grid request in
  // the count of eleven.
  r = walk.action(5, {{"action", "resynthesize_feedback"}});
  EXPECT_EQ(step_of(r, 5)["notes"].back()["reply"], ai ? "已由本地模型重新整理四格反馈表，右侧卡片已同步更新。"
                                                       : "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。");
  r = walk.action(5, {{"action", "confirm_step"}});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(step_of(r, i)["confirmed"], true) << i;
  EXPECT_EQ(walk.stored(), r["workshop"]) << "the last reply is what was saved";
}

TEST(StepsFourToSixWalk, WithoutAModelEverythingComesFromTheLocalTemplates) {
  Walk walk(Json{{"model", ""}});
  walk_steps_04_to_06(walk, false);
}

TEST(StepsFourToSixWalk, WithAModelItsAnswersAreUsed) {
  // Created and given its responder before the walk starts its server, and destroyed after it.
  FakeOllama ollama;
  answer_by_schema(ollama);
  Walk walk(Json{{"model", kModel}, {"port", ollama.port()}});
  walk_steps_04_to_06(walk, true);

  std::vector<Json> asked = ollama.bodies_to("/api/chat");
  // Comments on four board messages, two SCAMPER questions, two extractions,
  // the storyboard and the grid twice.
  EXPECT_EQ(asked.size(), 11u);
  std::string prompts;
  // Joins the user messages of the requests, so the searches below need not know which one carried
  // a text.
  for (const Json& body : asked) prompts += text_at(body, "/messages/1/content") + "\n";
  // The question's prompt brings together the HMW chosen in step 03 and the seed chosen in step
  // 04.
  EXPECT_NE(prompts.find("本轮 HMW：我们如何帮助老人快速点餐？\n当前改造起点点子：「大字菜单」"), std::string::npos);
  // The storyboard prompt draws on three steps: the place from 01, the winning idea from 04 and
  // both fields from 05.
  EXPECT_NE(prompts.find(
                "- 场景：社区食堂\n- 入选点子：大字菜单\n- 原型用途：验证老人能否独立点餐\n- 展示图说明：大字菜单界面"),
            std::string::npos);
  EXPECT_NE(prompts.find("- 现场反馈：用户说字太小\n- 本轮改进：放大字号"), std::string::npos);
}

TEST(StepsFourToSixRoutes, RefusalsAnswerTheirTextAndLeaveTheFileAlone) {
  Walk walk(Json{{"model", ""}});
  // A locked step answers 400 to a message but 403 to an action, and the message's error names the
  // step to be finished first.
  HttpResponse locked = walk.post(3, "message", {{"message", "速写点子：大字菜单"}});
  EXPECT_EQ(locked.status, 400u);
  EXPECT_EQ(locked.body, "{\"error\":\"请先完成并确认第 03 步，再进入当前步骤。\"}");
  HttpResponse locked_action = walk.post(4, "action", {{"action", "approve_storyboard"}});
  EXPECT_EQ(locked_action.status, 403u);

  walk.confirm_first_three_steps();
  // Step 04 is confirmed without any field, so 最想验证什么 stays empty. Step 06 is open but has no test
  // goal, which is what the confirm_test_materials case below needs.
  walk.action(3, {{"action", "confirm_step"}});
  walk.action(4, {{"action", "confirm_step"}});
  const std::string before = walk.stored_text();
  struct Case {
    std::size_t step;
    const char* route;
    Json body;
    unsigned status;
    const char* reply;
  };
  // A label followed only by U+3000 counts as empty, and panels given as a string are not an
  // array. ideas_vote is valid in step 04 but not in step 06.
  const std::vector<Case> cases = {
      {3, "message", {{"message", "速写点子：\u3000"}}, 400, "{\"error\":\"请输入具体内容。\"}"},
      {4,
       "action",
       {{"action", "update_storyboard_panels"}, {"panels", "九格"}},
       400,
       "{\"error\":\"缺少故事板分镜数组\"}"},
      {5, "action", {{"action", "confirm_test_materials"}}, 400, "{\"error\":\"请先确认测试目标\"}"},
      {5, "action", {{"action", "ideas_vote"}, {"text", "大字菜单"}}, 400, "{\"error\":\"不支持的操作：ideas_vote\"}"},
  };
  for (const Case& c : cases) {
    HttpResponse r = walk.post(c.step, c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.body, c.reply);
    // The file is compared after every case, so the first refusal that writes anything different
    // is named by its own message.
    EXPECT_EQ(walk.stored_text(), before) << c.reply;
  }
}

}  // namespace
}  // namespace velk
