// Fitting the engine's one-page rendering onto pages of the chosen format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "tools/pdf/pdf_normalize.h"
#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

using testing::pixel_at;
using testing::read_pdf;
using testing::Rgb;

// A4 in PDF points, 72 to the inch: 210 mm / 25.4 × 72 = 595.28 and 297 mm / 25.4 × 72 = 841.89.
// Landscape pages swap the two.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

struct Band {
  double height;
  Rgb colour;
};

// cairo hands over the PDF in pieces, so each call adds to the end of the string that `closure`
// points to. Any status but success would put the surface into an error state.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A one-page PDF of the given width, painted top-down with the bands.
std::string source_pdf(double width, const std::vector<Band>& bands) {
  double height = 0;
  for (const auto& band : bands) height += band.height;
  std::string bytes;
  // The surface keeps the address of `bytes` and writes through it until it is finished, so the
  // string has to outlive the surface. Width and height are in points.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &bytes, width, height);
  cairo_t* cr = cairo_create(surface);
  double top = 0;
  for (const auto& band : bands) {
    cairo_set_source_rgb(cr, band.colour.r / 255.0, band.colour.g / 255.0, band.colour.b / 255.0);
    cairo_rectangle(cr, 0, top, width, band.height);
    cairo_fill(cr);
    top += band.height;
  }
  // The context holds a reference to the surface, so it goes first; dropping the last reference
  // then finishes the surface, which emits the page and the end of the PDF. Until that has
  // happened `bytes` is incomplete, so the return has to come after both calls.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return bytes;
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// Channels must match exactly, with no tolerance, so the tests sample a few points away from
// colour borders, where smoothing could blend two colours.
MATCHER_P(IsColour, expected, "") { return arg.r == expected.r && arg.g == expected.g && arg.b == expected.b; }

struct PortraitCase {
  const char* name;
  double source_width;
  // Given in target points, so that cases read as multiples of a page; the test divides by the
  // scale to get the source height. For the 794 wide source the scale is 595.28 / 794 ≈ 0.75, and
  // 2.4 pages (2020.5 points) need a source about 2695 high.
  double content_height;  // after scaling to the page width
  std::size_t pages;
};

class PortraitPages : public ::testing::TestWithParam<PortraitCase> {};

TEST_P(PortraitPages, CountAndSize) {
  const auto& c = GetParam();
  const double scale = kA4Width / c.source_width;
  const auto out =
      normalizePDFData(source_pdf(c.source_width, {{c.content_height / scale, kRed}}), ExportFormat::a4Portrait);
  ASSERT_TRUE(out);
  const auto pages = read_pdf(*out);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), c.pages);
  // The last page counts too: it keeps the full A4 height even when content covers only part of
  // it.
  for (const auto& page : *pages) {
    EXPECT_NEAR(page.width, kA4Width, 0.01);
    EXPECT_NEAR(page.height, kA4Height, 0.01);
  }
}

// The 0.3 and 0.6 point cases bracket the tolerance for a sliver past the page end: the first is
// dropped, the second gets a page of its own. Beyond that a partly filled page counts as a whole
// one, so 2.4 becomes 3 and 1.5 becomes 2.
INSTANTIATE_TEST_SUITE_P(, PortraitPages,
                         ::testing::Values(PortraitCase{"short_content", kA4Width, 200, 1},
                                           PortraitCase{"exactly_one_page", kA4Width, kA4Height, 1},
                                           PortraitCase{"one_page_plus_0_3pt", kA4Width, kA4Height + 0.3, 1},
                                           PortraitCase{"one_page_plus_0_6pt", kA4Width, kA4Height + 0.6, 2},
                                           PortraitCase{"two_point_four_pages", kA4Width, kA4Height * 2.4, 3},
                                           // Width in CSS pixels, as another engine may report it.
                                           PortraitCase{"wide_source_scaled_down", 794, kA4Height * 2.4, 3},
                                           PortraitCase{"narrow_source_scaled_up", 300, kA4Height * 1.5, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PortraitSlices, RunTopDownAndEndInWhite) {
  // Source at CSS-pixel scale: each band is one target page tall once scaled.
  const double scale = kA4Width / 794;
  const auto out = normalizePDFData(
      source_pdf(794, {{kA4Height / scale, kRed}, {kA4Height / scale, kBlue}, {kA4Height * 0.4 / scale, kGreen}}),
      ExportFormat::a4Portrait);
  ASSERT_TRUE(out);
  ASSERT_EQ(read_pdf(*out)->size(), 3u);
  // Pages count from 0 and y runs down from the top. Sampling 5 points inside both ends of a page
  // catches slices that are swapped or shifted by more than that.
  EXPECT_THAT(pixel_at(*out, 0, 300, 5), IsColour(kRed));
  EXPECT_THAT(pixel_at(*out, 0, 300, kA4Height - 5), IsColour(kRed));
  EXPECT_THAT(pixel_at(*out, 1, 300, 5), IsColour(kBlue));
  // x = 590 lies just inside the right edge at 595.28, so this also shows that the source was
  // scaled to the full width.
  EXPECT_THAT(pixel_at(*out, 1, 590, kA4Height - 5), IsColour(kBlue));
  EXPECT_THAT(pixel_at(*out, 2, 5, 5), IsColour(kGreen));
  // Green ends at 0.4 × 841.89 ≈ 336.8 points; the samples at about 331.8 and 341.8 sit on either
  // side of that border.
  EXPECT_THAT(pixel_at(*out, 2, 300, kA4Height * 0.4 - 5), IsColour(kGreen));
  EXPECT_THAT(pixel_at(*out, 2, 300, kA4Height * 0.4 + 5), IsColour(kWhite));
  EXPECT_THAT(pixel_at(*out, 2, 300, kA4Height - 5), IsColour(kWhite));
}

TEST(LandscapeFit, TallContentIsCentredBetweenWhiteSides) {
  // 400 × 800 fits by height: scale 595.28 / 800, so 297.64 points wide.
  const auto out = normalizePDFData(source_pdf(400, {{800, kBlack}}), ExportFormat::a4Landscape);
  ASSERT_TRUE(out);
  const auto pages = read_pdf(*out);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_NEAR((*pages)[0].width, 841.89, 0.01);
  EXPECT_NEAR((*pages)[0].height, 595.28, 0.01);
  // (841.89 - 297.64) / 2 ≈ 272.1 points of white on each side. The samples lie 3 points to either
  // side of both borders, and y = 2 and y = 593 show that the content fills the height.
  const double left = (841.89 - 297.64) / 2;
  EXPECT_THAT(pixel_at(*out, 0, left - 3, 300), IsColour(kWhite));
  EXPECT_THAT(pixel_at(*out, 0, left + 3, 2), IsColour(kBlack));
  EXPECT_THAT(pixel_at(*out, 0, 841.89 - left - 3, 593), IsColour(kBlack));
  EXPECT_THAT(pixel_at(*out, 0, 841.89 - left + 3, 300), IsColour(kWhite));
}

TEST(LandscapeFit, WideContentIsCentredBetweenWhiteTopAndBottom) {
  // 2000 × 300 fits by width on the larger landscape page: 1190.55 / 2000.
  const auto out = normalizePDFData(source_pdf(2000, {{300, kBlue}}), ExportFormat::a1Landscape);
  ASSERT_TRUE(out);
  const auto pages = read_pdf(*out);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_NEAR((*pages)[0].width, 1190.55, 0.01);
  EXPECT_NEAR((*pages)[0].height, 841.89, 0.01);
  // The content is 300 × 0.5953 ≈ 178.6 points high, which leaves about 331.7 above and below. x =
  // 2 and x = 1188 show that it fills the width.
  const double top = (841.89 - 300 * 1190.55 / 2000) / 2;
  EXPECT_THAT(pixel_at(*out, 0, 600, top - 3), IsColour(kWhite));
  EXPECT_THAT(pixel_at(*out, 0, 2, top + 3), IsColour(kBlue));
  EXPECT_THAT(pixel_at(*out, 0, 1188, 841.89 - top - 3), IsColour(kBlue));
  EXPECT_THAT(pixel_at(*out, 0, 600, 841.89 - top + 3), IsColour(kWhite));
}

// Both empty input and bytes that don't parse must come back as an empty result, not as an
// exception or a blank page.
TEST(Normalize, GivesNothingForWhatIsNoPdf) {
  EXPECT_FALSE(normalizePDFData("", ExportFormat::a4Landscape));
  EXPECT_FALSE(normalizePDFData("<html>not a pdf</html>", ExportFormat::a4Portrait));
}

}  // namespace
}  // namespace velk::pdf
