// Reduced copies: each pixel the exact area average of the page under it
// (checked against a direct sum of the overlaps), whatever the depth, the
// samples, the ratio or how the page splits into bands; a page that fits is
// copied as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/test_folder.h"
#include "fixtures/tiff_writer.h"
#include "frontend/ReducedCopy.h"
#include "frontend/TiffIo.h"

namespace {

using namespace scancolor::frontend;

// The overlap of [a0, a1) and [b0, b1).
double Overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// The copy by its definition: every page pixel weighted by the area it
// shares with the copy pixel.
std::vector<double> Expected(const Image& page, uint32_t cw, uint32_t ch) {
  const double sx = double(page.width) / cw, sy = double(page.height) / ch;
  std::vector<double> out(size_t(cw) * ch * page.samples, 0);
  for (uint32_t Y = 0; Y < ch; ++Y)
    for (uint32_t X = 0; X < cw; ++X)
      for (uint32_t y = uint32_t(Y * sy); y < std::min<double>(page.height, (Y + 1) * sy); ++y) {
        const double oy = Overlap(y, y + 1, Y * sy, (Y + 1) * sy);
        if (oy == 0) continue;
        for (uint32_t x = uint32_t(X * sx); x < std::min<double>(page.width, (X + 1) * sx); ++x) {
          const double o = oy * Overlap(x, x + 1, X * sx, (X + 1) * sx);
          if (o == 0) continue;
          for (uint16_t s = 0; s < page.samples; ++s) {
            const uint64_t i = (uint64_t(y) * page.width + x) * page.samples + s;
            const double v = page.bits == 16 ? page.Data16()[i] : page.Data8()[i] * 257.0;
            out[(size_t(Y) * cw + X) * page.samples + s] += v * o / (sx * sy);
          }
        }
      }
  return out;
}

TEST(ReducedCopy, EachPixelIsTheAreaAverageOfThePage) {
  struct Case {
    const char* what;
    uint32_t width, height;
    uint16_t samples, bits;
    uint32_t maxSide, copyWidth, copyHeight;
  };
  const Case cases[] = {
      {"fits: copied as it is", 9, 7, 3, 16, 9, 9, 7},
      {"fits, 8-bit: levels x 257", 9, 7, 3, 8, 100, 9, 7},
      {"halved", 12, 8, 3, 16, 6, 6, 4},
      {"a ratio that is no fraction of a whole", 13, 7, 3, 8, 5, 5, 3},
      {"tall, with alpha", 5, 17, 4, 16, 6, 2, 6},
      {"to one pixel", 11, 3, 3, 16, 1, 1, 1},
      {"more samples a pixel than are summed on the stack", 19, 6, 10, 8, 7, 7, 2},
      // 300 KB rows: the page arrives in several bands of 13 rows.
      {"rows in several bands", 50000, 40, 3, 16, 700, 700, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image page;
    page.width = c.width;
    page.height = c.height;
    page.samples = c.samples;
    page.bits = c.bits;
    page.photometric = kPhotoRgb;
    if (c.samples > 3) page.extraSamples.assign(c.samples - 3u, kExtraUnspecified);
    page.pixels = fixtures::PatternPixels(c.width, c.height, c.samples, c.bits, c.width);
    const std::string path = fixtures::TestPath("reduced.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(path, page, error)) << error;
    TiffReader reader;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    ReducedCopy copy;
    ASSERT_TRUE(ReadReducedCopy(reader, c.maxSide, copy, error)) << error;
    ASSERT_EQ(copy.width, c.copyWidth);
    ASSERT_EQ(copy.height, c.copyHeight);
    EXPECT_EQ(copy.pageWidth, c.width);
    EXPECT_EQ(copy.pageHeight, c.height);
    ASSERT_EQ(copy.samples, c.samples);
    const std::vector<double> want = Expected(page, copy.width, copy.height);
    ASSERT_EQ(copy.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(copy.pixels[i] - want[i]));
    // Pixels in memory give the copy their file gives.
    ReducedCopy held;
    ASSERT_TRUE(ReduceImage(page.pixels.data(), c.width, c.height, c.samples, c.bits, c.maxSide,
                            held, error))
        << error;
    EXPECT_TRUE(held.pixels == copy.pixels);
    // Rounded once; a page that fits comes back exactly.
    EXPECT_LE(worst, c.maxSide >= std::max(c.width, c.height) ? 0.0 : 0.5 + 1e-6);
  }
}

// A flat dark area of a quarter level above 13 (16-bit): rounded to the
// nearest level every copy pixel says 13, dithered their mean keeps the
// quarter.
TEST(ReducedCopy, DitheredLevelsKeepTheMeanOfAFlatArea) {
  Image page;
  page.width = page.height = 16;
  page.samples = 3;
  page.bits = 16;
  page.photometric = kPhotoRgb;
  ASSERT_TRUE(page.Allocate());
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c)
        page.Data16()[(y * 16 + x) * 3 + c] = x % 2 + y % 2 == 2 ? 14 : 13;
  const std::string path = fixtures::TestPath("flat.tif");
  std::string error;
  ASSERT_TRUE(WriteTiff(path, page, error)) << error;
  for (const CopyRounding rounding : {CopyRounding::Nearest, CopyRounding::Dithered}) {
    TiffReader reader;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    ReducedCopy copy;
    ASSERT_TRUE(ReadReducedCopy(reader, 8, copy, error, rounding)) << error;
    ASSERT_EQ(copy.width, 8u);
    double mean = 0;
    for (uint16_t v : copy.pixels) mean += v / double(copy.pixels.size());
    EXPECT_NEAR(mean, rounding == CopyRounding::Dithered ? 13.25 : 13.0, 1e-9);
  }
}

}  // namespace
