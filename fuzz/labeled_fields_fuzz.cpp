// Students' free text through the local field parser, with the field names of
// one step. For any text: every pair names one of the asked-for fields, its
// value is non-empty, trimmed, no placeholder, a piece of the text itself, and valid UTF-8 whenever the text is; there
// is at most one pair per segment.
//
// Input: first byte picks the step, the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/base/text.h"
#include "server/flow/field_extraction.h"
#include "server/flow/step_rules.h"

namespace {

using velk::fuzz::require;

constexpr std::string_view kPlaceholders[] = {"无", "待补", "暂无", "不知道", "待补充", "未提供"};
constexpr std::string_view kCuts[] = {"\n", ",", ";", "，", "；"};

std::size_t segment_count(std::string_view text) {
  std::size_t count = 1;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t step = 1;
    for (std::string_view cut : kCuts) {
      if (text.substr(i, cut.size()) == cut) {
        ++count;
        step = cut.size();
        break;
      }
    }
    i += step;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string>& names = velk::STEP_FIELDS[data[0] % velk::STEP_COUNT];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<velk::LabeledField> pairs = velk::parse_labeled_fields(text, names);

  require(pairs.size() <= segment_count(text), "more pairs than segments");
  bool utf8 = velk::is_valid_utf8(text);
  for (const velk::LabeledField& pair : pairs) {
    require(std::find(names.begin(), names.end(), pair.name) != names.end(), "pair names an unknown field");
    require(!pair.value.empty(), "empty value");
    require(velk::trim(pair.value) == pair.value, "value not trimmed");
    require(std::find(std::begin(kPlaceholders), std::end(kPlaceholders), pair.value) == std::end(kPlaceholders),
            "placeholder kept as a value");
    require(text.find(pair.value) != std::string_view::npos, "value is not a piece of the text");
    if (utf8) require(velk::is_valid_utf8(pair.value), "value of UTF-8 text is not UTF-8");
  }
  return 0;
}
