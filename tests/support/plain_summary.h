#pragma once
// A workshop's list summary read the plain way: the whole document parsed,
// then the summary's members read from it. The list route's fast scan is
// held to this in the tests, and the benchmark's plain build lists with it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/json_read.h"
#include "server/base/json_text.h"

namespace velk {

inline std::optional<Json> plain_workshop_summary(std::string_view text) {
  Outcome<Json> parsed = parse_json_text(text);
  if (!parsed) return std::nullopt;
  const Json& doc = parsed.value();
  std::size_t confirmed = 0;
  if (const Json* steps = value_at(doc, "/steps"); steps != nullptr && steps->is_array()) {
    for (const Json& step : *steps) confirmed += step.is_object() && is_true_at(step, "/confirmed") ? 1 : 0;
  }
  std::string updated;
  if (doc.is_object()) updated = text_at(doc, doc.contains("updatedAt") ? "/updatedAt" : "/createdAt");
  return Json{{"confirmedCount", confirmed},
              {"id", text_at(doc, "/id")},
              {"members", text_at(doc, "/members")},
              {"reportConfirmed", is_true_at(doc, "/report/confirmed")},
              {"teamName", text_at(doc, "/teamName")},
              {"title", string_at(doc, "/title").value_or("未命名工作坊")},
              {"updatedAt", updated}};
}

}  // namespace velk
