/*
 * Corrects a PDF's extractable text by appending new ToUnicode maps. repair_shared_glyph_text()
 * indexes the objects with read_objects(), then for Type 3 fonts joins two tables on the character
 * code: glyph ids from the encoding's glyph names, and text from the decoded CMap. Where the text
 * is a lone radical, the caller's lookup supplies the glyph's code points and ideograph_for()
 * picks the replacement. Changed maps are serialised by write_text_map() and added as an
 * incremental update chained to the old cross-reference table. The index holds views into the
 * input PDF, so that buffer must outlive it.
 */
#include "tools/pdf/pdf_text_map.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

namespace velk::pdf {
namespace {

constexpr char32_t kRadicalsStart = 0x2E80;
constexpr char32_t kRadicalsEnd = 0x2FDF;
constexpr std::size_t kEntriesPerBlock = 100;  // the most a CMap block may hold

struct PdfObject {
  std::string_view body;  // the dictionary (or other value) after "obj"
  // The raw bytes, still filtered; unset for an object that has no stream. stream_text() does the
  // decoding.
  std::optional<std::string_view> stream;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The slash counts as a delimiter, so names written without spaces, as in "/g1/g2", still split
// into two tokens.
bool is_delimiter(char c) {
  return is_space(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')';
}

// The value of a hex digit; -1 for any other character.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end of the dictionary that starts at `at` ("<<"), just past its ">>".
std::optional<std::size_t> dictionary_end(std::string_view text, std::size_t at) {
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    // A literal string may contain ">>" or "<<" as plain text, so it is skipped whole. Balanced
    // inner parentheses are counted, and a backslash hides the character after it: in "(a\)b)" the
    // string ends at the last parenthesis.
    if (c == '(') {
      int parens = 0;
      for (; at < text.size(); ++at) {
        if (text[at] == '\\') {
          ++at;
        } else if (text[at] == '(') {
          ++parens;
        } else if (text[at] == ')' && --parens == 0) {
          break;
        }
      }
      ++at;
    } else if (text.compare(at, 2, "<<") == 0) {
      ++depth;
      at += 2;
    } else if (text.compare(at, 2, ">>") == 0) {
      at += 2;
      if (--depth == 0) return at;
    } else if (c == '<') {
      // A hex string is skipped as a unit. In "<AB>>>" the first ">" closes the string and only
      // the other two close the dictionary. The test for "<<" has to come first, or a nested
      // dictionary would be taken for a hex string.
      const auto close = text.find('>', at);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 1;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

std::optional<long> number_at(std::string_view text, std::size_t at) {
  at = skip_space(text, at);
  if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
  long value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) value = value * 10 + (text[at] - '0');
  return value;
}

// Where the value of `key` starts in a dictionary's text (top level or not:
// the keys looked for here are unambiguous in the engine's fonts).
std::optional<std::size_t> value_of(std::string_view dict, std::string_view key) {
  std::size_t at = 0;
  while ((at = dict.find(key, at)) != std::string_view::npos) {
    const std::size_t end = at + key.size();
    // The key must end at a delimiter, so "/Length" does not match inside "/Length1" and the
    // search moves on. The result can equal dict.size() when nothing follows the key, so check it
    // before indexing.
    if (end >= dict.size() || is_delimiter(dict[end])) return skip_space(dict, end);
    at = end;
  }
  return std::nullopt;
}

// The object number of an "n g R" value.
std::optional<long> reference_of(std::string_view dict, std::string_view key) {
  const auto at = value_of(dict, key);
  if (!at) return std::nullopt;
  const auto number = number_at(dict, *at);
  if (!number) return std::nullopt;
  std::size_t cursor = *at;
  while (cursor < dict.size() && is_digit(dict[cursor])) ++cursor;
  cursor = skip_space(dict, cursor);
  // The second number and the "R" tell a reference from a plain integer: "7 0 R" gives 7, while
  // "120 /Filter" fails here because no second number follows. The generation is read past and not
  // returned.
  if (!number_at(dict, cursor)) return std::nullopt;
  while (cursor < dict.size() && is_digit(dict[cursor])) ++cursor;
  cursor = skip_space(dict, cursor);
  if (cursor >= dict.size() || dict[cursor] != 'R') return std::nullopt;
  return number;
}

// Scans the bytes for object headers instead of following the cross-reference table. When a number
// occurs twice the later object wins, which matches how appended updates replace earlier versions.
std::map<long, PdfObject> read_objects(std::string_view pdf) {
  std::map<long, PdfObject> objects;
  std::size_t at = 0;
  while ((at = pdf.find(" obj", at)) != std::string_view::npos) {
    // "<number> <generation> obj" at the start of a line.
    std::size_t start = at;
    while (start > 0 && is_digit(pdf[start - 1])) --start;
    // Walks backwards from " obj". For "12 0 obj" at the start of a line, `start` stops at the
    // "0", the space before it marks a generation, and `number_start` then moves back to the "1".
    // "endobj" is not found by the search, since no space precedes its "obj".
    const bool generation = start < at && start > 1 && pdf[start - 1] == ' ';
    std::size_t number_start = generation ? start - 1 : start;
    while (number_start > 0 && is_digit(pdf[number_start - 1])) --number_start;
    const std::size_t after = at + 4;
    if (!generation || number_start == start - 1 ||
        (number_start > 0 && pdf[number_start - 1] != '\n' && pdf[number_start - 1] != '\r')) {
      at = after;
      continue;
    }
    // The checks above ensure that a digit stands at number_start, so the optional has a value.
    const long number = *number_at(pdf, number_start);
    std::size_t body = skip_space(pdf, after);
    PdfObject object;
    if (pdf.compare(body, 2, "<<") == 0) {
      const auto end = dictionary_end(pdf, body);
      if (!end) break;
      object.body = pdf.substr(body, *end - body);
      at = *end;
      std::size_t next = skip_space(pdf, *end);
      if (pdf.compare(next, 6, "stream") == 0) {
        // The keyword's line end is not part of the data. It has to be stepped over exactly,
        // because /Length counts from the byte after it.
        next += 6;
        if (pdf.compare(next, 2, "\r\n") == 0) {
          next += 2;
        } else if (next < pdf.size() && pdf[next] == '\n') {
          ++next;
        }
        const auto length_at = value_of(object.body, "/Length");
        const auto length = length_at ? number_at(object.body, *length_at) : std::nullopt;
        // A length held in another object is not what the engine writes.
        if (!length || reference_of(object.body, "/Length") || next + static_cast<std::size_t>(*length) > pdf.size()) {
          // An empty index makes the whole repair give up: without the length the scan could not
          // tell where the binary data ends.
          return {};
        }
        object.stream = pdf.substr(next, static_cast<std::size_t>(*length));
        // Jumping over the stream keeps bytes in it that happen to read like an object header from
        // being indexed.
        at = next + static_cast<std::size_t>(*length);
      }
    } else {
      const auto end = pdf.find("endobj", body);
      if (end == std::string_view::npos) break;
      object.body = pdf.substr(body, end - body);
      at = end;
    }
    objects[number] = object;
  }
  return objects;
}

// Inflates zlib data through a fixed buffer, appending whatever each round produced. Data that
// ends early leaves Z_BUF_ERROR, and the part decoded so far is returned; corrupt data gives
// nothing.
std::optional<std::string> inflate_stream(std::string_view data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
  return out;
}

std::optional<std::string> stream_text(const PdfObject& object) {
  if (!object.stream) return std::nullopt;
  const auto filter = value_of(object.body, "/Filter");
  if (!filter) return std::string(*object.stream);
  // Only a filter given directly as this name is handled. An array such as "[/FlateDecode]" starts
  // with a bracket, fails the comparison and leaves the font alone.
  if (object.body.compare(*filter, 12, "/FlateDecode") != 0) return std::nullopt;
  return inflate_stream(*object.stream);
}

// Character code -> glyph id, from the glyph names "/g<hex id>" that the
// engine's Type 3 fonts carry in their encoding's differences.
std::map<unsigned, unsigned> glyphs_by_code(std::string_view encoding) {
  std::map<unsigned, unsigned> glyphs;
  const auto at = value_of(encoding, "/Differences");
  if (!at || *at >= encoding.size() || encoding[*at] != '[') return glyphs;
  const auto end = encoding.find(']', *at);
  if (end == std::string_view::npos) return glyphs;
  const std::string_view list = encoding.substr(*at + 1, end - *at - 1);
  // A number in the list sets the code, and each name takes the current code and moves on by one.
  // "[1 /g2A /g2B 9 /g10]" therefore gives 1 -> 42, 2 -> 43 and 9 -> 16.
  unsigned code = 0;
  std::size_t cursor = 0;
  while ((cursor = skip_space(list, cursor)) < list.size()) {
    std::size_t token_end = cursor + 1;
    while (token_end < list.size() && !is_delimiter(list[token_end])) ++token_end;
    const std::string_view token = list.substr(cursor, token_end - cursor);
    if (is_digit(token[0])) {
      code = static_cast<unsigned>(*number_at(token, 0));
    } else if (token.size() > 2 && token[0] == '/' && token[1] == 'g') {
      unsigned glyph = 0;
      bool hex = true;
      for (const char c : token.substr(2)) {
        const int digit = hex_digit(c);
        if (digit < 0) hex = false;
        glyph = glyph * 16 + static_cast<unsigned>(std::max(digit, 0));
      }
      // A name with a non-hex character, such as "/gamma", gets no entry but still uses up its
      // code; otherwise all the names after it would shift.
      if (hex) glyphs[code] = glyph;
      ++code;
    } else {
      ++code;
    }
    cursor = token_end;
  }
  return glyphs;
}

std::optional<std::string> hex_bytes(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (const char c : hex) {
    if (is_space(c)) continue;
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  // An odd number of digits is completed with a zero, as PDF hex strings require: "ABC" becomes
  // the bytes AB C0.
  if (high >= 0) bytes += static_cast<char>(high * 16);
  return bytes;
}

// Reads big-endian UTF-16 and joins surrogate pairs. D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A single byte left at the end is ignored.
std::u32string utf16_code_points(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    out += unit;
  }
  return out;
}

// The reverse of utf16_code_points(): 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D
// and whose lower ten give DE00.
std::string utf16_hex(const std::u32string& text) {
  std::string hex;
  char unit[8];
  for (char32_t c : text) {
    if (c >= 0x10000) {
      c -= 0x10000;
      std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xD800 + (c >> 10)));
      hex += unit;
      c = 0xDC00 + (c & 0x3FF);
    }
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex;
}

// A ToUnicode CMap as its code space and its single mappings.
struct TextMap {
  std::string codespace;                    // the lines of the codespace blocks
  std::map<unsigned, std::u32string> text;  // character code -> its text
  // Bytes per character code, taken from the last code parsed. write_text_map() pads to this width
  // so that the codes still match the code space.
  std::size_t code_bytes = 1;
};

// Splits CMap text into hex strings with their angle brackets, single square brackets and bare
// words. Neighbours need no space between them: "<01><02>" gives two tokens. An unclosed hex
// string ends the list.
std::vector<std::string_view> hex_and_bracket_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while ((at = skip_space(text, at)) < text.size()) {
    if (text[at] == '<') {
      const auto close = text.find('>', at);
      if (close == std::string_view::npos) break;
      tokens.push_back(text.substr(at, close - at + 1));
      at = close + 1;
    } else if (text[at] == '[' || text[at] == ']') {
      tokens.push_back(text.substr(at, 1));
      ++at;
    } else {
      // Starting one past `at` guarantees progress even when the character is itself a delimiter.
      std::size_t end = at + 1;
      while (end < text.size() && !is_delimiter(text[end])) ++end;
      tokens.push_back(text.substr(at, end - at));
      at = end;
    }
  }
  return tokens;
}

// Four bytes is the limit because the code is gathered in an unsigned. "<0041>" gives 65 and sets
// code_bytes to 2.
std::optional<unsigned> code_of(std::string_view token, std::size_t& code_bytes) {
  if (token.size() < 2 || token.front() != '<') return std::nullopt;
  const auto bytes = hex_bytes(token.substr(1, token.size() - 2));
  if (!bytes || bytes->empty() || bytes->size() > 4) return std::nullopt;
  code_bytes = bytes->size();
  unsigned code = 0;
  for (const char c : *bytes) code = (code << 8) | static_cast<unsigned char>(c);
  return code;
}

std::optional<std::u32string> text_of(std::string_view token) {
  if (token.size() < 2 || token.front() != '<') return std::nullopt;
  const auto bytes = hex_bytes(token.substr(1, token.size() - 2));
  if (!bytes) return std::nullopt;
  return utf16_code_points(*bytes);
}

std::optional<TextMap> parse_text_map(std::string_view cmap) {
  TextMap map;
  const auto space_start = cmap.find("begincodespacerange");
  const auto space_end = cmap.find("endcodespacerange");
  if (space_start == std::string_view::npos || space_end == std::string_view::npos) return std::nullopt;
  // Kept verbatim, line breaks included, so that write_text_map() can put it back between the same
  // keywords; 19 is the length of "begincodespacerange".
  map.codespace = std::string(cmap.substr(space_start + 19, space_end - space_start - 19));

  const auto tokens = hex_and_bracket_tokens(cmap.substr(space_end));
  // Tokens outside a block, such as the entry count before "beginbfchar", match no branch and are
  // passed over.
  enum class Block { none, chars, ranges } block = Block::none;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token == "beginbfchar") {
      block = Block::chars;
    } else if (token == "beginbfrange") {
      block = Block::ranges;
    } else if (token == "endbfchar" || token == "endbfrange") {
      block = Block::none;
    } else if (block == Block::chars && i + 1 < tokens.size()) {
      const auto code = code_of(token, map.code_bytes);
      const auto text = text_of(tokens[i + 1]);
      if (!code || !text) return std::nullopt;
      map.text[*code] = *text;
      ++i;
    } else if (block == Block::ranges && i + 2 < tokens.size()) {
      const auto low = code_of(token, map.code_bytes);
      const auto high = code_of(tokens[i + 1], map.code_bytes);
      if (!low || !high || *high < *low) return std::nullopt;
      if (tokens[i + 2] == "[") {
        std::size_t k = i + 3;
        // The array form lists one text per code. The loop stops at whichever runs out first, the
        // codes or the array, and the index then moves to the closing bracket.
        for (unsigned code = *low; code <= *high && k < tokens.size() && tokens[k] != "]"; ++code, ++k) {
          const auto text = text_of(tokens[k]);
          if (!text) return std::nullopt;
          map.text[code] = *text;
        }
        while (k < tokens.size() && tokens[k] != "]") ++k;
        i = k;
      } else {
        auto text = text_of(tokens[i + 2]);
        if (!text || text->empty()) return std::nullopt;
        // The plain form counts up from a single text: <0003> <0005> <4E00> maps 3, 4 and 5 to
        // U+4E00, U+4E01 and U+4E02. Only the last code point is raised, which is why an empty
        // text is refused above.
        for (unsigned code = *low; code <= *high; ++code) {
          map.text[code] = *text;
          ++text->back();
        }
        i += 2;
      }
    }
  }
  return map;
}

// Writes each mapping as its own bfchar entry, so ranges that were read come out expanded. The
// std::map supplies the codes in ascending order, and 250 mappings make blocks of 100, 100 and 50.
std::string write_text_map(const TextMap& map) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
  cmap += "1 begincodespacerange" + map.codespace + "endcodespacerange\n";
  std::vector<std::pair<unsigned, const std::u32string*>> entries;
  for (const auto& [code, text] : map.text) entries.emplace_back(code, &text);
  char code_hex[16];
  for (std::size_t first = 0; first < entries.size(); first += kEntriesPerBlock) {
    const std::size_t count = std::min(kEntriesPerBlock, entries.size() - first);
    cmap += std::to_string(count) + " beginbfchar\n";
    for (std::size_t i = first; i < first + count; ++i) {
      // Two hex digits per code byte, with leading zeros: code 3 in a two-byte map is written as
      // 0003.
      std::snprintf(code_hex, sizeof code_hex, "%0*X", static_cast<int>(map.code_bytes * 2), entries[i].first);
      cmap += "<" + std::string(code_hex) + "> <" + utf16_hex(*entries[i].second) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

std::string font_name_of(std::string_view descriptor) {
  const auto at = value_of(descriptor, "/FontName");
  if (!at || *at >= descriptor.size() || descriptor[*at] != '/') return {};
  std::size_t end = *at + 1;
  while (end < descriptor.size() && !is_delimiter(descriptor[end])) ++end;
  std::string name(descriptor.substr(*at + 1, end - *at - 1));
  // A subset's name starts with six capitals and "+".
  if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
  return name;
}

// The ideograph that shares the radical's glyph: the lowest code point the
// font maps to that glyph outside the radical blocks.
std::optional<char32_t> ideograph_for(const std::vector<char32_t>& code_points) {
  std::optional<char32_t> best;
  for (const char32_t c : code_points) {
    // For the code points U+2F2F and U+5DE5 the first is a radical and is passed over, so U+5DE5
    // is chosen. With nothing but radicals there is no result and the caller keeps the old text.
    if (!is_cjk_radical(c) && (!best || c < *best)) best = c;
  }
  return best;
}

struct Trailer {
  std::string entries;  // /Root, /Info and /ID as written
  long size = 0;
  long previous_xref = 0;
};

std::optional<Trailer> read_trailer(std::string_view pdf) {
  // Searching from the end finds the newest trailer when the file already carries incremental
  // updates.
  const auto trailer_at = pdf.rfind("trailer");
  const auto startxref_at = pdf.rfind("startxref");
  if (trailer_at == std::string_view::npos || startxref_at == std::string_view::npos) return std::nullopt;
  const std::size_t dict_at = skip_space(pdf, trailer_at + 7);
  const auto dict_end = dictionary_end(pdf, dict_at);
  const auto previous = number_at(pdf, startxref_at + 9);
  if (!dict_end || !previous) return std::nullopt;
  const std::string_view dict = pdf.substr(dict_at, *dict_end - dict_at);
  Trailer trailer;
  trailer.previous_xref = *previous;
  const auto size_at = value_of(dict, "/Size");
  const auto size = size_at ? number_at(dict, *size_at) : std::nullopt;
  const auto root = reference_of(dict, "/Root");
  if (!size || !root) return std::nullopt;
  // The size can be carried over unchanged because the update only replaces existing objects and
  // adds no new numbers.
  trailer.size = *size;
  trailer.entries = " /Root " + std::to_string(*root) + " 0 R";
  if (const auto info = reference_of(dict, "/Info")) trailer.entries += " /Info " + std::to_string(*info) + " 0 R";
  if (const auto id = value_of(dict, "/ID"); id && dict[*id] == '[') {
    const auto close = dict.find(']', *id);
    if (close != std::string_view::npos) trailer.entries += " /ID " + std::string(dict.substr(*id, close - *id + 1));
  }
  return trailer;
}

}  // namespace

bool is_cjk_radical(char32_t code_point) { return code_point >= kRadicalsStart && code_point <= kRadicalsEnd; }

std::optional<std::string> repair_shared_glyph_text(const std::string& pdf, const GlyphCodePoints& code_points_of) {
  const auto objects = read_objects(pdf);
  std::map<long, std::string> replaced;  // ToUnicode object -> its new CMap
  for (const auto& [number, font] : objects) {
    if (!value_of(font.body, "/Type3")) continue;
    const auto to_unicode = reference_of(font.body, "/ToUnicode");
    const auto descriptor = reference_of(font.body, "/FontDescriptor");
    // Fonts can share one ToUnicode object; once it has a replacement, a further font must not
    // overwrite it with its own.
    if (!to_unicode || !descriptor || replaced.count(*to_unicode) != 0) continue;
    const auto cmap_object = objects.find(*to_unicode);
    const auto descriptor_object = objects.find(*descriptor);
    if (cmap_object == objects.end() || descriptor_object == objects.end()) continue;
    const std::string font_name = font_name_of(descriptor_object->second.body);
    if (font_name.empty()) continue;

    // The encoding may be written inside the font dictionary or held in an object of its own. In
    // the first case the font's body is searched for /Differences directly.
    std::string_view encoding = font.body;
    if (const auto encoding_ref = reference_of(font.body, "/Encoding")) {
      const auto found = objects.find(*encoding_ref);
      if (found == objects.end()) continue;
      encoding = found->second.body;
    }
    const auto glyphs = glyphs_by_code(encoding);
    const auto cmap = stream_text(cmap_object->second);
    if (!cmap) continue;
    auto map = parse_text_map(*cmap);
    if (!map) continue;

    bool changed = false;
    for (auto& [code, text] : map->text) {
      // Text of several code points, as for a ligature, is left as it is; only a lone radical can
      // be exchanged one for one.
      if (text.size() != 1 || !is_cjk_radical(text[0])) continue;
      const auto glyph = glyphs.find(code);
      if (glyph == glyphs.end()) continue;
      if (const auto ideograph = ideograph_for(code_points_of(font_name, glyph->second))) {
        text = std::u32string(1, *ideograph);
        changed = true;
      }
    }
    if (changed) replaced[*to_unicode] = write_text_map(*map);
  }
  if (replaced.empty()) return std::nullopt;
  const auto trailer = read_trailer(pdf);
  if (!trailer) return std::nullopt;

  // An incremental update: the new maps are appended as new versions of their
  // objects, and everything else stays byte for byte as the engine wrote it.
  std::string out = pdf;
  // An object header must begin on a new line, and the input may end right after its last marker.
  // It cannot be empty here, since a replaced map was found in it.
  if (out.back() != '\n') out += '\n';
  std::map<long, std::size_t> offsets;
  for (const auto& [number, cmap] : replaced) {
    // Recorded before the object is appended, so it is the offset of the first digit of the object
    // number, as the cross-reference entry needs.
    offsets[number] = out.size();
    // The new stream is uncompressed and so has no /Filter. The CMap ends with a newline that
    // /Length includes, and "endstream" can follow directly.
    out += std::to_string(number) + " 0 obj\n<</Length " + std::to_string(cmap.size()) + ">>\nstream\n" + cmap +
           "endstream\nendobj\n";
  }
  const std::size_t xref_at = out.size();
  out += "xref\n";
  char entry[32];
  for (const auto& [number, offset] : offsets) {
    // A cross-reference entry must be exactly 20 bytes: ten digits, five digits, the letter, the
    // separating spaces and a two-byte line end, here a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    // Object numbers need not be consecutive, so each entry gets a subsection of its own with a
    // count of 1.
    out += std::to_string(number) + " 1\n" + entry;
  }
  // /Prev leads a reader to the earlier table for the objects not listed here, while startxref
  // points to the new one.
  out += "trailer\n<</Size " + std::to_string(trailer->size) + trailer->entries + " /Prev " +
         std::to_string(trailer->previous_xref) + ">>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

}  // namespace velk::pdf
