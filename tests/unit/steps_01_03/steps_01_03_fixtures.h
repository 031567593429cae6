#pragma once
// Workshops at the points of steps 01 to 03 that the tests start from, built
// from the real template so that every key a stage reads is where the page
// would find it.
#include <string>

#include <gtest/gtest.h>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/flow_engine.h"
#include "server/store/workshop_document.h"
#include "tests/support/scripted_chat.h"

namespace velk::testing {

inline Json fresh_workshop() {
  auto made = new_workshop("测试工作坊", "第一组", "甲、乙");
  EXPECT_TRUE(made.ok());
  return made.value();
}

// Step 01 confirmed on topic `topic`, as choosing a candidate leaves it.
inline Json with_topic(const std::string& topic = "社区老人如何在食堂点餐？") {
  Json doc = fresh_workshop();
  Json& step = doc["steps"][0];
  step["fields"] = Json{{"目标用户", "社区老人"}, {"具体场景", "社区食堂"}, {"遇到的问题", "看不清菜单"}};
  step["candidates"] = Json::array({topic, "候选二", "候选三"});
  step["chosen"] = topic;
  step["confirmed"] = true;
  step["ready"] = true;
  return doc;
}

// Step 02 holding a drafted guide at `version`, not yet confirmed.
inline Json with_guide(Json version = 1) {
  Json doc = with_topic();
  Json& step = doc["steps"][1];
  step["fields"] = Json{{"访谈对象", "食堂阿姨"}, {"想了解什么", "高峰期怎么安排"}};
  step["guideDraft"] = Json{{"主要问题", "问题一\n问题二"}, {"扩展问题", "追问一\n追问二"}};
  step["guideVersion"] = std::move(version);
  return doc;
}

// Step 02 with its guide confirmed (ready), ready for the discovery card.
inline Json with_confirmed_guide() {
  Json doc = with_guide();
  doc["steps"][1]["ready"] = true;
  return doc;
}

// Steps 01 and 02 confirmed, step 03 prefilled and open.
inline Json at_step_03() {
  Json doc = with_confirmed_guide();
  doc["steps"][1]["confirmed"] = true;
  doc["steps"][2]["fields"] = Json{{"目标用户", "社区老人"}, {"具体场景", "社区食堂"}};
  return doc;
}

inline FlowEngine no_model() { return FlowEngine(nullptr, "", 11434); }
inline FlowEngine model_of(ScriptedChat& chat) { return FlowEngine(&chat, "qwen3.5:4b", 11434); }

inline const Json& last_note(const Json& doc, std::size_t step) { return doc["steps"][step]["notes"].back(); }

}  // namespace velk::testing
