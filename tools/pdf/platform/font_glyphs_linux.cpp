// Linux: the installed fonts through fontconfig, their character maps through
// FreeType.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <mutex>

#include "tools/pdf/platform/web_pdf_platform.h"

namespace velk::pdf {
namespace {

using GlyphMap = std::multimap<unsigned, char32_t>;

// Glyph id -> code point for every character the font maps; empty when no
// installed font has this PostScript name.
GlyphMap read_glyph_map(const std::string& font_name) {
  GlyphMap glyphs;
  FcPattern* pattern = FcPatternCreate();
  // Only the PostScript name constrains the search, so styles or sizes play no part in which font
  // is found.
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(font_name.c_str()));
  FcObjectSet* wanted = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, wanted);
  FcChar8* file = nullptr;
  int index = 0;
  // The path stays owned by the font set, which is why the set is destroyed only after FreeType
  // has opened the file.
  if (fonts != nullptr && fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(fonts->fonts[0], FC_INDEX, 0, &index);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
      if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0) {
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
          FT_UInt glyph = 0;
          // Glyph 0 ends the walk: FreeType sets it when the character map is empty or has no
          // further character, so glyph 0 never becomes a key.
          for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0;
               code = FT_Get_Next_Char(face, code, &glyph)) {
            // Several characters can share a glyph: if U+0020 and U+00A0 both map to glyph 3, key
            // 3 gets two entries, in ascending code order.
            glyphs.emplace(glyph, static_cast<char32_t>(code));
          }
        }
        FT_Done_Face(face);
      }
      FT_Done_FreeType(library);
    }
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return glyphs;
}

}  // namespace

std::vector<char32_t> font_glyph_code_points(const std::string& font_name, unsigned glyph) {
  static std::mutex mutex;
  static std::map<std::string, GlyphMap> fonts;
  std::lock_guard lock(mutex);
  auto found = fonts.find(font_name);
  // Empty maps are kept too, so a font that was not found is not searched for again while the
  // process runs.
  if (found == fonts.end()) found = fonts.emplace(font_name, read_glyph_map(font_name)).first;
  std::vector<char32_t> code_points;
  const auto [first, last] = found->second.equal_range(glyph);
  for (auto it = first; it != last; ++it) code_points.push_back(it->second);
  return code_points;
}

}  // namespace velk::pdf
