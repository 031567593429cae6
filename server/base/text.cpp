/*
 * Walks UTF-8 text one character at a time to trim, collapse, count and cut it, and checks whether
 * bytes are valid UTF-8. The walking functions share decode_at, which consumes at least one byte
 * even on malformed input, so their loops always end. is_valid_utf8 decodes on its own because its
 * rules are stricter.
 */
#include "server/base/text.h"

namespace velk {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `pos`; returns its length in bytes (1 for
// a byte that does not start a valid sequence, decoded as U+FFFD).
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  auto b = static_cast<unsigned char>(s[pos]);
  // The high bits of the first byte give the length: 0xE3 >> 4 is 0xE, so three bytes follow from
  // there. A stray continuation byte such as 0x80 matches no pattern and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    out = 0xFFFD;
    return 1;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto cb = static_cast<unsigned char>(s[pos + i]);
    if ((cb & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000.
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // `end` must be above 0. The walk goes back over at most three continuation bytes, the longest
  // tail a character can have.
  std::size_t p = end - 1;
  while (p > 0 && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t len = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    char32_t c;
    std::size_t len = decode_at(text, start, c);
    // The start found backwards counts only if decoding from it lands exactly on `end`; otherwise
    // the tail is malformed and is kept.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space_pending = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t len = decode_at(text, pos, c);
    if (is_white_space(c)) {
      // A space is owed only once something has been written, and is paid only before the next
      // visible character, so " a \t b " becomes "a b".
      space_pending = !out.empty();
    } else {
      if (space_pending) out += ' ';
      space_pending = false;
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    pos += decode_at(text, pos, c);
    ++count;
  }
  return count;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    char32_t c;
    pos += decode_at(text, pos, c);
  }
  // `pos` stands on a character boundary, so a valid multi-byte character is never cut in half.
  return std::string(text.substr(0, pos));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t min;
    char32_t c;
    if ((b >> 5) == 0x6) {
      len = 2;
      min = 0x80;
      c = b & 0x1F;
    } else if ((b >> 4) == 0xE) {
      len = 3;
      min = 0x800;
      c = b & 0x0F;
    } else if ((b >> 3) == 0x1E) {
      len = 4;
      min = 0x10000;
      c = b & 0x07;
    } else
      return false;
    if (i + len > bytes.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(bytes[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // past U+10FFFF are rejected too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velk
