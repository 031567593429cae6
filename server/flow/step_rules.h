#pragma once
// What every operation on the six working steps shares: titles, field lists,
// card slots, the lock rule, the canConfirm rule, the small reads and writes of
// a step's fields and notes, invalidation of later steps and prefilling.
//
// Everything here works on the workshop document as a plain JSON value and
// never fails on an unexpected shape: a missing or mistyped key counts as
// absent, and a write whose target is missing is left out. Nothing here saves;
// the calling route saves the whole document once.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_text.h"
#include "server/flow/flow_sources.h"

namespace velk {

// Index 6 is the project report: never locked, no step object.
inline constexpr std::size_t STEP_COUNT = 6;
inline constexpr std::size_t REPORT_STEP_INDEX = 6;
// The index of each working step, named by the number the page shows.
inline constexpr std::size_t STEP_01 = 0;
inline constexpr std::size_t STEP_02 = 1;
inline constexpr std::size_t STEP_03 = 2;
inline constexpr std::size_t STEP_04 = 3;
inline constexpr std::size_t STEP_05 = 4;
inline constexpr std::size_t STEP_06 = 5;
inline constexpr std::size_t ARTIFACT_SLOT_COUNT = 10;

inline constexpr const char* STEP_NOT_FOUND_TEXT = "步骤不存在";
inline constexpr const char* WORKSHOP_NOT_FOUND_TEXT = "未找到工作坊";

// "设计思维工作坊" for every index above 5.
std::string_view step_title(std::size_t n);
extern const std::array<std::string_view, STEP_COUNT> STEP_TITLES;

// The fields the guided flow asks for, in the order replies and prompts name
// them. Indexes above 5 have an empty list.
const std::vector<std::string>& step_fields(std::size_t n);
extern const std::array<std::vector<std::string>, STEP_COUNT> STEP_FIELDS;

// The card slots (indexes of artifacts.drafts / artifacts.saved) of each step.
extern const std::array<std::vector<std::size_t>, STEP_COUNT> STEP_ARTIFACT_SLOTS;
// The step that owns card slot `slot` (0 to 9); STEP_COUNT for any other slot.
std::size_t artifact_slot_owner(std::size_t slot);

// `/steps/<n>` as a pointer text.
std::string step_pointer(std::size_t n);
// The step object at position n, or nullptr when the document holds none.
Json* step_object(Json& doc, std::size_t n);
const Json* step_object(const Json& doc, std::size_t n);

// The lock rule: steps 0 and 6 are always open; any other step needs every
// earlier working step (all six for n > 6) to hold `confirmed` true.
bool earlier_steps_confirmed(const Json& doc, std::size_t n);

// The canConfirm rule (n from 0 to 5).
bool step_can_confirm(const Json& doc, std::size_t n);

// True when each name is a text that is not blank in step n's `fields`.
bool check_all_fields_filled(const std::vector<std::string>& names, const Json& doc, std::size_t n);

// The field's text untrimmed, "" when missing or not a text.
std::string step_field_text(const Json& step, std::string_view name);
std::string step_field_string(const Json& doc, std::size_t n, std::string_view name);

// Writes into an existing `fields` object only; never creates `fields`.
void set_step_field(Json& step, std::string_view name, std::string value);

// The four-key StepNote stamped with now.
Json make_step_note(std::string value, std::string reply, bool ai_powered,
                    const FlowSources& sources = system_flow_sources());
// Appends a note only when the step's `notes` is an array; silently nothing
// otherwise.
void append_step_note(Json& step, std::string value, std::string reply, bool ai_powered,
                      const FlowSources& sources = system_flow_sources());

// After step n changed: later steps lose `confirmed`, those with content are
// marked `needsReview`, and the report loses `confirmed`.
void invalidate_later_steps(Json& doc, std::size_t n);

// Copies fields of confirmed earlier steps into step n where it lacks them
// (step 2 from step 0, step 5 from step 3).
void prefill_step_fields(Json& doc, std::size_t n);

// Opening step n: the lock rule, then the prefill. False, with the document
// untouched, when the step is locked.
bool enter_step(Json& doc, std::size_t n);

std::string step_not_found_error();

// One to four key sentences of a transcript; the whole trimmed text when no
// sentence is long enough.
std::vector<std::string> extract_key_sentences(std::string_view text);

// Iterates over the sentences of a text that are long enough to quote.
class SentenceCursor {
 public:
  explicit SentenceCursor(std::string_view text) : rest_(text) {}
  // The next trimmed sentence longer than five characters, or false when the
  // text is exhausted.
  bool next_long_sentence(std::string& out);

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace velk
