// The engine's Type 3 fonts name a glyph's text by the lowest code point that
// maps to it; glyphs shared with a radical are given the ideograph instead.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/pdf/pdf_text_map.h"
#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

using testing::read_pdf;

std::string deflated(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

std::string stream_object(const std::string& data, const std::string& extra = "") {
  return "<</Length " + std::to_string(data.size()) + extra + ">>\nstream\n" + data + "\nendstream";
}

// A one-page PDF laid out as the engine writes it: a Type 3 font whose glyph
// names carry glyph ids (g5, g9, g2A) and a ToUnicode map that names the
// first two by their radicals.
std::string engine_like_pdf(bool compressed_map) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
      "1 beginbfchar\n<01> <2F2F>\nendbfchar\n"
      "1 beginbfrange\n<02> <03> [<2F64> <0041>]\nendbfrange\n"
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  const std::string glyph = "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f";
  const std::vector<std::string> objects = {
      "<</Type /Catalog /Pages 2 0 R>>",
      "<</Type /Pages /Kids [3 0 R] /Count 1>>",
      "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources <</Font <</F1 4 0 R>>>> "
      "/Contents 5 0 R>>",
      "<</Type /Font\n/Subtype /Type3\n/FontMatrix [.001 0 0 .001 0 0]\n/FontBBox [0 0 1000 1000]\n"
      "/FirstChar 1 /LastChar 3 /Widths [1000 1000 1000]\n/ToUnicode 7 0 R\n/FontDescriptor 8 0 R\n"
      "/CharProcs <</g5 6 0 R /g9 6 0 R /g2A 6 0 R>>\n"
      "/Encoding <</Type /Encoding\n/Differences [1 /g5 /g9 /g2A]>>>>",
      stream_object("BT /F1 20 Tf 10 40 Td <010203> Tj ET"),
      stream_object(glyph),
      compressed_map ? stream_object(deflated(cmap), " /Filter /FlateDecode") : stream_object(cmap),
      "<</Type /FontDescriptor\n/FontFamily (Test Sans)\n/FontName /AAAAAA+TestSans-Bold\n/Flags 4>>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (const auto offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<</Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string page_text(const std::string& pdf) {
  const auto pages = read_pdf(pdf);
  return pages && !pages->empty() ? (*pages)[0].text : "<no PDF>";
}

struct Lookup {
  std::map<std::pair<std::string, unsigned>, std::vector<char32_t>> fonts;
  mutable std::vector<std::string> asked;
  std::vector<char32_t> operator()(const std::string& font, unsigned glyph) const {
    asked.push_back(font + "#" + std::to_string(glyph));
    const auto found = fonts.find({font, glyph});
    return found == fonts.end() ? std::vector<char32_t>{} : found->second;
  }
};

TEST(TextMap, RadicalTextBecomesTheIdeographThatSharesTheGlyph) {
  // 用 is also mapped from a compatibility ideograph above it; the lowest
  // code point outside the radicals wins.
  Lookup lookup;
  lookup.fonts = {{{"TestSans-Bold", 5}, {0x2F2F, 0x5DE5}}, {{"TestSans-Bold", 9}, {0xF9FF, 0x2F64, 0x7528}}};
  for (const bool compressed : {false, true}) {
    const std::string pdf = engine_like_pdf(compressed);
    ASSERT_EQ(page_text(pdf), "⼯⽤A") << "the fixture must show the fault";
    const auto repaired = repair_shared_glyph_text(pdf, std::ref(lookup));
    ASSERT_TRUE(repaired) << compressed;
    EXPECT_EQ(page_text(*repaired), "工用A") << compressed;
    // An update appended to the engine's bytes, which stay as they were.
    EXPECT_EQ(repaired->compare(0, pdf.size(), pdf), 0);
  }
  // The subset tag is not part of the font's name; only radical glyphs are
  // looked up.
  EXPECT_EQ(lookup.asked,
            (std::vector<std::string>{"TestSans-Bold#5", "TestSans-Bold#9", "TestSans-Bold#5", "TestSans-Bold#9"}));
}

TEST(TextMap, NothingChangesWithoutAnIdeographToUse) {
  const std::string pdf = engine_like_pdf(true);
  // Font not installed, or the glyph mapped from radicals only.
  EXPECT_FALSE(repair_shared_glyph_text(pdf, Lookup{}));
  Lookup radicals_only;
  radicals_only.fonts = {{{"TestSans-Bold", 5}, {0x2F2F, 0x2E8C}}};
  EXPECT_FALSE(repair_shared_glyph_text(pdf, radicals_only));
  EXPECT_FALSE(repair_shared_glyph_text("%PDF-1.4\nnot really\n", Lookup{}));
}

TEST(TextMap, RadicalBlocks) {
  for (const char32_t c : {0x2E80, 0x2F00, 0x2F2F, 0x2FDF}) EXPECT_TRUE(is_cjk_radical(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {0x2E7F, 0x2FE0, 0x3001, 0x5DE5}) EXPECT_FALSE(is_cjk_radical(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace velk::pdf
