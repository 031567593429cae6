/*
 * Checks the document new_workshop builds: trimmed names, template defaults, six equal steps and
 * an id cut from a random UUID. The tests go through make(), which requires success, or pass their
 * own id source to fix the UUID or make it fail. The key counts are exact, so adding a key to the
 * template means updating them here.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/base/json_read.h"
#include "server/store/workshop_document.h"

namespace velk {
namespace {

Json make(std::string_view title = "T", std::string_view team = "", std::string_view members = "") {
  Outcome<Json> doc = new_workshop(title, team, members);
  EXPECT_TRUE(doc.ok());
  return doc.value();
}

TEST(NewWorkshop, BuildsTheWholeTemplate) {
  // Outer whitespace goes, including U+3000, tabs and newlines; the space inside the team name
  // stays, and a blank members text becomes "".
  Json doc = make(" 标题\u3000", "\t晨光 队\n", "  ");
  EXPECT_EQ(doc["title"], "标题");
  EXPECT_EQ(doc["teamName"], "晨光 队");
  EXPECT_EQ(doc["members"], "");
  EXPECT_EQ(doc["engine"], (Json{{"model", "qwen3.5:4b"}, {"port", 11434}}));
  EXPECT_EQ(doc["report"], (Json{{"markdown", nullptr}, {"confirmed", false}, {"facts", Json::object()}}));
  EXPECT_TRUE(doc["report"]["facts"].is_object());
  for (const char* slots : {"drafts", "saved"}) {
    ASSERT_EQ(doc["artifacts"][slots].size(), 10u);
    for (const Json& slot : doc["artifacts"][slots]) EXPECT_TRUE(slot.is_null());
  }
  EXPECT_EQ(doc["createdAt"], doc["updatedAt"]);
  EXPECT_TRUE(doc["createdAt"].get<std::string>().ends_with("+00:00"));

  std::string text = to_wire_text(doc);
  // The wire text is compact and its keys are sorted, so "artifacts" comes first and "updatedAt"
  // follows a comma with no space.
  EXPECT_TRUE(text.starts_with("{\"artifacts\":"));
  EXPECT_NE(text.find(",\"updatedAt\":\""), std::string::npos);
  EXPECT_EQ(doc.size(), 10u);
}

TEST(NewWorkshop, SixSeparateStepsOfTwentySevenKeys) {
  Json doc = make();
  ASSERT_EQ(doc["steps"].size(), 6u);
  const Json expected_ideas = {{"phase", "start"},       {"sketches", Json::array()}, {"seed", ""},
                               {"method", "S · 替换"},   {"scamperQuestion", ""},     {"variants", Json::array()},
                               {"votes", Json::object()}};
  for (const Json& step : doc["steps"]) {
    EXPECT_EQ(step.size(), 27u);
    EXPECT_EQ(step, doc["steps"][0]);
    EXPECT_EQ(step["ideas"], expected_ideas);
    // Counted in UTF-8 bytes: S and two spaces make 3, the middle dot 2 and the two Chinese
    // characters 6, which gives 11.
    EXPECT_EQ(step["ideas"]["method"].get<std::string>().size(), 11u);
    // The type is checked apart from the value because 0 and 0.0 compare equal as JSON numbers.
    EXPECT_TRUE(step["guideVersion"].is_number_integer());
    EXPECT_EQ(step["guideVersion"], 0);
    EXPECT_EQ(step["storyApproved"], false);
    EXPECT_EQ(step["studentQuestion"], "");
    EXPECT_TRUE(step["fields"].is_object() && step["fields"].empty());
    EXPECT_TRUE(step["notes"].is_array() && step["notes"].empty());
    EXPECT_TRUE(step["testChecklist"].is_null());
  }
}

TEST(NewWorkshop, IdsAreWsAndEightHexDigits) {
  std::regex form("ws-[0-9a-f]{8}");
  std::string first = make()["id"];
  std::string second = make()["id"];
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);

  // With a fixed UUID the id is "ws-" plus the part before the first dash: 1a2b3c4d-5e6f-... gives
  // ws-1a2b3c4d.
  Outcome<std::string> id =
      new_workshop_id([] { return Outcome<std::string>::success("1a2b3c4d-5e6f-4000-8000-000000000000"); });
  EXPECT_EQ(id.value(), "ws-1a2b3c4d");
}

TEST(NewWorkshop, FailingRandomSourceGivesAChineseError) {
  // A failing id source fails the whole call. The error keeps the source's own text and also
  // mentions the workshop id, so both parts are looked for.
  Outcome<Json> doc = new_workshop("T", "", "", [] { return Outcome<std::string>::failure("无法读取系统随机数"); });
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().find("无法读取系统随机数"), std::string::npos);
  EXPECT_NE(doc.error().find("工作坊编号"), std::string::npos);
}

}  // namespace
}  // namespace velk
