// A checking reader that follows the grammar of parse_json_text step for step
// (white space, literals, nesting limit, trailing commas, UTF-8, escapes) but
// keeps only the few members a summary shows. Where the two could drift apart
// it asks parse_json_text itself: every number, and every string that holds
// an escape, is handed to it as a text of its own, so ranges, surrogate pairs
// and decoded keys are decided by the same code that loads documents.
#include "server/store/workshop_summary.h"

#include <cstdint>
#include <string>

#include "server/base/json_scan.h"

namespace velk {
namespace {

using json_detail::Byte;

constexpr int kMaxNesting = 128;
constexpr const char kUntitled[] = "未命名工作坊";

// A member value a summary may show: text, a boolean, or something else.
struct Captured {
  enum class Kind { absent, text, boolean, other } kind = Kind::absent;
  std::string text;
  bool flag = false;
};

bool is_whitespace(Byte b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }
bool is_number_byte(Byte b) {
  return (b >= '0' && b <= '9') || b == '-' || b == '+' || b == '.' || b == 'e' || b == 'E';
}

class SummaryScanner {
 public:
  explicit SummaryScanner(std::string_view text)
      : p_(reinterpret_cast<const Byte*>(text.data())), end_(p_ + text.size()) {}

  std::optional<Json> summary() {
    skip_whitespace();
    if (p_ < end_ && *p_ == '{') {
      ++p_;
      if (!document_members()) return std::nullopt;
    } else if (!value(0, nullptr)) {
      return std::nullopt;
    }
    skip_whitespace();
    if (p_ != end_) return std::nullopt;
    return build();
  }

 private:
  void skip_whitespace() {
    while (p_ < end_ && is_whitespace(*p_)) ++p_;
  }

  // A value at `depth` enclosing containers; `out` (may be null) learns its
  // text or boolean.
  bool value(int depth, Captured* out) {
    skip_whitespace();
    if (p_ == end_) return false;
    if (out != nullptr) *out = Captured{Captured::Kind::other, {}, false};
    switch (*p_) {
      case 'n': return literal("null");
      case 't':
        if (!literal("true")) return false;
        if (out != nullptr) *out = Captured{Captured::Kind::boolean, {}, true};
        return true;
      case 'f':
        if (!literal("false")) return false;
        if (out != nullptr) *out = Captured{Captured::Kind::boolean, {}, false};
        return true;
      case '"': {
        ++p_;
        std::string text;
        if (!string(out != nullptr ? &text : nullptr)) return false;
        if (out != nullptr) *out = Captured{Captured::Kind::text, std::move(text)};
        return true;
      }
      case '[':
        if (depth == kMaxNesting) return false;
        ++p_;
        return array_items(depth + 1, nullptr);
      case '{':
        if (depth == kMaxNesting) return false;
        ++p_;
        return object_members(depth + 1, nullptr);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
        return false;
    }
  }

  bool literal(const char* word) {
    for (const char* c = word; *c != '\0'; ++c) {
      if (p_ == end_ || *p_ != static_cast<Byte>(*c)) return false;
      ++p_;
    }
    return true;
  }

  // No byte that may follow a complete number can continue one, so the whole
  // run of number bytes is one number for parse_json_text to judge.
  bool number() {
    const Byte* start = p_;
    while (p_ < end_ && is_number_byte(*p_)) ++p_;
    return parse_json_text(as_text(start, p_)).ok();
  }

  // Called after the opening quote; leaves p_ after the closing one. `out`
  // (may be null) receives the decoded text.
  bool string(std::string* out) {
    const Byte* start = p_ - 1;
    const Byte* run = p_;
    bool escaped = false;
    for (;;) {
      p_ = json_detail::find_run_end(p_, end_);
      if (p_ == end_) return false;
      const Byte b = *p_;
      if (b == '"') break;
      if (b == '\\') {
        // An escape never holds a quotation mark in a text that parses, so
        // skipping the byte after the backslash finds the right end.
        escaped = true;
        if (end_ - p_ < 2) return false;
        p_ += 2;
        continue;
      }
      if (b < 0x20) return false;
      const Byte* after = json_detail::skip_valid_multibyte(p_, end_);
      if (after == p_) return false;
      p_ = after;
    }
    ++p_;
    if (!escaped) {
      if (out != nullptr) out->assign(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - 1 - run));
      return true;
    }
    Outcome<Json> decoded = parse_json_text(as_text(start, p_));
    if (!decoded) return false;
    if (out != nullptr) *out = std::move(decoded.value().get_ref<std::string&>());
    return true;
  }

  // Steps to the next item of an array or object that `close` ends: over the
  // whitespace and, after the first item, the ",". False when the text ends
  // or the "," is missing (a trailing "," is refused by the item that must
  // follow it); `done` when the list ended.
  bool next_item(char close, bool& first, bool& done) {
    skip_whitespace();
    if (p_ == end_) return false;
    if (*p_ == close) {
      ++p_;
      done = true;
      return true;
    }
    if (!first) {
      if (*p_ != ',') return false;
      ++p_;
      skip_whitespace();
      if (p_ == end_) return false;
    }
    first = false;
    return true;
  }

  // The members of an object after its "{"; `confirmed` (may be null) learns
  // the last value of its "confirmed" member.
  bool object_members(int depth, Captured* confirmed) {
    return members([&](const std::string& key) { return value(depth, key == "confirmed" ? confirmed : nullptr); });
  }

  // The items of an array after its "["; `confirmed_count` (may be null)
  // counts the objects among them whose "confirmed" is true.
  bool array_items(int depth, std::size_t* confirmed_count) {
    bool first = true;
    for (;;) {
      bool done = false;
      if (!next_item(']', first, done)) return false;
      if (done) return true;
      if (confirmed_count != nullptr && *p_ == '{' && depth < kMaxNesting) {
        ++p_;
        Captured confirmed;
        if (!object_members(depth + 1, &confirmed)) return false;
        if (confirmed.kind == Captured::Kind::boolean && confirmed.flag) ++*confirmed_count;
      } else if (!value(depth, nullptr)) {
        return false;
      }
    }
  }

  template <class OnMember>
  bool members(OnMember on_member) {
    bool first = true;
    std::string key;
    for (;;) {
      bool done = false;
      if (!next_item('}', first, done)) return false;
      if (done) return true;
      if (*p_ != '"') return false;
      ++p_;
      if (!string(&key)) return false;
      skip_whitespace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!on_member(key)) return false;
    }
  }

  // The document's own members: a repeated key counts with its last value.
  bool document_members() {
    constexpr int depth = 1;
    return members([&](const std::string& key) {
      if (key == "steps") {
        confirmed_steps_ = 0;
        skip_whitespace();
        if (p_ < end_ && *p_ == '[') {
          ++p_;
          return array_items(depth + 1, &confirmed_steps_);
        }
        return value(depth, nullptr);
      }
      if (key == "report") {
        report_confirmed_ = Captured{};
        skip_whitespace();
        if (p_ < end_ && *p_ == '{') {
          ++p_;
          return object_members(depth + 1, &report_confirmed_);
        }
        return value(depth, nullptr);
      }
      Captured* slot = key == "id"          ? &id_
                       : key == "title"     ? &title_
                       : key == "teamName"  ? &team_name_
                       : key == "members"   ? &members_
                       : key == "updatedAt" ? &updated_at_
                       : key == "createdAt" ? &created_at_
                                            : nullptr;
      return value(depth, slot);
    });
  }

  static std::string text_or(const Captured& c, const char* fallback) {
    return c.kind == Captured::Kind::text ? c.text : std::string(fallback);
  }

  Json build() const {
    // A present updatedAt decides even when it is not text.
    const Captured& updated = updated_at_.kind != Captured::Kind::absent ? updated_at_ : created_at_;
    Json summary = Json::object();
    summary["confirmedCount"] = confirmed_steps_;
    summary["id"] = text_or(id_, "");
    summary["members"] = text_or(members_, "");
    summary["reportConfirmed"] = report_confirmed_.kind == Captured::Kind::boolean && report_confirmed_.flag;
    summary["teamName"] = text_or(team_name_, "");
    summary["title"] = text_or(title_, kUntitled);
    summary["updatedAt"] = text_or(updated, "");
    return summary;
  }

  static std::string_view as_text(const Byte* from, const Byte* to) {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
  }

  const Byte* p_;
  const Byte* end_;
  Captured id_, title_, team_name_, members_, updated_at_, created_at_, report_confirmed_;
  std::size_t confirmed_steps_ = 0;
};

}  // namespace

std::optional<Json> scan_workshop_summary(std::string_view text) { return SummaryScanner(text).summary(); }

}  // namespace velk
