/*
 * Drives the enter, message and action routes of workshop steps over HTTP and compares each reply
 * with the workshop file on disk. The fixture writes a workshop document straight into the
 * server's data folder, and the tests change their own copy and store it again to set up a state.
 * Requests then act on that file, so a test reads it back to see what was saved, or that a refusal
 * left it alone. Replies of the language model come from a scripted chat shared between fixture
 * and server, which also records what was asked of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/base/json_text.h"
#include "server/store/workshop_document.h"
#include "tests/support/scripted_chat.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::InProcessServer;
using testing::read_text_file;
using testing::ScriptedChat;
using testing::write_text_file;

// One stored workshop made from the real template, served in process with a
// scripted language model.
class StepRoutes : public ::testing::Test {
 protected:
  // The lambda hands chat_ to the server's state, so chat_ has to be constructed first; the order
  // of the member declarations sees to that. Both sides then hold the same object, and a test can
  // script replies after the server has started.
  StepRoutes() : chat_(std::make_shared<ScriptedChat>()), server_([this](AppState& s) { s.chat = chat_; }) {
    auto doc = new_workshop("测试", "队", "甲");
    // A constructor cannot use ASSERT_TRUE, because that macro returns from the function on
    // failure.
    EXPECT_TRUE(doc.ok());
    doc_ = doc.value();
    doc_["engine"]["model"] = "";  // no model unless a test asks for one
    id_ = doc_["id"].get<std::string>();
    store(doc_);
  }

  fs::path file() const { return server_.state().data_dir / (id_ + ".json"); }
  fs::path outputs() const { return server_.state().output_dir / id_; }
  // Writes the file without going through the server, so a test can also store documents that no
  // route would produce.
  void store(const Json& doc) const { write_text_file(file(), to_file_text(doc)); }
  std::string stored_text() const { return read_text_file(file()); }
  Json stored() const { return parse_json_text(stored_text()).value(); }
  // Confirms steps 0 to last, inclusive, and writes the whole of doc_, which discards whatever
  // earlier requests saved to the file.
  void confirm_through(int last) {
    for (int i = 0; i <= last; ++i) doc_["steps"][i]["confirmed"] = true;
    store(doc_);
  }
  HttpResponse post(const std::string& rest, const Json& body) const {
    return server_.json("POST", "/api/workshops/" + id_ + "/steps/" + rest, body);
  }
  // Builds the request by hand so that it carries no body at all, unlike post(), which sends JSON.
  HttpResponse enter(int idx) const {
    testing::HttpRequest request;
    request.method = "POST";
    request.target = "/api/workshops/" + id_ + "/steps/" + std::to_string(idx) + "/enter";
    return server_.request(request);
  }

  std::shared_ptr<ScriptedChat> chat_;
  InProcessServer server_;
  // The test's own copy. Requests do not update it, so after a save it still shows the state
  // before.
  Json doc_;
  std::string id_;
};

TEST_F(StepRoutes, EnterOpensStepsZeroAndSixAndRefusesLockedOnesWithoutSaving) {
  const std::string before = stored_text();
  HttpResponse locked = enter(1);
  EXPECT_EQ(locked.status, 403u);
  EXPECT_EQ(locked.body, "{\"error\":\"前序步骤尚未确认，当前步骤已锁定。\",\"unlocked\":false}");
  EXPECT_EQ(stored_text(), before);

  // Step 6 opens although nothing before it is confirmed, while step 1 was refused in the same
  // state.
  for (int idx : {0, 6}) {
    HttpResponse open = enter(idx);
    ASSERT_EQ(open.status, 200u) << idx;
    Json reply = open.json();
    EXPECT_EQ(reply["unlocked"], true);
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["workshop"], stored()) << "answers the document as saved";
    EXPECT_EQ(reply["workshop"]["steps"], doc_["steps"]);
  }
  EXPECT_FALSE(fs::exists(outputs())) << "entering exports nothing";

  HttpResponse unknown = server_.json("POST", "/api/workshops/ws-ffffffff/steps/0/enter", Json::object());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "{\"error\":\"未找到工作坊\"}");
}

TEST_F(StepRoutes, EnterPrefillsTheEnteredStepAndSavesIt) {
  // Set in memory only; confirm_through() below is what writes it to the file.
  doc_["steps"][0]["fields"] = {{"目标用户", "新生"}, {"具体场景", ""}};
  confirm_through(1);
  ASSERT_EQ(enter(2).status, 200u);
  // Step 2 receives the fields of step 0, and the empty value is carried over as well.
  EXPECT_EQ(stored()["steps"][2]["fields"], (Json{{"具体场景", ""}, {"目标用户", "新生"}}));
  EXPECT_EQ(enter(7).status, 403u);

  // This stores doc_ again and so drops the prefilled fields of step 2, which is why the reply can
  // be compared with doc_ below.
  confirm_through(5);
  HttpResponse past = enter(7);
  ASSERT_EQ(past.status, 200u);
  Json changed = past.json()["workshop"];
  EXPECT_NE(changed["updatedAt"], doc_["updatedAt"]);
  // The timestamp has just been shown to differ; putting the old one back lets a single comparison
  // cover the rest of the document.
  changed["updatedAt"] = doc_["updatedAt"];
  EXPECT_EQ(changed, doc_) << "only updatedAt changes";
}

TEST_F(StepRoutes, MessageAnswersReplyAiPoweredAndWorkshop) {
  // With no model set, the reply is built from the "name：value" lines themselves: two fields are
  // filled and the missing third is asked for.
  HttpResponse r = post("0/message", {{"message", "目标用户：新生\n具体场景：报到"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  Json reply = r.json();
  EXPECT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply["reply"], "还需要补充：遇到的问题。请先告诉我「遇到的问题」。");
  EXPECT_EQ(reply["aiPowered"], false);
  EXPECT_EQ(reply["workshop"], stored());
  EXPECT_EQ(stored()["steps"][0]["fields"], (Json{{"具体场景", "报到"}, {"目标用户", "新生"}}));
  EXPECT_FALSE(fs::exists(outputs())) << "messages export nothing";
  EXPECT_TRUE(chat_->requests().empty());
}

TEST_F(StepRoutes, MessageUsesTheModelOfTheRequestBody) {
  chat_->then_json({{"fields", {{"目标用户", "老师"}}}, {"reply", "收到"}});
  HttpResponse r = post("0/message", {{"message", "我们关心老师"}, {"engine", {{"model", "qwen"}, {"port", 12000}}}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["aiPowered"], true);
  // An assertion rather than an expectation, since the next lines index into the list.
  ASSERT_EQ(chat_->requests().size(), 1u);
  EXPECT_EQ(chat_->requests()[0].model, "qwen");
  EXPECT_EQ(chat_->requests()[0].port, 12000);
}

TEST_F(StepRoutes, MessageRefusalsLeaveTheFileUnchanged) {
  const std::string before = stored_text();
  struct Case {
    const char* rest;
    Json body;
    const char* body_text;
  };
  // U+3000 is the ideographic space, so the first message is blank, and the number 5 counts as no
  // message. The third case names step 02 because the text counts from one: index 2 waits for
  // index 1.
  const Case cases[] = {
      {"0/message", {{"message", " \n\u3000"}}, "{\"error\":\"请输入内容后再发送。\"}"},
      {"0/message", {{"message", 5}}, "{\"error\":\"请输入内容后再发送。\"}"},
      {"2/message", {{"message", "目标用户：新生"}}, "{\"error\":\"请先完成并确认第 02 步，再进入当前步骤。\"}"},
  };
  for (const Case& c : cases) {
    HttpResponse r = post(c.rest, c.body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, c.body_text);
    EXPECT_EQ(stored_text(), before);
  }
}

TEST_F(StepRoutes, ActionSuccessSavesExportsAndAnswersTheWorkshopAlone) {
  doc_["report"]["markdown"] = "# 报告";
  store(doc_);
  const std::string updated_before = doc_["updatedAt"];
  HttpResponse r = post("0/action", {{"action", "confirm_step"},
                                     {"artifacts", Json::array({Json{{"index", 0}, {"html", "<p>卡</p>"}}})}});
  ASSERT_EQ(r.status, 200u) << r.body;
  Json reply = r.json();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply["workshop"], stored());
  EXPECT_NE(stored()["updatedAt"], updated_before);
  EXPECT_EQ(stored()["artifacts"]["saved"][0], "<p>卡</p>");
  // The exported snapshot is the stored file byte for byte, not merely equal JSON.
  EXPECT_EQ(read_text_file(outputs() / "workshop-snapshot.json"), stored_text());
  EXPECT_EQ(read_text_file(outputs() / "project-report.md"), "# 报告");
}

TEST_F(StepRoutes, ActionRefusalsLeaveTheFileByteForByteUnchanged) {
  // Leaves a single draft slot, so the card with index 4 sent further down has no place to go.
  Json short_slots = doc_;
  short_slots["artifacts"]["drafts"] = Json::array({nullptr});
  struct Case {
    const char* what;
    const char* rest;
    Json body;
    unsigned status;
    const char* error;
  };
  // One byte more than 8 MiB, the smallest size that has to be refused.
  const std::string too_big(8 * 1024 * 1024 + 1, 'a');
  // The first two cases send the same unknown action: on a locked step the lock is reported with
  // 403, so it is checked before the action name. Step 6 can be entered but takes no field
  // updates, even with a key present.
  const Case cases[] = {
      {"locked", "1/action", {{"action", "nope"}}, 403, "前序步骤尚未确认，无法操作当前步骤。"},
      {"unknown", "0/action", {{"action", "nope"}}, 400, "不支持的操作：nope"},
      {"report index", "6/action", {{"action", "update_field"}, {"key", "k"}}, 400, "无效的步骤编号"},
      {"missing key", "0/action", {{"action", "update_field"}}, 400, "缺少字段名称"},
      {"photo too large",
       "0/action",
       {{"action", "upload_board_photo"}, {"dataUrl", too_big}},
       413,
       "照片体积超过 8 MB，请压缩后重试"},
  };
  const std::string before = stored_text();
  for (const Case& c : cases) {
    HttpResponse r = post(c.rest, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.json(), (Json{{"error", c.error}})) << c.what;
    EXPECT_EQ(stored_text(), before) << c.what;
  }
  EXPECT_FALSE(fs::exists(outputs()));

  store(short_slots);
  const std::string short_before = stored_text();
  HttpResponse r = post(
      "0/action", {{"action", "sync_artifacts"}, {"artifacts", Json::array({Json{{"index", 4}, {"html", "<p/>"}}})}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["error"], "工作坊文档缺少卡片位置，无法保存卡片");
  EXPECT_EQ(stored_text(), short_before);

  // Valid JSON whose steps are a string, so the file can be parsed and the refusal has to come
  // from looking up the step.
  store(Json{{"id", id_}, {"steps", "坏掉了"}});
  const std::string broken_before = stored_text();
  HttpResponse broken = post("0/action", {{"action", "save_activity_transcript"}, {"transcript", "x"}});
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(broken.json()["error"], "步骤不存在");
  EXPECT_EQ(stored_text(), broken_before);
  EXPECT_EQ(post("0/message", {{"message", "目标用户：新生"}}).status, 400u);
  EXPECT_EQ(stored_text(), broken_before);
}

}  // namespace
}  // namespace velk
