/*
 * Turns percent-escaped URL text into bytes, and query strings into a map of well-formed UTF-8.
 * parse_query_text cuts the raw text first and then sends each key and value through decode and
 * utf8_lossy, while percent_decode stops after decode and hands its caller unchecked bytes. No
 * state is kept, and malformed input is carried through or replaced instead of being reported.
 */
#include "server/base/percent.h"

#include "server/base/text.h"

namespace velk {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so "a%4" stays as it is. A failed escape passes on
    // only the "%" and the scan resumes at the next character: "%%41" gives "%A".
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // One replacement character per maximal ill-formed subsequence, as
    // Unicode recommends.
    std::size_t used = 1;
    // E2 82 41 stops at 41 with used at 2: one replacement, and 41 is then read as "A". A byte
    // that cannot start a sequence leaves len at 0 and is replaced alone.
    while (len != 0 && used < len && i + used < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[i + used]);
      bool ok = used == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++used;
    }
    if (len != 0 && used == len)
      out.append(bytes.substr(i, len));
    else
      out += "\xEF\xBF\xBD";
    i += used;
  }
  return out;
}

std::map<std::string, std::string> parse_query_text(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string_view key = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // Decoding comes after the cuts, so an escaped "%26" or "%3D" is data and never a separator.
      out[utf8_lossy(decode(key, true))] = utf8_lossy(decode(value, true));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace velk
