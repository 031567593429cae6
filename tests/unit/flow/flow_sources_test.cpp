#include <gtest/gtest.h>

#include <vector>

#include "server/flow/flow_sources.h"
#include "server/flow/step_action.h"
#include "server/flow/step_message.h"
#include "tests/unit/flow/flow_fixtures.h"

namespace velk {
namespace {

using testing::confirmed_through;
using testing::template_workshop;

constexpr const char* kPinnedNow = "2026-03-04T05:06:07.089+00:00";
constexpr const char* kPinnedId = "00000000-0000-4000-8000-000000000042";

const FlowSources kPinned{[] { return std::string(kPinnedNow); },
                          [] { return Outcome<std::string>::success(kPinnedId); }};
const FlowSources kNoIds{[] { return std::string(kPinnedNow); },
                         [] { return Outcome<std::string>::failure("无法读取系统随机数"); }};

// Every stamp and id an action writes comes from the sources it is handed.
TEST(FlowSources, ActionsStampAndNameWithTheGivenSources) {
  struct Case {
    const char* what;
    std::size_t index;
    Json body;
    std::vector<const char*> stamps_at;
    const char* id_at;  // nullptr: the action draws no id
  };
  const Case cases[] = {
      {"board photo",
       0,
       {{"action", "upload_board_photo"}, {"dataUrl", "data:image/png;base64,AA"}},
       {"/steps/0/boardPhotos/0/uploadedAt", "/steps/0/notes/0/timestamp"},
       "/steps/0/boardPhotos/0/id"},
      {"prototype image",
       4,
       {{"action", "upload_prototype_image"}, {"dataUrl", "data:image/png;base64,AA"}},
       {"/steps/4/boardPhotos/0/uploadedAt"},
       "/steps/4/boardPhotos/0/id"},
      {"activity log",
       0,
       {{"action", "summarize_activity"}, {"transcript", ""}},
       {"/steps/0/activityLogs/0/timestamp", "/steps/0/notes/0/timestamp"},
       "/steps/0/activityLogs/0/id"},
      {"live transcript",
       2,
       {{"action", "save_activity_transcript"}, {"transcript", "说"}},
       {"/steps/2/liveTranscriptUpdatedAt"},
       nullptr},
  };
  const FlowEngine engine(nullptr, "", 11434);
  for (const Case& c : cases) {
    Json doc = c.index == 0 ? template_workshop() : confirmed_through(static_cast<int>(c.index) - 1);
    ActionResult result = run_step_action(doc, c.index, c.body, engine, kPinned);
    ASSERT_FALSE(result) << c.what << ": " << result->message;
    for (const char* at : c.stamps_at)
      EXPECT_EQ(doc.value(Json::json_pointer(at), Json()), kPinnedNow) << c.what << " " << at;
    if (c.id_at != nullptr) {
      EXPECT_EQ(doc.value(Json::json_pointer(c.id_at), Json()), kPinnedId) << c.what;
    }
  }
}

TEST(FlowSources, AnActionThatNeedsAnIdRefusesWhenNoneCanBeDrawn) {
  const FlowEngine engine(nullptr, "", 11434);
  for (const char* action : {"upload_board_photo", "summarize_activity"}) {
    Json doc = template_workshop();
    const Json body{{"action", action}, {"dataUrl", "data:image/png;base64,AA"}};
    ActionResult result = run_step_action(doc, 0, body, engine, kNoIds);
    ASSERT_TRUE(result) << action;
    EXPECT_EQ(result->status, 500u) << action;
    EXPECT_EQ(result->message, "无法读取系统随机数") << action;
  }
}

TEST(FlowSources, AMessageNoteIsStampedWithTheGivenClock) {
  Json doc = template_workshop();
  const FlowEngine engine(nullptr, "", 11434);
  ASSERT_TRUE(handle_step_message(doc, 0, "目标用户：新生", engine, kPinned));
  ASSERT_EQ(doc["steps"][0]["notes"].size(), 1u);
  EXPECT_EQ(doc["steps"][0]["notes"][0]["timestamp"], kPinnedNow);
}

}  // namespace
}  // namespace velk
