/*
 * Saves cards through PUT on /artifacts/<index> against a running server, then checks the reply
 * and the workshop file left on disk. A test shapes a document, stores it, sends the card with
 * put_card and reads the file back. Saving changes the confirmations in that file, so the loops
 * store a fresh document in each pass. Together the tests fix which step owns a card, what a save
 * does to that step, the later steps and the report, and which documents are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/report/report_fixture.h"

namespace velk::testing {
namespace {

class ArtifactRouteTest : public StoredWorkshopTest {
 protected:
  HttpResponse put_card(std::uint64_t card_idx, const Json& body) const {
    return server_.json("PUT", workshop_path("/artifacts/" + std::to_string(card_idx)), body);
  }
};

// The fully confirmed workshop with the report confirmed too.
Json reviewed_workshop() {
  Json doc = confirmed_workshop();
  // Starts out true so that a save clearing it shows up in the checks.
  doc["report"]["confirmed"] = true;
  doc["report"]["markdown"] = "# 报告";
  return doc;
}

TEST_F(ArtifactRouteTest, SavedCardReopensItsStepAndSendsLaterStepsBackForReview) {
  store(reviewed_workshop());
  // Card 4 belongs to step index 2, so steps 0 and 1 lie before its owner and 3 to 5 after it; the
  // loops below split there.
  HttpResponse reply = put_card(4, {{"html", "<section>HMW</section>"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const Json body = reply.json();
  EXPECT_EQ(body["ownerStep"], 2);

  const Json doc = stored();
  EXPECT_EQ(body["workshop"], doc);
  EXPECT_EQ(doc["artifacts"]["drafts"][4], "<section>HMW</section>");
  EXPECT_EQ(doc["artifacts"]["saved"][4], "<section>HMW</section>");
  // Card 3 has the same owner step, yet its slot stays null: a save fills one slot, not the whole
  // step.
  EXPECT_EQ(doc["artifacts"]["saved"][3], nullptr);
  for (int i : {0, 1}) {
    EXPECT_EQ(doc["steps"][i]["confirmed"], true) << i;
    EXPECT_EQ(doc["steps"][i]["needsReview"], false) << i;
  }
  // The owner step is only reopened; review is for the steps built on it.
  EXPECT_EQ(doc["steps"][2]["confirmed"], false);
  EXPECT_EQ(doc["steps"][2]["needsReview"], false);
  EXPECT_EQ(doc["steps"][2]["canConfirm"], true);
  for (int i : {3, 4, 5}) {
    EXPECT_EQ(doc["steps"][i]["confirmed"], false) << i;
    EXPECT_EQ(doc["steps"][i]["needsReview"], true) << i;
  }
  EXPECT_EQ(doc["report"]["confirmed"], false);
  EXPECT_EQ(doc["report"]["markdown"], "# 报告");
  EXPECT_FALSE(std::filesystem::exists(output_folder()));
}

TEST_F(ArtifactRouteTest, EachCardBelongsToItsStep) {
  const std::vector<std::pair<std::uint64_t, int>> owners = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2},
                                                             {5, 3}, {6, 4}, {7, 5}, {8, 5}, {9, 5}};
  for (auto [card_idx, owner] : owners) {
    store(reviewed_workshop());
    HttpResponse reply = put_card(card_idx, {{"html", "<p>卡片</p>"}});
    ASSERT_EQ(reply.status, 200u) << card_idx << reply.body;
    EXPECT_EQ(reply.json()["ownerStep"], owner) << card_idx;
    const Json doc = stored();
    EXPECT_EQ(doc["artifacts"]["saved"][card_idx], "<p>卡片</p>") << card_idx;
    // Confirmation is lost from the owner step on: for card 5, owner 3, steps 0 to 2 stay true and
    // 3 to 5 turn false.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(doc["steps"][i]["confirmed"], i < owner) << card_idx << " step " << i;
    EXPECT_EQ(doc["report"]["confirmed"], false) << card_idx;
  }
}

TEST_F(ArtifactRouteTest, MissingOrNonTextHtmlStoresAnEmptyCard) {
  for (const Json& body : {Json::object(), Json{{"html", 12}}, Json{{"html", nullptr}}}) {
    store(reviewed_workshop());
    HttpResponse reply = put_card(7, body);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const Json doc = stored();
    // The slot holds an empty text, unlike an unfilled slot, which is null.
    EXPECT_EQ(doc["artifacts"]["drafts"][7], "") << to_wire_text(body);
    EXPECT_EQ(doc["artifacts"]["saved"][7], "") << to_wire_text(body);
    EXPECT_EQ(doc["steps"][5]["confirmed"], false) << to_wire_text(body);
  }
}

TEST_F(ArtifactRouteTest, CardBeyondTheTenSlotsChangesNothingButIsStillSaved) {
  const Json doc = reviewed_workshop();
  store(doc);
  // The slots run from 0 to 9, so 10 is the first index outside them; it has no owner, which the
  // reply gives as -1.
  HttpResponse reply = put_card(10, {{"html", "<p>多余</p>"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.json()["ownerStep"], -1);

  Json after = stored();
  // The new time stamp proves that a save took place. Putting the old one back lets the whole
  // documents be compared, so a change anywhere else would fail.
  EXPECT_NE(after["updatedAt"], doc["updatedAt"]);
  after["updatedAt"] = doc["updatedAt"];
  EXPECT_EQ(after, doc);
}

TEST_F(ArtifactRouteTest, NoStepLockAndNothingIsEverConfirmed) {
  Json doc = confirmed_workshop();
  for (Json& step : doc["steps"]) step["confirmed"] = false;
  // Empty fields make step 1 count as holding nothing, while step 2 keeps its filled ones; both
  // come after step 0, the owner of card 0.
  doc["steps"][1]["fields"] = Json::object();
  doc["report"]["confirmed"] = true;
  store(doc);

  HttpResponse reply = put_card(0, {{"html", "<p>1-1</p>"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const Json after = stored();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after["steps"][i]["confirmed"], false) << i;
  // Only steps that hold something are marked for review.
  EXPECT_EQ(after["steps"][1]["needsReview"], false);
  EXPECT_EQ(after["steps"][2]["needsReview"], true);
  EXPECT_EQ(after["report"]["confirmed"], false);

  // Sent on top of the previous result: card 9 belongs to step 5 and is accepted though no step
  // before it is confirmed.
  reply = put_card(9, {{"html", "<p>6-3</p>"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(stored()["artifacts"]["saved"][9], "<p>6-3</p>");
}

TEST_F(ArtifactRouteTest, DocumentOutsideTheLimitsIsRefusedWithoutSaving) {
  struct Case {
    const char* name;
    void (*shape)(Json&);
    std::uint64_t card_idx;
    std::string error;
  };
  const std::string slots_error = "工作坊的卡片列表不完整，无法保存卡片";
  const std::string step_error = "工作坊缺少卡片所属的步骤，无法保存卡片";
  // The card index is chosen to meet the damage: two drafts end at index 1, so card 2 finds no
  // slot; erasing step 5 removes the owner of card 8; the null at step 3 hits the owner of card 5.
  const std::vector<Case> cases = {
      {"no artifacts", [](Json& d) { d.erase("artifacts"); }, 0, slots_error},
      {"artifacts a list", [](Json& d) { d["artifacts"] = Json::array(); }, 0, slots_error},
      {"short drafts",
       [](Json& d) {
         d["artifacts"]["drafts"] = Json::array({nullptr, nullptr});
       },
       2, slots_error},
      {"saved not a list", [](Json& d) { d["artifacts"]["saved"] = "x"; }, 5, slots_error},
      {"owner step missing", [](Json& d) { d["steps"].erase(5); }, 8, step_error},
      {"owner step not an object", [](Json& d) { d["steps"][3] = nullptr; }, 5, step_error},
      {"no steps", [](Json& d) { d.erase("steps"); }, 1, step_error},
  };
  for (const Case& c : cases) {
    Json doc = reviewed_workshop();
    c.shape(doc);
    store(doc);
    // Raw text is compared, so rewriting the file with equal content but another layout would fail
    // too.
    const std::string before = stored_text();
    HttpResponse reply = put_card(c.card_idx, {{"html", "<p>x</p>"}});
    EXPECT_EQ(reply.status, 500u) << c.name;
    EXPECT_EQ(reply.json(), (Json{{"error", c.error}})) << c.name;
    EXPECT_EQ(stored_text(), before) << c.name;
  }
  EXPECT_EQ(server_.get("/api/health").status, 200u);
}

TEST_F(ArtifactRouteTest, UnknownWorkshopAnswers404) {
  HttpResponse reply = server_.json("PUT", "/api/workshops/ws-ffffffff/artifacts/0", {{"html", "<p>x</p>"}});
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.json(), (Json{{"error", "未找到工作坊"}}));
}

}  // namespace
}  // namespace velk::testing
