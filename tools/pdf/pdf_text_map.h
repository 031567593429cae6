#pragma once
// The text a PDF viewer extracts from the engine's PDF, made to match the
// page. The engine's PDF writer draws CFF-based fonts (Debian's Noto CJK among
// them) as Type 3 glyph procedures and names each glyph's text by the lowest
// code point that the font maps to the glyph. CJK fonts share one glyph
// between an ideograph and its Kangxi or supplementary radical (工 and ⼯,
// 用 and ⽤), so searching or copying the PDF gave the radical. The glyph
// names keep the glyph ids, which lets the font's own character map give the
// ideograph back.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velk::pdf {

// Every code point that the installed font of this PostScript name maps to
// the glyph; empty when the font is not found.
using GlyphCodePoints = std::function<std::vector<char32_t>(const std::string& font_name, unsigned glyph)>;

// True for the two radical blocks (U+2E80 to U+2FDF).
bool is_cjk_radical(char32_t code_point);

// The PDF with the text of radical-mapped glyphs replaced by the ideograph
// that shares the glyph, as an incremental update appended to the original;
// nothing when no text needed a change or the PDF is not laid out as the
// engine writes it.
std::optional<std::string> repair_shared_glyph_text(const std::string& pdf, const GlyphCodePoints& code_points_of);

}  // namespace velk::pdf
