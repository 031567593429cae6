#include "tools/pdf/page_rules.h"

#include <string_view>

#include "server/base/json_text.h"

namespace velk::pdf {
namespace {

constexpr std::string_view kRegexSpecials = "\\^$.|?*+()[]{}";
constexpr std::string_view kApiPath = "api/";
// A file name holds no "/", but the file loader decodes "%2F" into one, and
// "..%2F" would then leave the folder.
constexpr std::string_view kEncodedSlash = ".*%2f";

// The rules match by regular expression; a prefix is matched as the literal
// text it is, whatever a folder name holds.
std::string literal_start(std::string_view prefix) {
  std::string pattern = "^";
  for (const char c : prefix) {
    if (kRegexSpecials.find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

Json rule(std::string pattern, const char* action, bool case_sensitive) {
  Json trigger = {{"url-filter", std::move(pattern)}};
  if (case_sensitive) trigger["url-filter-is-case-sensitive"] = true;
  return {{"trigger", std::move(trigger)}, {"action", {{"type", action}}}};
}

}  // namespace

std::string page_load_rules(const OwnFiles& own) {
  // Later rules overrule earlier ones: refuse all, let the page's own places
  // through, then take back what is not the page's.
  Json rules = Json::array();
  rules.push_back(rule(".*", "block", false));
  rules.push_back(rule("^data:", "ignore-previous-rules", false));
  if (own.kind == OwnFiles::Kind::none || own.prefix.empty()) return to_wire_text(rules);
  const std::string start = literal_start(own.prefix);
  // Exact case: a folder whose name differs only in case is another folder.
  rules.push_back(rule(start, "ignore-previous-rules", true));
  // The blocks match any case: /API/ is no static file either.
  if (own.kind == OwnFiles::Kind::web_server) {
    rules.push_back(rule(start + std::string(kApiPath), "block", false));
  } else {
    rules.push_back(rule(start + std::string(kEncodedSlash), "block", false));
  }
  return to_wire_text(rules);
}

}  // namespace velk::pdf
