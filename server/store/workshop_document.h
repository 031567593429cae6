#pragma once
// The template of a new workshop document and the form of its id.
#include <functional>
#include <string>
#include <string_view>

#include "server/base/json_text.h"
#include "server/base/outcome.h"

namespace velk {

// Where the random UUID behind a new id comes from; the system's random
// source in the server, a failing one in tests.
using UuidSource = std::function<Outcome<std::string>()>;

inline constexpr const char kFirstWorkshopTitle[] = "设计思维工作坊 · 第 1 轮";

// "ws-" and the first 8 hex digits of a random version-4 UUID.
Outcome<std::string> new_workshop_id(const UuidSource& uuid);

// A fresh document from the template; touches no file. Fails only when the
// random source does.
Outcome<Json> new_workshop(std::string_view title, std::string_view team_name, std::string_view members,
                           const UuidSource& uuid);
Outcome<Json> new_workshop(std::string_view title, std::string_view team_name, std::string_view members);

}  // namespace velk
