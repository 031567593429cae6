/*
 * Holds the rules the step code shares: the titles, fields and card slots of the six steps, the
 * gate that opens a step, the test for confirming one, and the helpers that read and write fields
 * and notes. The tables are indexed by the zero-based step. A step opens through
 * earlier_steps_confirmed, receives carried-over values from prefill_step_fields, and when it
 * changes after confirmation, invalidate_later_steps withdraws what follows. The helpers work on
 * the JSON document in place and tolerate missing or wrongly typed members. SentenceCursor and
 * extract_key_sentences stand apart and cut plain text into sentences.
 */
#include "server/flow/step_rules.h"

#include <algorithm>

#include "server/base/json_read.h"
#include "server/base/text.h"

namespace velk {
namespace {

constexpr std::string_view kWorkshopTitle = "设计思维工作坊";
constexpr std::size_t kKeySentenceLimit = 4;
constexpr std::size_t kShortestKeySentence = 6;  // characters

// The separators of key sentences; commas, "、" and "." deliberately do not cut.
constexpr std::array<std::string_view, 8> kSentenceEnds = {"\n", "!", ";", "?", "！", "；", "？", "。"};

// A named object because step_fields returns a reference, which has to stay valid after the call.
const std::vector<std::string> kNoFields;

// Content means a non-empty `fields` object, a non-empty `notes` array, or at least one non-null
// saved card in the step's slots. `i` must be below STEP_COUNT, since it indexes the slot table
// directly; slots beyond a short `saved` list count as empty.
bool step_holds_content(const Json& step, std::size_t i, const Json& saved) {
  const Json* fields = value_at(step, "/fields");
  if (fields != nullptr && fields->is_object() && !fields->empty()) return true;
  const Json* notes = value_at(step, "/notes");
  if (notes != nullptr && notes->is_array() && !notes->empty()) return true;
  return std::any_of(STEP_ARTIFACT_SLOTS[i].begin(), STEP_ARTIFACT_SLOTS[i].end(),
                     [&](std::size_t slot) { return slot < saved.size() && !saved[slot].is_null(); });
}

}  // namespace

const std::array<std::string_view, STEP_COUNT> STEP_TITLES = {
    "第 01 步 · 理解与提出问题", "第 02 步 · 共情用户", "第 03 步 · 综合与定义",
    "第 04 步 · 创意发散",       "第 05 步 · 制作原型", "第 06 步 · 测试与迭代",
};

const std::array<std::vector<std::string>, STEP_COUNT> STEP_FIELDS = {{
    {"目标用户", "具体场景", "遇到的问题"},
    {"访谈对象", "想了解什么"},
    {"画像名称", "核心需求", "目标用户", "具体场景", "核心阻碍", "期望结果"},
    {"一句话点子", "使用过程", "最想验证什么"},
    {"原型用途", "展示图说明"},
    {"测试目标", "现场反馈", "本轮改进"},
}};

// Each slot from 0 to 9 belongs to exactly one step, which lets artifact_slot_owner stop at the
// first match: slot 8 gives index 5.
const std::array<std::vector<std::size_t>, STEP_COUNT> STEP_ARTIFACT_SLOTS = {{
    {0},
    {1, 2},
    {3, 4},
    {5},
    {6},
    {7, 8, 9},
}};

std::string_view step_title(std::size_t n) { return n < STEP_COUNT ? STEP_TITLES[n] : kWorkshopTitle; }

const std::vector<std::string>& step_fields(std::size_t n) { return n < STEP_COUNT ? STEP_FIELDS[n] : kNoFields; }

std::size_t artifact_slot_owner(std::size_t slot) {
  for (std::size_t step = 0; step < STEP_COUNT; ++step) {
    const auto& slots = STEP_ARTIFACT_SLOTS[step];
    if (std::find(slots.begin(), slots.end(), slot) != slots.end()) return step;
  }
  // STEP_COUNT stands for "no owner", so callers must compare against it before using the result
  // as an index.
  return STEP_COUNT;
}

std::string step_pointer(std::size_t n) { return "/steps/" + std::to_string(n); }

Json* step_object(Json& doc, std::size_t n) {
  Json* step = value_at(doc, step_pointer(n));
  return step != nullptr && step->is_object() ? step : nullptr;
}

const Json* step_object(const Json& doc, std::size_t n) {
  const Json* step = value_at(doc, step_pointer(n));
  return step != nullptr && step->is_object() ? step : nullptr;
}

bool earlier_steps_confirmed(const Json& doc, std::size_t n) {
  // The report index passes here unconditionally; the writes into the report apply their own
  // six-step check.
  if (n == STEP_01 || n == REPORT_STEP_INDEX) return true;
  // Only a list of steps counts: a pointer such as "/steps/0" would also
  // name the member "0" of an object, which must not open anything.
  const Json* steps = value_at(doc, "/steps");
  if (steps == nullptr || !steps->is_array()) return false;
  // Indexes above the report's are capped, so they require the same steps as the report would.
  // Index 3 requires steps 0, 1 and 2.
  const std::size_t m = std::min(n, REPORT_STEP_INDEX);
  for (std::size_t i = 0; i < m; ++i) {
    if (!is_true_at(doc, step_pointer(i) + "/confirmed")) return false;
  }
  return true;
}

bool step_can_confirm(const Json& doc, std::size_t n) {
  if (n == STEP_02) {
    // Step 02 confirms on its discovery card, not on its guide fields.
    return is_true_at(doc, "/steps/1/ready") && check_all_fields_filled({"一句原话", "当时情境"}, doc, STEP_02);
  }
  return check_all_fields_filled(step_fields(n), doc, n);
}

// A field holding only blanks counts as unfilled. An empty list of names counts as filled, which
// is also what step_fields supplies for an index past the six steps.
bool check_all_fields_filled(const std::vector<std::string>& names, const Json& doc, std::size_t n) {
  const std::string base = step_pointer(n) + "/fields/";
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return !is_blank(text_at(doc, base + pointer_segment(name))); });
}

std::string step_field_text(const Json& step, std::string_view name) {
  return text_at(step, "/fields/" + pointer_segment(name));
}

std::string step_field_string(const Json& doc, std::size_t n, std::string_view name) {
  return text_at(doc, step_pointer(n) + "/fields/" + pointer_segment(name));
}

// Does nothing when `fields` is missing or not an object; unlike fields_for_writing, it does not
// create it.
void set_step_field(Json& step, std::string_view name, std::string value) {
  if (!step.is_object()) return;
  auto fields = step.find("fields");
  if (fields == step.end() || !fields->is_object()) return;
  (*fields)[std::string(name)] = std::move(value);
}

Json make_step_note(std::string value, std::string reply, bool ai_powered, const FlowSources& sources) {
  return Json{{"aiPowered", ai_powered},
              {"reply", std::move(reply)},
              {"timestamp", sources.now()},
              {"value", std::move(value)}};
}

// A missing or non-array `notes` is left as it is and the note is dropped.
void append_step_note(Json& step, std::string value, std::string reply, bool ai_powered, const FlowSources& sources) {
  if (!step.is_object()) return;
  auto notes = step.find("notes");
  if (notes == step.end() || !notes->is_array()) return;
  notes->push_back(make_step_note(std::move(value), std::move(reply), ai_powered, sources));
}

// Step n itself is untouched: n = 1 resets indexes 2 to 5. The fields, notes and cards of later
// steps are kept.
void invalidate_later_steps(Json& doc, std::size_t n) {
  const Json* saved_at = value_at(doc, "/artifacts/saved");
  const Json saved = saved_at != nullptr && saved_at->is_array() ? *saved_at : Json::array();
  Json* steps = value_at(doc, "/steps");
  if (steps != nullptr && steps->is_array()) {
    for (std::size_t i = n + 1; i < STEP_COUNT && i < steps->size(); ++i) {
      Json& step = (*steps)[i];
      if (!step.is_object()) continue;
      step["confirmed"] = false;
      // Only steps with content are flagged for review; an empty one has nothing to look at again.
      if (step_holds_content(step, i, saved)) step["needsReview"] = true;
    }
  }
  Json* report = value_at(doc, "/report");
  // The report's Markdown stays, but it needs a new confirmation because the steps it was written
  // from have changed.
  if (report != nullptr && report->is_object()) (*report)["confirmed"] = false;
}

// Copies values forward only from a confirmed step and only where the key is absent. A field the
// group has emptied still has its key, so it is not refilled, and calling this again changes
// nothing.
void prefill_step_fields(Json& doc, std::size_t n) {
  if (n == STEP_03) {
    if (!is_true_at(doc, "/steps/0/confirmed")) return;
    Json* fields = value_at(doc, "/steps/2/fields");
    if (fields == nullptr || !fields->is_object()) return;
    for (const char* name : {"目标用户", "具体场景"}) {
      auto source = string_at(doc, std::string("/steps/0/fields/") + name);
      if (source && !fields->contains(name)) (*fields)[name] = *source;
    }
  } else if (n == STEP_06) {
    if (!is_true_at(doc, "/steps/3/confirmed")) return;
    // Trimmed first, so that a blank goal does not create the key and block a later prefill.
    const std::string goal = trim(text_at(doc, "/steps/3/fields/最想验证什么"));
    if (goal.empty()) return;
    Json* fields = value_at(doc, "/steps/5/fields");
    if (fields == nullptr || !fields->is_object() || fields->contains("测试目标")) return;
    (*fields)["测试目标"] = goal;
  }
}

// The gate comes first, so a locked step is refused without the document being changed.
bool enter_step(Json& doc, std::size_t n) {
  if (!earlier_steps_confirmed(doc, n)) return false;
  prefill_step_fields(doc, n);
  return true;
}

std::string step_not_found_error() { return STEP_NOT_FOUND_TEXT; }

bool SentenceCursor::next_long_sentence(std::string& out) {
  while (!done_) {
    std::size_t cut = std::string_view::npos;
    std::size_t cut_len = 0;
    for (std::string_view end : kSentenceEnds) {
      std::size_t at = rest_.find(end);
      // Picks the earliest separator in the text, not the first in the list. npos is the largest
      // size_t, so a separator that is not found never wins.
      if (at < cut) {
        cut = at;
        // Separators differ in byte length, one for "!" and three for "。" in UTF-8, so the length
        // is kept to skip the whole character.
        cut_len = end.size();
      }
    }
    std::string piece;
    if (cut == std::string_view::npos) {
      piece = trim(rest_);
      done_ = true;
    } else {
      piece = trim(rest_.substr(0, cut));
      rest_.remove_prefix(cut + cut_len);
    }
    // Short pieces are skipped and the search goes on. In "好！我们需要更安静的教室。对" the first piece has one
    // character, the second has ten and is returned; the next call finds only "对" and answers
    // false.
    if (char_count(piece) >= kShortestKeySentence) {
      out = std::move(piece);
      return true;
    }
  }
  return false;
}

std::vector<std::string> extract_key_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  SentenceCursor cursor(text);
  std::string sentence;
  // The limit is tested first, so no further sentence is taken from the cursor once four are held.
  while (sentences.size() < kKeySentenceLimit && cursor.next_long_sentence(sentence)) {
    sentences.push_back(std::move(sentence));
  }
  // Without a long enough sentence, the whole trimmed text is the result, so the list has at least
  // one entry, which is empty for blank input.
  if (sentences.empty()) sentences.push_back(trim(text));
  return sentences;
}

}  // namespace velk
