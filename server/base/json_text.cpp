// The writers of the wire form and the file form. Both sort keys byte-wise
// (the std::map of the document type already does), write non-ASCII text as
// UTF-8, and escape only what JSON requires inside strings. Numbers are
// written the way clients of the original system saw them: integers plainly,
// doubles as the shortest text that reads back to the same value, always with
// a fraction or an exponent ("1.0", "1e21", "1.5e-7").
#include "server/base/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "server/base/json_scan.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velk {
namespace {

using json_detail::Byte;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// A line break and the indentation of `level` in the file form.
std::size_t line_overhead(int indent, int level) {
  return indent == 0 ? 0 : 1 + static_cast<std::size_t>(indent) * static_cast<std::size_t>(level);
}

// Roughly the bytes of the text of `value` when no string needs escaping;
// the output buffer is sized to this once, so that a document with
// multi-megabyte photos is not copied again and again while it grows.
std::size_t estimate_size(const Json& value, int indent, int level) {
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const Json::string_t&>().size() + 2;
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      std::size_t size = 2 + line_overhead(indent, level);
      for (const Json& item : items)
        size += estimate_size(item, indent, level + 1) + 1 + line_overhead(indent, level + 1);
      return size;
    }
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      std::size_t size = 2 + line_overhead(indent, level);
      for (const auto& [key, item] : members) {
        size += key.size() + 5 + estimate_size(item, indent, level + 1) + line_overhead(indent, level + 1);
      }
      return size;
    }
    default: return 24;
  }
}

// The output buffer: a std::string grown ahead of the writer and cut to the
// written length at the end, so that single bytes and short pieces are plain
// stores instead of std::string calls that keep a terminator up to date.
class Sink {
 public:
  Sink(std::string& out, std::size_t expected) : out_(out), written_(out.size()) {
    reserve_large_text(out_, written_ + expected + kSlack);
    out_.resize(written_ + expected + kSlack);
    refresh();
  }
  ~Sink() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(char c) {
    if (cursor_ == limit_) grow(1);
    *cursor_++ = c;
  }
  void put(const char* bytes, std::size_t count) {
    if (static_cast<std::size_t>(limit_ - cursor_) < count) grow(count);
    std::memcpy(cursor_, bytes, count);
    cursor_ += count;
  }
  void put(const Byte* from, const Byte* to) {
    put(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
  }
  // Room for `count` bytes written through the returned pointer, then commit.
  char* reserve(std::size_t count) {
    if (static_cast<std::size_t>(limit_ - cursor_) < count) grow(count);
    return cursor_;
  }
  void commit(char* end) { cursor_ = end; }

 private:
  static constexpr std::size_t kSlack = 64;

  void grow(std::size_t count) {
    const std::size_t written = static_cast<std::size_t>(cursor_ - out_.data());
    const std::size_t size = std::max(out_.size() * 2, written + count + kSlack);
    reserve_large_text(out_, size);
    out_.resize(size);
    refresh(written);
  }
  void refresh(std::size_t written) {
    cursor_ = out_.data() + written;
    limit_ = out_.data() + out_.size();
  }
  void refresh() { refresh(written_); }

  std::string& out_;
  std::size_t written_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
};

void write_string(Sink& out, const std::string& text) {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  const Byte* run = p;
  out.put('"');
  for (;;) {
    p = json_detail::find_run_end(p, end);
    if (p == end) break;
    const Byte b = *p;
    if (b >= 0x80) {
      const Byte* after = json_detail::skip_valid_multibyte(p, end);
      if (after != p) {
        p = after;
        continue;
      }
      const json_detail::Utf8Step step = json_detail::utf8_step(p, end);
      // Text from outside is checked on the way in, so only the server's own
      // code can produce this; a readable replacement beats a failed reply.
      out.put(run, p);
      out.put(kReplacementCharacter, 3);
      p += step.length;
      run = p;
      continue;
    }
    out.put(run, p);
    switch (b) {
      case '"': out.put("\\\"", 2); break;
      case '\\': out.put("\\\\", 2); break;
      case '\b': out.put("\\b", 2); break;
      case '\f': out.put("\\f", 2); break;
      case '\n': out.put("\\n", 2); break;
      case '\r': out.put("\\r", 2); break;
      case '\t': out.put("\\t", 2); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
        out.put(escape, 6);
      }
    }
    ++p;
    run = p;
  }
  out.put(run, end);
  out.put('"');
}

template <class Integer>
void write_integer(Sink& out, Integer value) {
  char* at = out.reserve(24);
  out.commit(std::to_chars(at, at + 24, value).ptr);
}

// Shortest round-trip digits, laid out as plain decimal while the value has
// at most 16 integer digits and no more than four zeros after the point, and
// as d.ddde±x otherwise (without a "+" or leading zeros in the exponent).
void write_double(Sink& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null", 4);
    return;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      out.put("-0.0", 4);
    } else {
      out.put("0.0", 3);
    }
    return;
  }
  char scientific[40];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  // scientific reads [-]d[.ddd]e(+|-)xx
  const char* p = scientific;
  if (*p == '-') {
    out.put('-');
    ++p;
  }
  char digits[20];
  int length = 0;
  while (*p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  ++p;
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
  // value = 0.digits * 10^point
  const int point = exponent + 1;
  if (point >= length && point <= 16) {
    out.put(digits, length);
    for (int i = length; i < point; ++i) out.put('0');
    out.put(".0", 2);
  } else if (point > 0 && point <= 16) {
    out.put(digits, point);
    out.put('.');
    out.put(digits + point, length - point);
  } else if (point > -5 && point <= 0) {
    out.put("0.", 2);
    for (int i = point; i < 0; ++i) out.put('0');
    out.put(digits, length);
  } else {
    out.put(digits[0]);
    if (length > 1) {
      out.put('.');
      out.put(digits + 1, length - 1);
    }
    out.put('e');
    write_integer(out, point - 1);
  }
}

// A line break and indentation for the file form, copied from one constant
// run of spaces (deeper levels take several copies).
constexpr char kLineBreakAndSpaces[] =
    "\n                                                                                "
    "                                                                                ";

class Writer {
 public:
  Writer(Sink& out, bool pretty) : out_(out), pretty_(pretty) {}

  void write(const Json& value, int level) {
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded: out_.put("null", 4); return;
      case Json::value_t::boolean:
        if (value.get<bool>()) {
          out_.put("true", 4);
        } else {
          out_.put("false", 5);
        }
        return;
      case Json::value_t::number_integer: write_integer(out_, value.get<Json::number_integer_t>()); return;
      case Json::value_t::number_unsigned: write_integer(out_, value.get<Json::number_unsigned_t>()); return;
      case Json::value_t::number_float: write_double(out_, value.get<Json::number_float_t>()); return;
      case Json::value_t::string: write_string(out_, value.get_ref<const Json::string_t&>()); return;
      case Json::value_t::array: {
        const auto& items = value.get_ref<const Json::array_t&>();
        out_.put('[');
        bool first = true;
        for (const Json& item : items) {
          if (!first) out_.put(',');
          first = false;
          new_line(level + 1);
          write(item, level + 1);
        }
        if (!first) new_line(level);
        out_.put(']');
        return;
      }
      case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        out_.put('{');
        bool first = true;
        for (const auto& [key, item] : members) {
          if (!first) out_.put(',');
          first = false;
          new_line(level + 1);
          write_string(out_, key);
          if (pretty_) {
            out_.put(": ", 2);
          } else {
            out_.put(':');
          }
          write(item, level + 1);
        }
        if (!first) new_line(level);
        out_.put('}');
        return;
      }
      case Json::value_t::binary: {
        // Never produced by the server; written as the array of its bytes.
        const auto& bytes = value.get_binary();
        out_.put('[');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i != 0) out_.put(',');
          write_integer(out_, static_cast<unsigned>(bytes[i]));
        }
        out_.put(']');
        return;
      }
    }
  }

 private:
  void new_line(int level) {
    if (!pretty_) return;
    constexpr std::size_t kSpaces = sizeof kLineBreakAndSpaces - 2;
    std::size_t spaces = static_cast<std::size_t>(level) * 2;
    out_.put(kLineBreakAndSpaces, 1 + std::min(spaces, kSpaces));
    while (spaces > kSpaces) {
      spaces -= kSpaces;
      out_.put(kLineBreakAndSpaces + 1, std::min(spaces, kSpaces));
    }
  }

  Sink& out_;
  bool pretty_;
};

}  // namespace

void reserve_large_text(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  text.reserve(capacity);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (text.capacity() < 2 * kHugePage) return;
  // Only whole huge pages inside the part not yet written; the advice is a
  // hint, so a refusal changes nothing but speed.
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (data + text.size() + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (data + text.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void append_wire_text(std::string& out, const Json& value) {
  Sink sink(out, estimate_size(value, 0, 0));
  Writer(sink, false).write(value, 0);
}

void append_file_text(std::string& out, const Json& value) {
  Sink sink(out, estimate_size(value, 2, 0));
  Writer(sink, true).write(value, 0);
}

std::string to_wire_text(const Json& value) {
  std::string out;
  append_wire_text(out, value);
  return out;
}

std::string to_file_text(const Json& value) {
  std::string out;
  append_file_text(out, value);
  return out;
}

}  // namespace velk
