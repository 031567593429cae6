// A team goes from a fresh workshop to a confirmed step 03 through HTTP alone:
// once with no language model (every card from the local templates) and once
// with a fake Ollama answering every kind of request the three steps make.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "server/base/json_text.h"
#include "tests/fakes/fake_ollama.h"
#include "tests/support/velk_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;
using fakes::FakeRequest;
using fakes::FakeResponse;

// Drives one workshop on a server of its own. message() and action() insist on a 200 and on the
// answer matching the file on disk; post() and enter() hand back the raw response, so a test can
// also look at refusals.
class Walk {
 public:
  explicit Walk(Json engine) {
    HttpResponse made = server_.json("POST", "/api/workshops", {{"title", "社区食堂"}, {"engine", std::move(engine)}});
    EXPECT_EQ(made.status, 200u) << made.body;
    id_ = made.json()["workshop"]["id"].get<std::string>();
  }

  // The route's answer object; the test fails unless it is a 200.
  Json message(int step, const std::string& text) {
    return ok(post(step, "message", {{"message", text}}), "message " + text);
  }
  Json action(int step, Json body) {
    // Taken before the body is moved into the request, because it is needed afterwards to label a
    // failure.
    const std::string what = to_wire_text(body);
    Json answer = ok(post(step, "action", std::move(body)), "action " + what);
    EXPECT_EQ(answer.size(), 1u) << "an action answers the workshop alone";
    return answer["workshop"];
  }
  HttpResponse post(int step, const std::string& route, Json body) const {
    return server_.json("POST", "/api/workshops/" + id_ + "/steps/" + std::to_string(step) + "/" + route, body);
  }
  // Sends the request with no body at all, unlike post(), which always sends JSON. Steps are
  // counted from 0 in the path, so enter(1) opens step 02.
  HttpResponse enter(int step) const {
    HttpRequest request;
    request.method = "POST";
    request.target = "/api/workshops/" + id_ + "/steps/" + std::to_string(step) + "/enter";
    return server_.request(request);
  }
  // Reads the saved workshop straight from the data folder, not through a route, so it shows what
  // really reached the disk.
  Json stored() const { return parse_json_text(read_text_file(server_.data_dir() / (id_ + ".json"))).value(); }
  fs::path snapshot() const { return server_.output_dir() / id_ / "workshop-snapshot.json"; }

 private:
  Json ok(const HttpResponse& response, const std::string& what) {
    EXPECT_EQ(response.status, 200u) << what << ": " << response.body;
    Json answer = response.json();
    // What the route answered is what it saved.
    EXPECT_EQ(answer["workshop"], stored()) << what;
    return answer;
  }

  ServerProcess server_;
  std::string id_;
};

// The newest note of a step. The result points into `workshop`, which must stay alive and
// unchanged while it is used, and the step must already have a note, since back() on an empty
// array is undefined.
const Json& note(const Json& workshop, int step) { return workshop["steps"][step]["notes"].back(); }

TEST(StepsWalk, NoModelFromFreshWorkshopToConfirmedStep03) {
  Walk walk(Json{{"model", ""}});
  // Step 02 stays closed until step 01 is confirmed; the same call succeeds further down, after a
  // topic has been chosen.
  EXPECT_EQ(walk.enter(1).status, 403u);

  // Step 01: the three fields over two messages, then local candidates.
  Json answer = walk.message(0, "目标用户：社区老人，具体场景：社区食堂");
  EXPECT_EQ(answer["reply"], "还需要补充：遇到的问题。请先告诉我「遇到的问题」。");
  answer = walk.message(0, "遇到的问题：看不清菜单");
  EXPECT_EQ(answer["reply"], "可以从三个角度研究。请比较后点选一个作为本轮命题。");
  EXPECT_EQ(answer["aiPowered"], false);
  // Without a model the three fields are set into fixed sentences, so the exact wording can be
  // expected.
  EXPECT_EQ(answer["workshop"]["steps"][0]["candidates"],
            Json::array({"社区老人在社区食堂时，如何应对「看不清菜单」？",
                         "在社区食堂中，社区老人需要哪些信息来判断如何处理「看不清菜单」？",
                         "当「看不清菜单」发生时，社区老人如何协调各方并决定先处理什么？"}));
  // People count the topics from 1, so 命题 2 is candidates[1]. A topic of their own is appended
  // instead, which makes four.
  answer = walk.message(0, "修改命题 2：社区老人点餐时最需要哪些菜单信息？");
  EXPECT_EQ(answer["workshop"]["steps"][0]["candidates"][1], "社区老人点餐时最需要哪些菜单信息？");
  answer = walk.message(0, "自拟命题：怎样让老人十秒内点好餐？");
  EXPECT_EQ(answer["workshop"]["steps"][0]["candidates"].size(), 4u);

  // The action counts from 0: index 1 is the topic edited above, and the note calls it 命题 2 again.
  // Choosing also fills the field and confirms the step, with no separate confirm_step.
  Json ws = walk.action(0, {{"action", "choose_topic"}, {"index", 1}});
  EXPECT_EQ(ws["steps"][0]["chosen"], "社区老人点餐时最需要哪些菜单信息？");
  EXPECT_EQ(ws["steps"][0]["fields"]["本轮命题"], "社区老人点餐时最需要哪些菜单信息？");
  EXPECT_EQ(ws["steps"][0]["confirmed"], true);
  EXPECT_EQ(note(ws, 0)["value"], "选用命题 2");
  EXPECT_TRUE(fs::exists(walk.snapshot()));
  EXPECT_EQ(walk.enter(1).status, 200u);

  // Step 02: own question, guide draft, a hand edit, confirmation.
  walk.message(1, "学生拟题：您点餐时先看什么？");
  answer = walk.message(1, "访谈对象：食堂阿姨，想了解什么：老人点餐时卡在哪里");
  EXPECT_EQ(answer["reply"], "已为「食堂阿姨」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。");
  const Json guide = answer["workshop"]["steps"][1]["guideDraft"];
  EXPECT_EQ(guide["主要问题"].get<std::string>().rfind("您点餐时先看什么？\n", 0), 0u);
  EXPECT_EQ(answer["workshop"]["steps"][1]["guideVersion"], 1);
  // Naming a column and giving its new text replaces that column directly and raises the version
  // from 1 to 2.
  answer = walk.message(1, "修改扩展问题：还有谁会帮老人点餐？");
  EXPECT_EQ(answer["reply"], "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。");
  // No column and no new text, so the guide stays as it is and the reply explains how to edit. The
  // confirmation below still speaks of V2.
  answer = walk.message(1, "第一条太长");
  EXPECT_EQ(answer["reply"], "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。");

  ws = walk.action(1, {{"action", "confirm_guide"}});
  // Confirming the guide makes the step ready but does not finish it; the interview and the
  // discovery card still come before confirm_step.
  EXPECT_EQ(ws["steps"][1]["ready"], true);
  EXPECT_EQ(ws["steps"][1]["fields"]["扩展问题"], "还有谁会帮老人点餐？");
  EXPECT_EQ(note(ws, 1)["value"], "确认访谈提纲 V2");

  // The interview and the discovery card (2-2).
  ws = walk.action(1, {{"action", "submit_interview_recording"},
                       {"transcript", "中午排队的人特别多。菜单字太小我看不清！我一般问窗口的阿姨。"}});
  EXPECT_EQ(ws["steps"][1]["interviewQuotes"],
            Json::array({"中午排队的人特别多", "菜单字太小我看不清", "我一般问窗口的阿姨"}));
  // A quote alone does not allow confirmation. The situation sent next completes the card and
  // turns canConfirm on.
  ws = walk.action(1, {{"action", "select_interview_quote"}, {"quote", "菜单字太小我看不清"}});
  EXPECT_EQ(ws["steps"][1]["canConfirm"], false);
  answer = walk.message(1, "当时情境：午饭高峰，窗口前排着长队");
  EXPECT_EQ(answer["generateDiscoveryCard"], true);
  EXPECT_EQ(answer["workshop"]["steps"][1]["canConfirm"], true);
  ws = walk.action(1, {{"action", "submit_discovery_description"}, {"behavior", "眯着眼凑近菜单"}});
  EXPECT_EQ(ws["steps"][1]["fields"]["观察到的行为"], "眯着眼凑近菜单");
  ws = walk.action(1, {{"action", "upload_discovery_photo"}, {"dataUrl", "data:image/png;base64,iVBORw0KGgo="}});
  EXPECT_EQ(ws["steps"][1]["discoveryPhoto"], "data:image/png;base64,iVBORw0KGgo=");
  ws = walk.action(1, {{"action", "confirm_step"}});
  EXPECT_EQ(ws["steps"][1]["confirmed"], true);

  // Step 03: prefill, fields, persona, HMW.
  HttpResponse entered = walk.enter(2);
  ASSERT_EQ(entered.status, 200u);
  // Entering step 03 copies the target user and the place from step 01. The comparison is exact,
  // so the problem must not be carried over as a field.
  EXPECT_EQ(entered.json()["workshop"]["steps"][2]["fields"],
            Json({{"目标用户", "社区老人"}, {"具体场景", "社区食堂"}}));
  answer = walk.message(2, "HMW 原稿：我们如何帮老人看清菜单？");  // no persona yet: plain field text
  // `answer` is not const, so reading a key that is absent adds it as null. The check therefore
  // accepts both a stored null and no key at all.
  EXPECT_EQ(answer["workshop"]["steps"][2]["hmwOriginal"], nullptr);
  // These four fields and the two prefilled ones make the six of this step. canConfirm is already
  // true at this point, before a persona focus or an HMW is chosen.
  answer = walk.message(2, "画像名称：李奶奶，核心需求：快速看懂菜单，核心阻碍：字小且无图，期望结果：独立点餐");
  EXPECT_EQ(answer["reply"], "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。");
  EXPECT_EQ(answer["workshop"]["steps"][2]["canConfirm"], true);

  ws = walk.action(2, {{"action", "choose_persona_focus"}, {"focus", "视力与信息获取"}});
  // Refers into `ws`, so it is valid only until `ws` is assigned again. The card draws on earlier
  // steps: the position is step 02's interviewee and the first pain point is step 01's problem.
  const Json& card = ws["steps"][2]["personaDetails"];
  EXPECT_EQ(card["职位"], "食堂阿姨");
  EXPECT_EQ(card["用户描述"][0], "社区老人");
  EXPECT_EQ(card["用户描述"][1], "关注：快速看懂菜单");
  EXPECT_EQ(card["痛点和挑战"][0], "看不清菜单");
  EXPECT_EQ(note(ws, 2)["aiPowered"], false);

  // The same text that was plain field text before now counts as the HMW original, because a
  // persona exists.
  answer = walk.message(2, "HMW 原稿：我们如何帮老人看清菜单？");
  EXPECT_EQ(answer["reply"], "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。");
  const Json& step03 = answer["workshop"]["steps"][2];
  EXPECT_EQ(step03["hmwOriginal"], "我们如何帮老人看清菜单？");
  // The template joins user, place, obstacle and expected result: 社区老人, 社区食堂, 字小且无图, 独立点餐.
  EXPECT_EQ(step03["hmwRewrites"][0], "我们如何帮助社区老人在社区食堂中克服字小且无图，从而独立点餐？");
  // The rewrite is chosen by its text, not by its position.
  ws = walk.action(2, {{"action", "choose_hmw"}, {"text", step03["hmwRewrites"][1]}});
  EXPECT_EQ(ws["steps"][2]["ready"], true);
  EXPECT_EQ(ws["steps"][2]["canConfirm"], true);
  ws = walk.action(2, {{"action", "confirm_step"}});
  EXPECT_EQ(ws["steps"][2]["confirmed"], true);
  EXPECT_EQ(walk.enter(3).status, 200u);
  // With no model configured, not one note of the three steps may claim that a model helped.
  for (int step = 0; step < 3; ++step) {
    for (const Json& n : ws["steps"][step]["notes"]) EXPECT_EQ(n["aiPowered"], false) << n;
  }
}

// Answers each kind of chat request of steps 01 to 03 by the schema it carries.
FakeResponse answer_by_schema(const FakeRequest& request) {
  if (request.path != "/api/chat") return FakeResponse::text(404, "404 page not found");
  const Json body = parse_json_text(request.body).value();
  // `body` is const, and [] on a const object needs the key to exist, so a chat request must carry
  // format and properties.
  const Json& properties = body["format"]["properties"];
  Json content;
  if (properties.contains("fields")) {
    const Json targets = properties["fields"]["required"];
    // Keyed by the schema's required names as text, so their order counts too; a list not found
    // here is answered with no fields. The entry with six names returns four values and leaves out
    // user and place, which entering step 03 has already filled.
    static const std::map<std::string, Json> by_targets = {
        {to_wire_text(Json::array({"目标用户", "具体场景", "遇到的问题"})),
         {{"目标用户", "社区老人"}, {"具体场景", "社区食堂"}, {"遇到的问题", "看不清菜单"}}},
        {to_wire_text(Json::array({"访谈对象", "想了解什么"})), {{"访谈对象", "食堂阿姨"}, {"想了解什么", "点餐难点"}}},
        {to_wire_text(Json::array({"一句原话", "当时情境"})), {{"一句原话", "字太小"}, {"当时情境", "午饭高峰"}}},
        {to_wire_text(Json::array({"画像名称", "核心需求", "目标用户", "具体场景", "核心阻碍", "期望结果"})),
         {{"画像名称", "李奶奶"}, {"核心需求", "看懂菜单"}, {"核心阻碍", "字小"}, {"期望结果", "独立点餐"}}},
    };
    auto fields = by_targets.find(to_wire_text(targets));
    content = {{"fields", fields != by_targets.end() ? fields->second : Json::object()}, {"reply", "引导师收到"}};
  } else if (properties.contains("candidates")) {
    content = {{"candidates", {"模型命题一？", "模型命题二？", "模型命题三？"}}};
  } else if (properties.contains("main_questions")) {
    content = {{"main_questions", {"模型主一", "模型主二"}}, {"followup_questions", {"模型追一", "模型追二"}}};
  } else if (properties.contains("reply")) {
    // The empty 扩展问题 stands for a column the model did not revise; the test expects the earlier
    // text to stay.
    content = {{"主要问题", "修订主一\n修订主二"}, {"扩展问题", ""}, {"reply", "已精简"}};
  } else if (properties.contains("quotes")) {
    content = {{"quotes", {"模型原话一", "模型原话二"}}};
  } else if (properties.contains("用户描述")) {
    content = {{"职位", "模型职位"}, {"用户描述", {"甲", "乙", "丙"}}};
  } else if (properties.contains("rewrites")) {
    content = {{"rewrites", {"模型改写一？", "模型改写二？", "模型改写三？"}}};
  }
  // The answer travels as JSON text inside the message's content string, not as a nested object.
  Json reply = {{"model", body["model"]},
                {"message", {{"role", "assistant"}, {"content", to_wire_text(content)}}},
                {"done", true}};
  return FakeResponse::json(200, to_wire_text(reply));
}

TEST(StepsWalk, FakeOllamaFromFreshWorkshopToConfirmedStep03) {
  // Declared before the walk and so destroyed after it, which keeps the fake reachable for as long
  // as the server runs. The responder is set before the first request can arrive.
  FakeOllama ollama;
  ollama.server().set_responder(answer_by_schema);
  Walk walk(Json{{"model", "qwen-fake"}, {"port", ollama.port()}});

  // A sentence without labels: the model picks out all three fields, and the server then asks
  // again for candidates within the same turn. The reply joins the model's own words and a fixed
  // line.
  Json answer = walk.message(0, "我们关注社区老人在食堂看不清菜单");
  EXPECT_EQ(
      answer["reply"],
      "引导师收到\n\n✓ 三项核心信息已齐备，我已为你们生成 3 个不同研究角度的候选命题，请比较后点选一个作为本轮命题。");
  EXPECT_EQ(answer["aiPowered"], true);
  EXPECT_EQ(answer["workshop"]["steps"][0]["candidates"],
            Json::array({"模型命题一？", "模型命题二？", "模型命题三？"}));
  // Sends one more request for candidates, the second of the two in the list at the end.
  Json ws = walk.action(0, {{"action", "regenerate_candidates"}});
  EXPECT_EQ(note(ws, 0)["aiPowered"], true);
  ws = walk.action(0, {{"action", "choose_topic"}, {"index", 0}});
  EXPECT_EQ(ws["steps"][0]["chosen"], "模型命题一？");

  answer = walk.message(1, "想访谈食堂阿姨");
  EXPECT_EQ(answer["reply"], "引导师收到\n\n✓ 已为「食堂阿姨」拟好两栏访谈提纲草稿，核对满意后点击「确认访谈提纲」。");
  EXPECT_EQ(answer["workshop"]["steps"][1]["guideDraft"],
            Json({{"主要问题", "模型主一\n模型主二"}, {"扩展问题", "模型追一\n模型追二"}}));
  // Names a column but gives no new text, so the model is asked to revise it. The walk without a
  // model replaced a column by giving the text outright.
  answer = walk.message(1, "主要问题精简一下");
  EXPECT_EQ(answer["reply"], "已精简（已更新为 V2，核对满意后可点击「确认访谈提纲」）");
  EXPECT_EQ(answer["aiPowered"], true);
  EXPECT_EQ(answer["workshop"]["steps"][1]["guideDraft"]["主要问题"], "修订主一\n修订主二");
  EXPECT_EQ(answer["workshop"]["steps"][1]["guideDraft"]["扩展问题"], "模型追一\n模型追二");
  walk.action(1, {{"action", "confirm_guide"}});

  ws = walk.action(1, {{"action", "submit_interview_recording"}, {"transcript", "阿姨说字太小。"}});
  EXPECT_EQ(ws["steps"][1]["interviewQuotes"], Json::array({"模型原话一", "模型原话二"}));
  EXPECT_EQ(note(ws, 1)["aiPowered"], true);
  // Unlike the walk without a model, no quote is picked by an action; the model takes both the
  // quote and the situation from this one message.
  answer = walk.message(1, "阿姨说字太小，当时是午饭高峰");
  EXPECT_EQ(answer["generateDiscoveryCard"], true);
  EXPECT_EQ(answer["workshop"]["steps"][1]["fields"]["一句原话"], "字太小");
  walk.action(1, {{"action", "confirm_step"}});

  ASSERT_EQ(walk.enter(2).status, 200u);
  answer = walk.message(2, "李奶奶想看懂菜单");
  EXPECT_EQ(answer["workshop"]["steps"][2]["canConfirm"], true);
  ws = walk.action(2, {{"action", "choose_persona_focus"}, {"focus", "视力"}});
  EXPECT_EQ(ws["steps"][2]["personaDetails"], Json({{"职位", "模型职位"}, {"用户描述", {"甲", "乙", "丙"}}}));
  EXPECT_EQ(note(ws, 2)["aiPowered"], true);
  // The label also works without a space after HMW. This turn goes straight to the rewrites, with
  // no field extraction before it.
  answer = walk.message(2, "HMW原稿：我们怎样帮老人看清菜单");
  EXPECT_EQ(answer["workshop"]["steps"][2]["hmwRewrites"],
            Json::array({"模型改写一？", "模型改写二？", "模型改写三？"}));
  EXPECT_EQ(answer["aiPowered"], true);
  walk.action(2, {{"action", "choose_hmw"}, {"text", "模型改写二？"}});
  ws = walk.action(2, {{"action", "confirm_step"}});
  EXPECT_EQ(ws["steps"][2]["confirmed"], true);
  EXPECT_EQ(walk.enter(3).status, 200u);

  // Every turn reached the fake with the workshop's model, in this order of kinds
  // (named by the first property their schema requires).
  Json kinds = Json::array();
  // Some turns make two requests: the first message asks for fields and candidates, and the
  // interviewee message for fields and main_questions. Choosing and confirming add none, which
  // leaves eleven.
  for (const Json& chat : ollama.bodies_to("/api/chat")) {
    EXPECT_EQ(chat["model"], "qwen-fake");
    kinds.push_back(chat["format"]["required"][0]);
  }
  EXPECT_EQ(kinds, Json::array({"fields", "candidates", "candidates", "fields", "main_questions", "主要问题", "quotes",
                                "fields", "fields", "职位", "rewrites"}));
}

TEST(StepsWalk, RefusedActionsAndMessagesLeaveTheFileUntouched) {
  Walk walk(Json{{"model", ""}});
  // Fills step 01 and creates its three candidates but leaves it unconfirmed, so the cases below
  // meet both a bad choice and a locked step.
  walk.message(0, "目标用户：老人，具体场景：食堂，遇到的问题：看不清");
  const Json before = walk.stored();
  struct Case {
    int step;
    const char* route;
    Json body;
    unsigned status;
    const char* error;
  };
  // Index 3 is one past the last of three candidates. A locked step answers 403 to an action but
  // 400 to a message, and an action belonging to another step is refused with 400.
  const std::vector<Case> cases = {
      {0, "action", {{"action", "choose_topic"}, {"index", 3}}, 400, "候选命题不存在"},
      {1, "action", {{"action", "confirm_guide"}}, 403, "前序步骤尚未确认，无法操作当前步骤。"},
      {0, "action", {{"action", "confirm_guide"}}, 400, "不支持的操作：confirm_guide"},
      {1, "message", {{"message", "访谈对象：阿姨"}}, 400, "请先完成并确认第 01 步，再进入当前步骤。"},
  };
  for (const Case& c : cases) {
    // Uses post() because message() and action() would fail the test on any status but 200.
    HttpResponse response = walk.post(c.step, c.route, c.body);
    EXPECT_EQ(response.status, c.status) << c.error;
    EXPECT_EQ(response.json(), Json({{"error", c.error}}));
    EXPECT_EQ(walk.stored(), before) << c.error;
  }
}

}  // namespace
}  // namespace velk::testing
