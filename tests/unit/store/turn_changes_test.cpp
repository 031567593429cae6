// What a turn that waited for an engine writes onto the document stored in
// the meantime: its own changes, and nothing else of its stale copy.
#include "server/store/turn_changes.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

// The difference between before and after is what the turn changed; stored may have moved on since
// before was read. All four are JSON texts, so a row can also hold a null or a value of another
// type.
struct MergeCase {
  const char* label;
  const char* before;  // the turn's copy as loaded
  const char* after;   // the turn's copy at its end
  const char* stored;  // the file when the turn saves
  const char* expected;
};

// Each row runs as a test of its own, so one failing merge rule does not hide the others.
class TurnChanges : public ::testing::TestWithParam<MergeCase> {};

TEST_P(TurnChanges, WriteOnlyWhatTheTurnChanged) {
  const MergeCase& c = GetParam();
  Json stored = parse_json_text(c.stored).value();
  // Edits stored in place; the copy from before the turn comes first, then the one from its end.
  apply_turn_changes(stored, parse_json_text(c.before).value(), parse_json_text(c.after).value());
  EXPECT_EQ(stored, parse_json_text(c.expected).value());
}

// Objects merge key by key. Lists merge by position while the lengths allow it, and items the turn
// appended go behind those appended meanwhile: from ["n1"], the turn's "turn" and the stored
// "edit" give ["n1","edit","turn"]. When the turn shortened a list, or changed a row of one that
// has since become shorter, its whole list replaces the stored one. A place the turn left alone
// keeps its stored value, even one of another type. The labels become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , TurnChanges,
    ::testing::Values(
        MergeCase{"edit_elsewhere_stays", R"({"f":{"a":"1"}})", R"({"f":{"a":"1","b":"turn"}})",
                  R"({"f":{"a":"1","c":"edit"}})", R"({"f":{"a":"1","b":"turn","c":"edit"}})"},
        MergeCase{"same_place_turn_wins", R"({"f":{"a":"1"}})", R"({"f":{"a":"turn"}})", R"({"f":{"a":"edit"}})",
                  R"({"f":{"a":"turn"}})"},
        MergeCase{"unchanged_place_keeps_the_edit", R"({"f":{"a":"1"},"t":"x"})", R"({"f":{"a":"1"},"t":"y"})",
                  R"({"f":{"a":"edit"},"t":"x"})", R"({"f":{"a":"edit"},"t":"y"})"},
        MergeCase{"key_the_turn_removed_goes", R"({"f":{"a":"1","b":"2"}})", R"({"f":{"a":"1"}})",
                  R"({"f":{"a":"1","b":"2","c":"3"}})", R"({"f":{"a":"1","c":"3"}})"},
        MergeCase{"key_removed_meanwhile_stays_removed", R"({"f":{"a":"1","b":"2"}})",
                  R"({"f":{"a":"1","b":"2","c":"t"}})", R"({"f":{"a":"1"}})", R"({"f":{"a":"1","c":"t"}})"},
        MergeCase{"key_changed_by_turn_and_removed_meanwhile", R"({"f":{"a":"1"}})", R"({"f":{"a":"turn"}})",
                  R"({"f":{}})", R"({"f":{"a":"turn"}})"},
        MergeCase{"appends_on_both_sides_all_stay", R"({"notes":["n1"]})", R"({"notes":["n1","turn"]})",
                  R"({"notes":["n1","edit"]})", R"({"notes":["n1","edit","turn"]})"},
        MergeCase{"rows_by_position", R"({"steps":[{"a":1},{"b":1},{"c":1}]})",
                  R"({"steps":[{"a":1},{"b":2},{"c":1}]})", R"({"steps":[{"a":5},{"b":1,"x":1},{"c":5}]})",
                  R"({"steps":[{"a":5},{"b":2,"x":1},{"c":5}]})"},
        MergeCase{"shortened_by_turn", R"({"l":[1,2,3]})", R"({"l":[1]})", R"({"l":[1,2,3]})", R"({"l":[1]})"},
        MergeCase{"reshaped_meanwhile_turn_list_whole", R"({"l":[{"v":1},{"v":2}]})", R"({"l":[{"v":1},{"v":9}]})",
                  R"({"l":[{"v":2}]})", R"({"l":[{"v":1},{"v":9}]})"},
        MergeCase{"type_changed_meanwhile", R"({"f":{"a":"1"}})", R"({"f":{"a":"2"}})", R"({"f":null})",
                  R"({"f":{"a":"2"}})"},
        MergeCase{"nothing_changed_nothing_written", R"({"a":[1],"b":{"c":1}})", R"({"a":[1],"b":{"c":1}})",
                  R"({"a":[],"b":"x"})", R"({"a":[],"b":"x"})"}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

}  // namespace
}  // namespace velk
