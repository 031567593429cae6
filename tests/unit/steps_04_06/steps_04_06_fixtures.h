#pragma once
// Workshops at steps 04 to 06, built from the real template so that every key
// a stage or action reads is where the page would find it.
#include <string>

#include <gtest/gtest.h>

#include "server/base/json_text.h"
#include "server/flow/flow_engine.h"
#include "server/flow/step_action.h"
#include "server/store/workshop_document.h"
#include "tests/support/scripted_chat.h"

namespace velk::testing {

// Steps before `step` confirmed, with a little content from the earlier steps.
inline Json workshop_at(std::size_t step) {
  auto made = new_workshop("测试工作坊", "第一组", "甲、乙");
  EXPECT_TRUE(made.ok());
  Json doc = made.value();
  doc["steps"][0]["fields"] = Json{{"目标用户", "社区老人"}, {"具体场景", "社区食堂"}, {"遇到的问题", "看不清菜单"}};
  doc["steps"][2]["hmwChoice"] = "我们如何帮助老人快速点餐？";
  for (std::size_t i = 0; i < step; ++i) doc["steps"][i]["confirmed"] = true;
  return doc;
}

inline FlowEngine no_model() { return FlowEngine(nullptr, "", 11434); }
inline FlowEngine model_of(ScriptedChat& chat) { return FlowEngine(&chat, "qwen3.5:4b", 11434); }

// Runs one action through the dispatch; "" when it succeeded, else
// "<status> <text>".
inline std::string act(Json& doc, std::size_t step, Json body, const FlowEngine& engine = no_model()) {
  ActionResult result = run_step_action(doc, step, body, engine);
  if (!result) return "";
  return std::to_string(result->status) + " " + result->message;
}

inline const Json& last_note(const Json& doc, std::size_t step) { return doc["steps"][step]["notes"].back(); }

}  // namespace velk::testing
