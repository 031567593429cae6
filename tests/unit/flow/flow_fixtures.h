#pragma once
// Plain JSON workshop documents of the template's shape, for flow tests.
#include <string>

#include "server/base/json_text.h"

namespace velk::testing {

inline Json template_step() {
  return Json{{"confirmed", false},
              {"needsReview", false},
              {"ready", false},
              {"canConfirm", false},
              {"fields", Json::object()},
              {"notes", Json::array()},
              {"candidates", nullptr},
              {"chosen", nullptr},
              {"studentQuestion", ""},
              {"guideDraft", nullptr},
              {"guideVersion", 0},
              {"discoveryPhoto", nullptr},
              {"customPrototypeImage", nullptr},
              {"personaChosen", nullptr}};
}

inline Json template_workshop() {
  Json steps = Json::array();
  for (int i = 0; i < 6; ++i) steps.push_back(template_step());
  // Drafts and saved each get their own copy of these ten empty slots.
  Json slots = Json::array();
  for (int i = 0; i < 10; ++i) slots.push_back(nullptr);
  return Json{{"id", "ws-0000abcd"},
              {"title", "测试工作坊"},
              {"engine", {{"model", ""}, {"port", 11434}}},
              {"steps", steps},
              {"artifacts", {{"drafts", slots}, {"saved", slots}}},
              {"report", {{"markdown", nullptr}, {"confirmed", false}, {"facts", Json::object()}}}};
}

// The template with steps 0 to last confirmed.
inline Json confirmed_through(int last) {
  Json doc = template_workshop();
  // Valid values for last end at 5, the index of the sixth step.
  for (int i = 0; i <= last; ++i) doc["steps"][i]["confirmed"] = true;
  return doc;
}

}  // namespace velk::testing
