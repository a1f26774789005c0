// What KS_Icc_ConvertFile writes, read by libtiff: RGB, separated CMYK and
// CIELab results at 8 and 16 bits with the pixels the library's own reader
// sees.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion_fixtures.h"

namespace {

using conversion_test::Build;
using conversion_test::GetProfiles;

// Checks that an independent TIFF reader accepts what the file conversion writes. Each case builds
// a transform, writes a 23 x 7 patterned source, converts it and opens the result twice: with
// CTiff, whose pixels serve as the expected values, and with libtiff, whose tags and scanlines are
// held against the table and those pixels. Whether the colours are right is not judged here, only
// that both readers see the same bytes.
TEST(IccConvertFileLibtiff, ResultsAreOrdinaryTiffs) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    const char* dst;
    int mode, kind;
    uint16_t samples, bits, photometric;
  };
  const Case cases[] = {
      {"rgb 8", "rgb", 0, 0, 3, 8, PHOTOMETRIC_RGB},
      {"rgb 16 from 16", "rgb", 1, 1, 3, 16, PHOTOMETRIC_RGB},
      {"cmyk 8", "cmyk", 0, 4, 4, 8, PHOTOMETRIC_SEPARATED},
      {"cmyk 16 from 16", "cmyk", 1, 5, 4, 16, PHOTOMETRIC_SEPARATED},
      {"Lab 8", "NULL", 0, 2, 3, 8, PHOTOMETRIC_CIELAB},
      {"Lab 16 from 16", "NULL", 1, 3, 3, 16, PHOTOMETRIC_CIELAB},
  };
  const uint32_t w = 23, h = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "NULL" goes to the set-up as text, not as a null pointer; together with kinds 2 and 3 it
    // gives a Lab result.
    const char* dst = std::strcmp(c.dst, "rgb") == 0    ? p.rgbOut.c_str()
                      : std::strcmp(c.dst, "cmyk") == 0 ? p.cmykOut.c_str()
                                                        : "NULL";
    ASSERT_EQ(Build(p.rgbIn.c_str(), dst, c.mode, c.kind), c.kind);
    const int srcBits = c.mode == 1 ? 16 : 8;
    const std::string in = fixtures::TempTiffPath("lt_in.tif");
    const std::string out = fixtures::TempTiffPath("lt_out.tif");
    ASSERT_TRUE(
        fixtures::WriteCTiff(in, w, h, 3, srcBits, fixtures::PatternPixels(w, h, 3, srcBits)));
    ASSERT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), c.kind);

    KS_Tiff::CTiff own;
    ASSERT_EQ(own.Read(out.c_str()), 1);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t tw = 0, th = 0;
    uint16_t spp = 0, bps = 0, photo = 0, planar = 0, comp = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
    // The defaulted getter fills in the TIFF default when a tag is absent, so a file that omits
    // planar configuration or compression passes too.
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);
    EXPECT_EQ(spp, c.samples);
    EXPECT_EQ(bps, c.bits);
    EXPECT_EQ(photo, c.photometric);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(comp, COMPRESSION_NONE);
    EXPECT_FLOAT_EQ(xres, 300.0f);
    const tmsize_t row = TIFFScanlineSize(tif);
    // Fatal on a mismatch because row is also the stride into own.Pixels() below; a wrong length
    // would compare shifted bytes. For 16-bit CMYK it is 23 * 4 * 16 / 8 = 184.
    ASSERT_EQ(uint64_t(row), uint64_t(w) * c.samples * c.bits / 8);
    std::vector<uint8_t> line(static_cast<size_t>(row));
    for (uint32_t y = 0; y < h; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
      EXPECT_EQ(std::memcmp(line.data(), own.Pixels() + size_t(row) * y, size_t(row)), 0) << y;
    }
    TIFFClose(tif);
  }
}

}  // namespace
