// The writers of the wire form and the file form. Both sort keys byte-wise
// (the std::map of the document type already does), write non-ASCII text as
// UTF-8, and escape only what JSON requires inside strings. Numbers are
// written the way clients of the original system saw them: integers plainly,
// doubles as the shortest text that reads back to the same value, always with
// a fraction or an exponent ("1.0", "1e21", "1.5e-7").
#include "server/base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "server/base/json_scan.h"

namespace velk {
namespace {

using json_detail::Byte;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// A line break and the indentation of `level` in the file form.
std::size_t line_overhead(int indent, int level) {
  return indent == 0 ? 0 : 1 + static_cast<std::size_t>(indent) * static_cast<std::size_t>(level);
}

// Bytes needed for the text of `value` when no string needs escaping; the
// writers reserve this once so that long documents are not copied while the
// output grows.
std::size_t estimate_size(const Json& value, int indent, int level) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const Json::string_t&>().size() + 2;
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      std::size_t size = 2 + line_overhead(indent, level);
      for (const Json& item : items) size += estimate_size(item, indent, level + 1) + 1 + line_overhead(indent, level + 1);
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
    default:
      return 24;
  }
}

void append_string(std::string& out, const std::string& text) {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  const Byte* run = p;
  out.push_back('"');
  for (;;) {
    p = json_detail::find_run_end(p, end);
    if (p == end) break;
    const Byte b = *p;
    if (b >= 0x80) {
      const json_detail::Utf8Step step = json_detail::utf8_step(p, end);
      if (step.valid) {
        p += step.length;
        continue;
      }
      // Text from outside is checked on the way in, so only the server's own
      // code can produce this; a readable replacement beats a failed reply.
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out.append(kReplacementCharacter, 3);
      p += step.length;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (b) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
        out.append(escape, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Shortest round-trip digits, laid out as plain decimal while the value has
// at most 16 integer digits and no more than four zeros after the point, and
// as d.ddde±x otherwise (without a "+" or leading zeros in the exponent).
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char scientific[40];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  // scientific reads [-]d[.ddd]e(+|-)xx
  const char* p = scientific;
  if (*p == '-') {
    out.push_back('-');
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
    out.append(digits, length);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0", 2);
  } else if (point > 0 && point <= 16) {
    out.append(digits, point);
    out.push_back('.');
    out.append(digits + point, length - point);
  } else if (point > -5 && point <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    append_integer(out, point - 1);
  }
}

class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void write(const Json& value, int level) {
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_.append("null", 4);
        return;
      case Json::value_t::boolean:
        if (value.get<bool>()) {
          out_.append("true", 4);
        } else {
          out_.append("false", 5);
        }
        return;
      case Json::value_t::number_integer:
        append_integer(out_, value.get<Json::number_integer_t>());
        return;
      case Json::value_t::number_unsigned:
        append_integer(out_, value.get<Json::number_unsigned_t>());
        return;
      case Json::value_t::number_float:
        append_double(out_, value.get<Json::number_float_t>());
        return;
      case Json::value_t::string:
        append_string(out_, value.get_ref<const Json::string_t&>());
        return;
      case Json::value_t::array: {
        const auto& items = value.get_ref<const Json::array_t&>();
        out_.push_back('[');
        bool first = true;
        for (const Json& item : items) {
          if (!first) out_.push_back(',');
          first = false;
          new_line(level + 1);
          write(item, level + 1);
        }
        if (!first) new_line(level);
        out_.push_back(']');
        return;
      }
      case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, item] : members) {
          if (!first) out_.push_back(',');
          first = false;
          new_line(level + 1);
          append_string(out_, key);
          if (pretty_) {
            out_.append(": ", 2);
          } else {
            out_.push_back(':');
          }
          write(item, level + 1);
        }
        if (!first) new_line(level);
        out_.push_back('}');
        return;
      }
      case Json::value_t::binary: {
        // Never produced by the server; written as the array of its bytes.
        const auto& bytes = value.get_binary();
        out_.push_back('[');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i != 0) out_.push_back(',');
          append_integer(out_, static_cast<unsigned>(bytes[i]));
        }
        out_.push_back(']');
        return;
      }
    }
  }

 private:
  void new_line(int level) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
};

}  // namespace

void append_wire_text(std::string& out, const Json& value) {
  out.reserve(out.size() + estimate_size(value, 0, 0));
  Writer(out, false).write(value, 0);
}

void append_file_text(std::string& out, const Json& value) {
  out.reserve(out.size() + estimate_size(value, 2, 0));
  Writer(out, true).write(value, 0);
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
