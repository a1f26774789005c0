// libtiff as the peer: files written by CTiff read by libtiff, and plain
// files written by libtiff read by CTiff, with the same image.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "fixtures/tiff_writer.h"
#include "support/CTiff.h"

namespace {

// Round-trips pixel patterns between two TIFF implementations, with one, three and four samples at
// 8 and 16 bits. One library writes a temporary file and closes it, then the other opens it, and
// the tags are compared before the rows, byte by byte. The last test has libtiff write layouts
// that CTiff::Read must turn down. The tests share a fixture that silences libtiff's process-wide
// message handlers while each one runs.
struct Form {
  uint16_t samples, bits;
};
const Form kForms[] = {{3, 8}, {3, 16}, {4, 8}, {4, 16}, {1, 8}, {1, 16}};

// Drops libtiff's messages; the tests judge by return values and tag contents instead.
void Quiet(const char*, const char*, va_list) {}

class LibtiffPeer : public testing::Test {
 protected:
  // The setters return the handlers they replace, which TearDown puts back so that other tests in
  // the process keep theirs.
  void SetUp() override {
    oldError_ = TIFFSetErrorHandler(Quiet);
    oldWarning_ = TIFFSetWarningHandler(Quiet);
  }
  void TearDown() override {
    TIFFSetErrorHandler(oldError_);
    TIFFSetWarningHandler(oldWarning_);
  }
  TIFFErrorHandler oldError_ = nullptr, oldWarning_ = nullptr;
};

}  // namespace

TEST_F(LibtiffPeer, ReadsWhatCTiffWrites) {
  for (const auto& f : kForms) {
    SCOPED_TRACE(testing::Message() << f.samples << " x " << f.bits);
    const uint32_t w = 37, h = 11;  // odd sizes: no row is a power of two
    const auto pixels = fixtures::PatternPixels(w, h, f.samples, f.bits, 11);
    const std::string path = fixtures::TempTiffPath("to_libtiff.tif");
    ASSERT_TRUE(fixtures::WriteCTiff(path, w, h, f.samples, f.bits, pixels, 600));

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField is variadic and stores through these pointers unchecked, so each type must
    // match its tag: 32 bits for the sizes, 16 for the counts and codes, float for the
    // resolutions.
    uint32_t tw = 0, th = 0;
    uint16_t spp = 0, bps = 0, photometric = 0, unit = 0, planar = 0, compression = 0;
    float xres = 0, yres = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);
    EXPECT_EQ(spp, f.samples);
    EXPECT_EQ(bps, f.bits);
    // Photometric codes: 5 is separated (ink) data, 1 is gray with black at zero, 2 is RGB.
    EXPECT_EQ(photometric, f.samples == 4 ? 5 : f.samples == 1 ? 1 : 2);
    EXPECT_EQ(xres, 600.0f);
    EXPECT_EQ(yres, 600.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    // Not swapped means the file has the host's byte order, which the byte comparison of 16-bit
    // rows below relies on.
    EXPECT_FALSE(TIFFIsByteSwapped(tif));
    // The depths are whole bytes, so the division is exact: 37 pixels of 3 x 8 bits take 111
    // bytes, of 4 x 16 bits 296.
    const size_t rowBytes = size_t(w) * f.samples * f.bits / 8;
    // Fatal on mismatch, because TIFFReadScanline fills a whole scanline of libtiff's own size
    // into the row buffer.
    ASSERT_EQ(size_t(TIFFScanlineSize(tif)), rowBytes);
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
      // libtiff gives 16-bit samples in host order, the file holds them
      // little-endian: on this (little-endian) host the bytes agree.
      EXPECT_EQ(std::memcmp(row.data(), pixels.data() + y * rowBytes, rowBytes), 0) << y;
    }
    EXPECT_EQ(TIFFReadDirectory(tif), 0) << "a second directory";
    TIFFClose(tif);
  }
}

TEST_F(LibtiffPeer, CTiffReadsWhatLibtiffWrites) {
  for (const auto& f : kForms) {
    SCOPED_TRACE(testing::Message() << f.samples << " x " << f.bits);
    const uint32_t w = 29, h = 17;
    const auto pixels = fixtures::PatternPixels(w, h, f.samples, f.bits, 5);
    const std::string path = fixtures::TempTiffPath("from_libtiff.tif");
    // Little-endian, uncompressed, contiguous, one strip.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 f.samples == 4   ? PHOTOMETRIC_SEPARATED
                 : f.samples == 1 ? PHOTOMETRIC_MINISBLACK
                                  : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // As many rows per strip as the image has makes strip 0 the whole image, so the single write
    // below covers it: 1479 bytes for 29 x 17 at 3 x 8 bits.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Text longer than four bytes does not fit in a directory entry and is stored elsewhere in the
    // file, so the reader meets an entry that holds an offset.
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "libtiff peer test, a long text");
    const size_t rowBytes = size_t(w) * f.samples * f.bits / 8;
    std::vector<uint8_t> copy(pixels);  // libtiff may work on its input
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, copy.data(), tmsize_t(copy.size())),
              tmsize_t(copy.size()));
    // Closing writes out the directory, so it has to come before CTiff opens the file.
    TIFFClose(tif);

    KS_Tiff::CTiff t;
    ASSERT_EQ(t.Read(path.c_str()), 1);
    KS_Tiff::TiffEntry e{};
    t.GetTag(256, e);
    EXPECT_EQ(e.value, w);
    t.GetTag(257, e);
    EXPECT_EQ(e.value, h);
    t.GetTag(277, e);
    EXPECT_EQ(e.value, f.samples);
    t.GetTag(258, e);
    // With three or four samples the file holds one depth per sample, too long for the entry
    // itself; the value expected here is still the depth, not an offset.
    EXPECT_EQ(e.value, f.bits);
    t.GetTag(282, e);
    // Resolutions are stored as fractions, and the entry is expected to give the quotient. Unequal
    // values for x and y would show the two axes being mixed up.
    EXPECT_EQ(e.value, 300u);
    t.GetTag(283, e);
    EXPECT_EQ(e.value, 150u);
    ASSERT_EQ(t.PixelBytes(), pixels.size());
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
      // The length is in bytes for 16-bit samples too: a row of 29 pixels at 3 x 16 bits asks for
      // 174 and must return 174.
      ASSERT_EQ(t.GetRow8(row.data(), int32_t(y), int32_t(rowBytes)), int32_t(rowBytes));
      EXPECT_EQ(std::memcmp(row.data(), pixels.data() + y * rowBytes, rowBytes), 0) << y;
    }
  }
}

TEST_F(LibtiffPeer, CTiffRefusesLibtiffFilesItCannotHold) {
  // Big-endian, and several strips: neither may be read as one strip.
  struct Case {
    const char* what;
    const char* mode;
    uint32_t rowsPerStrip;
  };
  // Each case breaks one condition only: the big-endian file keeps its 8 rows in one strip, and
  // the little-endian one has 8 strips of one row.
  const Case cases[] = {{"big-endian", "wb", 8}, {"eight strips", "wl", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t w = 16, h = 8;
    const std::string path = fixtures::TempTiffPath("refused.tif");
    TIFF* tif = TIFFOpen(path.c_str(), c.mode);
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    // One flat value is enough, since no pixel is read back.
    std::vector<uint8_t> row(w * 3, 0x40);
    for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    KS_Tiff::CTiff t;
    EXPECT_EQ(t.Read(path.c_str()), -1);
  }
}
