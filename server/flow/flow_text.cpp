/*
 * Puts values into fixed texts and joins lists of names.
 */
#include "server/flow/flow_text.h"

namespace velk {

std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  auto value = values.begin();
  while (true) {
    std::size_t hole = text.find("{}");
    if (hole == std::string_view::npos || value == values.end()) break;
    out.append(text.substr(0, hole));
    out.append(*value++);
    // The search goes on behind the hole, so a "{}" inside a value is not filled: "{}/{}" with
    // "a{}" and "b" gives "a{}/b".
    text.remove_prefix(hole + 2);
  }
  out.append(text);
  return out;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += "、";
    out += names[i];
  }
  return out;
}

}  // namespace velk
