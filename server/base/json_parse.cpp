// The request-body and file parser. Clients were written against a parser
// whose refusals read like "expected `,` or `]` at line 1 column 4", so this
// one follows the same grammar decisions in the same order: which problem is
// reported first, and at which byte. Positions count bytes; the column is
// 1-based at the offending byte, and at the end of the input it is that of
// the last byte read.
#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "server/base/json_scan.h"
#include "server/base/json_text.h"

namespace velk {
namespace {

using json_detail::Byte;

constexpr const char* kEofWhileParsingList = "EOF while parsing a list";
constexpr const char* kEofWhileParsingObject = "EOF while parsing an object";
constexpr const char* kEofWhileParsingString = "EOF while parsing a string";
constexpr const char* kEofWhileParsingValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidUnicodeCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeAString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimitExceeded = "recursion limit exceeded";

// Arrays and objects may nest this deep; one more level is refused.
constexpr int kMaxNesting = 128;

// Strings from this length on (photos as data URLs) get their buffer through
// reserve_large_text.
constexpr std::size_t kLargeString = std::size_t{1} << 20;

struct ParseFailure {
  std::string text;
};

bool is_digit(Byte b) { return b >= '0' && b <= '9'; }
bool is_whitespace(Byte b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }

int hex_value(Byte b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

// Decimal text to the nearest double. Out-of-range results come back as
// infinity or as a (possibly zero) tiny value, never as an error.
double decimal_to_double(const char* first, const char* last) {
  double value = 0;
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc() && result.ptr == last) return value;
  // from_chars reports overflow and underflow alike; strtod in the C locale
  // tells them apart (infinity versus a tiny or zero value).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(first, last);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(reinterpret_cast<const Byte*>(text.data())), p_(begin_), end_(begin_ + text.size()) {}

  Json parse_document() {
    Json value;
    parse_value(value, 0);
    skip_whitespace();
    if (p_ != end_) fail_peek(kTrailingCharacters);
    return value;
  }

 private:
  // The position of index `i` of the input, written as the refusal text.
  [[noreturn]] void fail_at_index(const char* message, std::size_t i) {
    const Byte* at = begin_ + i;
    std::size_t line = 1;
    const Byte* line_start = begin_;
    for (const Byte* q = begin_; q < at;) {
      const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(at - q));
      if (nl == nullptr) break;
      ++line;
      q = static_cast<const Byte*>(nl) + 1;
      line_start = q;
    }
    std::string text = message;
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(static_cast<std::size_t>(at - line_start));
    throw ParseFailure{std::move(text)};
  }
  // A problem with a byte already consumed (p_ is just past it).
  [[noreturn]] void fail(const char* message) { fail_at_index(message, static_cast<std::size_t>(p_ - begin_)); }
  // A problem with the byte at p_, not yet consumed (or the end of input).
  [[noreturn]] void fail_peek(const char* message) {
    fail_at_index(message, static_cast<std::size_t>((p_ < end_ ? p_ + 1 : end_) - begin_));
  }

  void skip_whitespace() {
    while (p_ < end_ && is_whitespace(*p_)) ++p_;
  }

  void parse_value(Json& out, int depth) {
    skip_whitespace();
    if (p_ == end_) fail_peek(kEofWhileParsingValue);
    switch (*p_) {
      case 'n':
        ++p_;
        parse_ident("ull");
        out = nullptr;
        return;
      case 't':
        ++p_;
        parse_ident("rue");
        out = true;
        return;
      case 'f':
        ++p_;
        parse_ident("alse");
        out = false;
        return;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': parse_number(out); return;
      case '"': {
        ++p_;
        out = Json(Json::value_t::string);
        parse_string(*out.get_ptr<Json::string_t*>());
        return;
      }
      case '[':
        if (depth == kMaxNesting) fail_peek(kRecursionLimitExceeded);
        ++p_;
        parse_array(out, depth + 1);
        return;
      case '{':
        if (depth == kMaxNesting) fail_peek(kRecursionLimitExceeded);
        ++p_;
        parse_object(out, depth + 1);
        return;
      default: fail_peek(kExpectedValue);
    }
  }

  void parse_ident(const char* rest) {
    for (const char* c = rest; *c != '\0'; ++c) {
      if (p_ == end_) fail(kEofWhileParsingValue);
      if (*p_++ != static_cast<Byte>(*c)) fail(kExpectedIdent);
    }
  }

  void parse_array(Json& out, int depth) {
    out = Json(Json::value_t::array);
    Json::array_t& items = *out.get_ptr<Json::array_t*>();
    bool first = true;
    for (;;) {
      skip_whitespace();
      if (p_ == end_) fail_peek(kEofWhileParsingList);
      if (*p_ == ']') {
        ++p_;
        return;
      }
      if (!first) {
        if (*p_ != ',') fail_peek(kExpectedListCommaOrEnd);
        ++p_;
        skip_whitespace();
        if (p_ == end_) fail_peek(kEofWhileParsingValue);
        if (*p_ == ']') fail_peek(kTrailingComma);
      }
      first = false;
      items.emplace_back();
      parse_value(items.back(), depth);
    }
  }

  void parse_object(Json& out, int depth) {
    out = Json(Json::value_t::object);
    Json::object_t& members = *out.get_ptr<Json::object_t*>();
    bool first = true;
    std::string key;
    for (;;) {
      skip_whitespace();
      if (p_ == end_) fail_peek(kEofWhileParsingObject);
      if (*p_ == '}') {
        ++p_;
        return;
      }
      if (!first) {
        if (*p_ != ',') fail_peek(kExpectedObjectCommaOrEnd);
        ++p_;
        skip_whitespace();
        if (p_ == end_) fail_peek(kEofWhileParsingValue);
      }
      first = false;
      if (*p_ != '"') fail_peek(*p_ == '}' ? kTrailingComma : kKeyMustBeAString);
      ++p_;
      key.clear();
      parse_string(key);

      skip_whitespace();
      if (p_ == end_) fail_peek(kEofWhileParsingObject);
      if (*p_ != ':') fail_peek(kExpectedColon);
      ++p_;

      // Files we wrote ourselves list keys in order, so appending at the end
      // is the common case; a repeated key overwrites (the last one counts).
      Json* slot;
      if (members.empty() || members.rbegin()->first < key) {
        slot = &members.emplace_hint(members.end(), std::move(key), nullptr)->second;
      } else {
        slot = &members[std::move(key)];
      }
      parse_value(*slot, depth);
    }
  }

  // Called just after the opening quote; leaves p_ just after the closing one.
  void parse_string(std::string& out) {
    const Byte* run = p_;
    bool ill_formed = false;
    for (;;) {
      p_ = json_detail::find_run_end(p_, end_);
      if (p_ == end_) fail(kEofWhileParsingString);
      const Byte b = *p_;
      if (b == '"') {
        const std::size_t length = static_cast<std::size_t>(p_ - run);
        if (length >= kLargeString) reserve_large_text(out, out.size() + length);
        out.append(reinterpret_cast<const char*>(run), length);
        ++p_;
        // Well-formedness is judged once the whole string has been read, so a
        // later control character or missing quote is what gets reported.
        if (ill_formed) fail(kInvalidUnicodeCodePoint);
        return;
      }
      if (b == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        parse_escape(out);
        run = p_;
        continue;
      }
      if (b < 0x20) {
        ++p_;
        fail(kControlCharacter);
      }
      const Byte* after = json_detail::skip_valid_multibyte(p_, end_);
      if (after == p_) {
        ill_formed = true;
        after = p_ + json_detail::utf8_step(p_, end_).length;
      }
      p_ = after;
    }
  }

  void parse_escape(std::string& out) {
    if (p_ == end_) fail(kEofWhileParsingString);
    switch (*p_++) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': parse_unicode_escape(out); return;
      default: fail(kInvalidEscape);
    }
  }

  // Four hex digits; all four are taken before any of them is judged.
  std::uint32_t parse_hex4() {
    if (end_ - p_ < 4) {
      p_ = end_;
      fail(kEofWhileParsingString);
    }
    const int a = hex_value(p_[0]), b = hex_value(p_[1]), c = hex_value(p_[2]), d = hex_value(p_[3]);
    p_ += 4;
    if ((a | b | c | d) < 0) fail(kInvalidEscape);
    return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
  }

  void parse_unicode_escape(std::string& out) {
    const std::uint32_t unit = parse_hex4();
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail(kLoneLeadingSurrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      return;
    }
    // A leading surrogate must be followed at once by a trailing one.
    if (p_ == end_) fail(kEofWhileParsingString);
    if (*p_++ != '\\') fail(kUnexpectedEndOfHexEscape);
    if (p_ == end_) fail(kEofWhileParsingString);
    if (*p_++ != 'u') fail(kUnexpectedEndOfHexEscape);
    const std::uint32_t trail = parse_hex4();
    if (trail < 0xDC00 || trail > 0xDFFF) fail(kLoneLeadingSurrogate);
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
  }

  // Integers that fit stay integers (unsigned when not negative); everything
  // else becomes the nearest double. "-0" is the double -0.0, so that it is
  // written back as -0.0 and not as 0.
  void parse_number(Json& out) {
    const Byte* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) fail(kEofWhileParsingValue);
    const Byte lead = *p_++;
    std::uint64_t significand = 0;
    bool fits = true;            // the integer digits fit in 64 bits
    bool nonzero_digit = false;  // any digit of the significand is not 0
    bool is_integer = true;
    if (lead == '0') {
      if (p_ < end_ && is_digit(*p_)) fail_peek(kInvalidNumber);
    } else if (lead >= '1' && lead <= '9') {
      nonzero_digit = true;
      significand = lead - '0';
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      while (p_ < end_ && is_digit(*p_)) {
        const unsigned digit = *p_ - '0';
        if (fits && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) fits = false;
        if (fits) significand = significand * 10 + digit;
        ++p_;
      }
    } else {
      fail(kInvalidNumber);
    }

    if (p_ < end_ && *p_ == '.') {
      is_integer = false;
      ++p_;
      const Byte* digits = p_;
      while (p_ < end_ && is_digit(*p_)) {
        nonzero_digit = nonzero_digit || *p_ != '0';
        ++p_;
      }
      if (p_ == digits) fail_peek(p_ < end_ ? kInvalidNumber : kEofWhileParsingValue);
    }

    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_integer = false;
      ++p_;
      bool positive_exponent = true;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exponent = *p_++ == '+';
      if (p_ == end_) fail(kEofWhileParsingValue);
      const Byte first = *p_++;
      if (!is_digit(first)) fail(kInvalidNumber);
      // An exponent beyond 32-bit range means zero or infinity; infinity is
      // refused at the digit that crossed the range.
      std::int64_t exponent = first - '0';
      bool exponent_overflow = false;
      while (p_ < end_ && is_digit(*p_)) {
        ++p_;
        if (exponent_overflow) continue;
        exponent = exponent * 10 + (p_[-1] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          if (nonzero_digit && positive_exponent) fail(kNumberOutOfRange);
          exponent_overflow = true;
        }
      }
      if (exponent_overflow) {
        out = negative ? -0.0 : 0.0;
        return;
      }
    }

    if (is_integer && fits) {
      if (!negative) {
        out = significand;
      } else if (significand == 0) {
        out = -0.0;
      } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = static_cast<std::int64_t>(0 - significand);
      } else {
        out = -static_cast<double>(significand);
      }
      return;
    }
    const double value = decimal_to_double(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_));
    if (std::isinf(value)) fail(kNumberOutOfRange);
    out = value;
  }

  const Byte* begin_;
  const Byte* p_;
  const Byte* end_;
};

}  // namespace

Outcome<Json> parse_json_text(std::string_view text) {
  try {
    Parser parser(text);
    return Outcome<Json>::success(parser.parse_document());
  } catch (ParseFailure& failure) {
    return Outcome<Json>::failure(std::move(failure.text));
  }
}

}  // namespace velk
