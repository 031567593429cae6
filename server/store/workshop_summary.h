#pragma once
// The WorkshopSummary of one workshop file's text, read without building the
// document: the list route reads every workshop on every call, and a
// workshop's photos are most of its bytes, so they are checked and skipped
// instead of copied into strings that are dropped at once.
#include <optional>
#include <string_view>

#include "server/base/json_text.h"

namespace velk {

// The summary object (confirmedCount, id, members, reportConfirmed, teamName,
// title, updatedAt) exactly as it would be built from parse_json_text(text),
// or nothing when parse_json_text would refuse the text.
std::optional<Json> scan_workshop_summary(std::string_view text);

}  // namespace velk
