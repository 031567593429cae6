#pragma once
// Filling the fixed reply and prompt texts of the flow.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// `text` with each "{}" replaced by the next value, in order, as is. Holes
// without a value stay as they are.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values);

// Names joined by "、", the way replies and prompts list fields.
std::string join_names(const std::vector<std::string>& names);

}  // namespace velk
