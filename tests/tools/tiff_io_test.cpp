// The program's image files and options: tools/tiff_io and tools/cli_util,
// with libtiff writing the inputs (compressed, tiled, planar, palette) and
// reading the outputs back.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_util.h"
#include "fixtures/tiff_writer.h"
#include "frontend/TiffIo.h"
#include "support/CTiff.h"

using namespace scancolor_tool;

namespace {

// Discards the message. ToolTiff installs it as both libtiff handlers, so the damaged inputs these
// tests provoke print nothing.
void Quiet(const char*, const char*, va_list) {}

// One way to store an image through libtiff. `samples` counts the extra samples too, so RGBA8 is
// samples 4 with extra 1, and `bits` has to be a multiple of 8 because WriteWithLibtiff works in
// whole bytes.
struct Layout {
  const char* what;
  uint16_t samples, bits, compression, planar;
  uint32_t tile;   // 0: strips of 3 rows
  uint16_t extra;  // extra samples at the end (alpha)
};

// Writes `pixels` (interleaved) through libtiff in the given layout.
void WriteWithLibtiff(const std::string& path, const Layout& l, uint32_t w, uint32_t h,
                      const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& icc = {}) {
  // The ASSERT macros here return from this helper alone. A caller goes on after a failure and
  // then meets a missing or incomplete file.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  // Alpha must not count as colour: RGBA8 gives 4 - 1 = 3 and is tagged RGB, grey16 gives 1 - 0 =
  // 1 and is tagged MINISBLACK.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               l.samples - l.extra >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 400.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 400.0f);
  // The tag takes a count and an array with one kind per extra sample, so the array has to hold
  // l.extra entries.
  if (l.extra) {
    std::vector<uint16_t> kinds(l.extra, EXTRASAMPLE_UNASSALPHA);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, l.extra, kinds.data());
  }
  // The count goes through varargs, where nothing converts it. libtiff reads a uint32_t there, so
  // the cast from size_t is needed.
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  // `px` is the size of a pixel in the interleaved source, `planePx` its size in one written
  // plane. Planar RGB16 has bps 2, px 6, three planes and planePx 2; interleaved RGB16 would have
  // one plane and planePx 6.
  const size_t bps = l.bits / 8, px = bps * l.samples;
  const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  const size_t planePx = l.planar == PLANARCONFIG_SEPARATE ? bps : px;
  // One plane of one block (tile or strip) gathered from the interleaved image.
  auto gather = [&](uint16_t p, uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh) {
    // Zero fill covers the part of a tile that lies outside the image, which the loops below skip.
    // At width 37 with 16-pixel tiles, the third column starts at x0 = 32 and holds 5 real columns
    // and 11 zero ones.
    std::vector<uint8_t> block(size_t(bw) * bh * planePx, 0);
    for (uint32_t y = 0; y < bh && y0 + y < h; ++y)
      for (uint32_t x = 0; x < bw && x0 + x < w; ++x) {
        // The source is addressed with the image width and the full pixel size, the destination
        // with the block width and the plane's pixel size, so edge tiles keep their own row
        // stride.
        const uint8_t* src = &pixels[((y0 + y) * size_t(w) + x0 + x) * px];
        uint8_t* dst = &block[(y * size_t(bw) + x) * planePx];
        if (planes == 1) {
          std::memcpy(dst, src, px);
        } else {
          // Picks sample p out of the interleaved pixel: for 16-bit blue, p = 2 starts 4 bytes in.
          std::memcpy(dst, src + p * bps, bps);
        }
      }
    return block;
  };
  if (l.tile) {
    // The tile size must be set before the first TIFFWriteTile, since libtiff lays out the file
    // from it. TIFF wants multiples of 16 here.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    // Edge tiles are written at full size, as TIFF stores them. A 37 x 21 image with 16-pixel
    // tiles needs 3 x 2 = 6 tiles a plane, so 18 for three separate planes.
    for (uint16_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < h; y += l.tile)
        for (uint32_t x = 0; x < w; x += l.tile) {
          auto block = gather(p, x, y, l.tile, l.tile);
          ASSERT_GE(TIFFWriteTile(tif, block.data(), x, y, 0, p), 0);
        }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    for (uint16_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < h; y += 3) {
        // Strips, unlike tiles, are not padded: the row count is clamped to what is left, and the
        // size of the gathered block is then the byte count given to libtiff.
        const uint32_t rows = std::min<uint32_t>(3, h - y);
        auto block = gather(p, 0, y, w, rows);
        // TIFFComputeStrip adds the strips of the planes before p. With 21 rows in strips of 3
        // there are 7 strips a plane, so plane 1 begins at strip 7.
        ASSERT_GE(TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, p), block.data(),
                                        tmsize_t(block.size())),
                  0);
      }
  }
  // Closing writes the directory, so the file cannot be read before this call.
  TIFFClose(tif);
}

// Returns the bytes as they are: the 16-bit samples of the pattern are taken to be already in the
// order in which ReadTiff hands them back.
std::vector<uint8_t> HostOrder(std::vector<uint8_t> v) { return v; }  // little-endian host

// Silences libtiff for the length of one test. The handlers are global to the process, so they are
// put back afterwards for whatever runs next.
class ToolTiff : public testing::Test {
 protected:
  void SetUp() override {
    // The setters return the handler they replace, which is what TearDown needs to restore.
    e_ = TIFFSetErrorHandler(Quiet);
    w_ = TIFFSetWarningHandler(Quiet);
  }
  void TearDown() override {
    TIFFSetErrorHandler(e_);
    TIFFSetWarningHandler(w_);
  }
  TIFFErrorHandler e_ = nullptr, w_ = nullptr;
};

}  // namespace

TEST_F(ToolTiff, ReadsEveryLayoutLibtiffWrites) {
  const Layout layouts[] = {
      {"RGB8 strips", 3, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 0},
      {"RGB8 LZW tiles", 3, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 16, 0},
      {"RGB16 Deflate planar strips", 3, 16, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE, 0,
       0},
      {"RGB16 planar tiles", 3, 16, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 16, 0},
      {"RGBA8 PackBits", 4, 8, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, 0, 1},
      {"grey16 LZW", 1, 16, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 0},
  };
  // Filler rather than a real profile: the check below asks for the same 300 bytes back, so
  // ReadTiff has to carry them through without interpreting them.
  const std::vector<uint8_t> icc(300, 0x5C);
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.what);
    const uint32_t w = 37, h = 21;  // partial tiles and a short last strip
    const auto pixels = fixtures::PatternPixels(w, h, l.samples, l.bits, 21);
    const std::string path = fixtures::TempTiffPath("layout.tif");
    WriteWithLibtiff(path, l, w, h, pixels, icc);
    Image img;
    std::string error;
    // A failed read ends the whole test, because the fields compared below would mean nothing. The
    // EXPECT checks let the remaining layouts run.
    ASSERT_TRUE(ReadTiff(path, img, error)) << error;
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.samples, l.samples);
    EXPECT_EQ(img.bits, l.bits);
    // These layouts must be read as stored. The flag is set for images that had to be converted,
    // as in the palette test below.
    EXPECT_FALSE(img.viaRgbaFallback);
    EXPECT_EQ(img.extraSamples.size(), l.extra);
    EXPECT_EQ(img.icc, icc);
    EXPECT_EQ(img.xResolution, 400.0);
    EXPECT_EQ(img.pixels, HostOrder(pixels));
  }
}

// Builds an indexed image by hand, since WriteWithLibtiff has no colour map. It then reads it
// twice: once with the conversion to RGB allowed, once with it refused.
TEST_F(ToolTiff, PaletteComesBackAsRgbWithItsSourceNamed) {
  const std::string path = fixtures::TempTiffPath("palette.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint32_t w = 4, h = 2;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  std::vector<uint16_t> r(256), g(256), b(256);
  // Colour map entries are 16 bits wide, and i * 257 repeats the byte in both halves: 252 becomes
  // 0xFCFC, which reduces to exactly 252. Red rises, green falls and blue stays constant, so
  // swapped channels would show.
  for (int i = 0; i < 256; ++i) {
    r[i] = uint16_t(i * 257);
    g[i] = uint16_t((255 - i) * 257);
    b[i] = 0x8080;
  }
  TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  uint8_t index[8] = {0, 1, 2, 3, 252, 253, 254, 255};
  // No rows per strip are set, so libtiff puts the whole image into strip 0: 4 x 2 pixels of one
  // byte make the 8 bytes.
  ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, index, 8), 0);
  TIFFClose(tif);

  Image img;
  std::string error;
  ASSERT_TRUE(ReadTiff(path, img, error)) << error;
  EXPECT_TRUE(img.viaRgbaFallback);
  EXPECT_EQ(img.sourcePhotometric, kPhotoPalette);
  EXPECT_EQ(img.photometric, kPhotoRgb);
  ASSERT_EQ(img.samples, 3);
  // Pixel 4 is the first of the second row and has index 252. Its red is 252, its green 255 - 252
  // = 3 and its blue the high byte of 0x8080. A wrong row order would give index 0 here.
  EXPECT_EQ(img.Data8()[4 * 3 + 0], 252);
  EXPECT_EQ(img.Data8()[4 * 3 + 1], 3);
  EXPECT_EQ(img.Data8()[4 * 3 + 2], 0x80);
  // Without the fallback the same file must be refused, with a message that names the palette.
  ReadOptions strict;
  strict.rgbaFallback = false;
  Image other;
  EXPECT_FALSE(ReadTiff(path, other, error, strict));
  EXPECT_NE(error.find("palette"), std::string::npos) << error;
}

TEST_F(ToolTiff, DamagedFilesGiveAReasonAndLeaveTheImage) {
  const uint32_t w = 40, h = 30;
  const auto pixels = fixtures::PatternPixels(w, h, 3, 8, 4);
  const std::string good = fixtures::TempTiffPath("good.tif");
  WriteWithLibtiff(good, {"", 3, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 0}, w, h, pixels);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ReadWholeFile(good, bytes, error));
  const std::string cut = fixtures::TempTiffPath("cut.tif");
  bytes.resize(bytes.size() / 3);  // strips lost, directory (at the end) lost too
  ASSERT_TRUE(fixtures::WriteTiffBytes(cut, bytes));
  auto raw = fixtures::RawTiff();
  raw.width = w;
  raw.height = h;
  raw.pixels = pixels;
  // Keeps 100 of the 40 * 30 * 3 = 3600 pixel bytes, less than a single row of 120.
  raw.truncateTo = raw.PixelOffset() + 100;
  const std::string shortStrip = fixtures::TempTiffPath("short.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(shortStrip, raw.Bytes()));
  // Three different failures: a directory that is gone, pixel data that ends early, and a path
  // that this test does not write.
  for (const std::string& path : {cut, shortStrip, fixtures::TempTiffPath("missing.tif")}) {
    SCOPED_TRACE(path);
    Image img;
    // A marker that matches none of the inputs. If it is still 7 after the failed read, ReadTiff
    // has not touched the caller's image.
    img.width = 7;
    // The string is shared by all the paths, so it is emptied to make sure the message checked
    // below comes from this read.
    error.clear();
    EXPECT_FALSE(ReadTiff(path, img, error));
    EXPECT_FALSE(error.empty());
    // The reason has to fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(img.width, 7u);
  }
}

// Writes with WriteTiff and checks the result in three ways: ReadTiff for the contents,
// ReadTiffInfo for the strip count, and libtiff itself for a tag that Image does not show here.
TEST_F(ToolTiff, WritesOrdinaryTiffsThatReadBack) {
  struct Case {
    const char* what;
    uint16_t samples, bits, photometric;
    TiffCompression compression;
    bool singleStrip;
  };
  const Case cases[] = {
      {"RGB8", 3, 8, kPhotoRgb, TiffCompression::None, false},
      {"RGB16 LZW", 3, 16, kPhotoRgb, TiffCompression::Lzw, false},
      {"CMYK8", 4, 8, kPhotoSeparated, TiffCompression::None, false},
      {"CMYK16 Deflate", 4, 16, kPhotoSeparated, TiffCompression::Deflate, false},
      {"Lab8", 3, 8, kPhotoCieLab, TiffCompression::None, false},
      {"Lab16 one strip", 3, 16, kPhotoCieLab, TiffCompression::None, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    img.width = 300;
    img.height = 300;  // more than one strip of 256 KiB even at 8 bits x 3
    img.samples = c.samples;
    img.bits = c.bits;
    img.photometric = c.photometric;
    img.icc.assign(500, 0x42);
    img.xResolution = img.yResolution = 600;
    img.pixels = fixtures::PatternPixels(img.width, img.height, c.samples, c.bits, 8);
    WriteOptions opt;
    opt.compression = c.compression;
    opt.singleStrip = c.singleStrip;
    const std::string path = fixtures::TempTiffPath("written.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(path, img, error, opt)) << error;
    Image back;
    ASSERT_TRUE(ReadTiff(path, back, error)) << error;
    EXPECT_EQ(back.photometric, c.photometric);
    EXPECT_EQ(back.samples, c.samples);
    EXPECT_EQ(back.bits, c.bits);
    EXPECT_EQ(back.icc, img.icc);
    EXPECT_EQ(back.xResolution, 600.0);
    EXPECT_EQ(back.pixels, img.pixels);
    TiffInfo info;
    ASSERT_TRUE(ReadTiffInfo(path, info, error)) << error;
    // One strip exactly when it was asked for. The smallest image here has 300 * 300 * 3 = 270000
    // bytes, over the 262144 of one strip, so the other cases must be split.
    EXPECT_EQ(info.blocks > 1, !c.singleStrip);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t inkset = 0;
    // TIFFGetField returns 1 for this tag when the file holds it, without filling in a default. So
    // the ink set must be stored for the CMYK cases and absent from the RGB and Lab ones.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_INKSET, &inkset) == 1, c.samples == 4);
    if (c.samples == 4) {
      EXPECT_EQ(inkset, INKSET_CMYK);
    }
    TIFFClose(tif);
  }
}

namespace {

// Reads a whole file for comparison. A failed read is recorded but still returns a vector, so the
// caller has to check for an empty one.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadWholeFile(path, bytes, error)) << error;
  return bytes;
}

}  // namespace

// Strips encoded by workers (EncodeRows, on threads of their own, in any
// order) make the file that WriteRows alone makes, byte for byte: every
// compression, 8 and 16 bits, a last strip of fewer rows, two pages, and
// as many encoders as threads or more.
TEST_F(ToolTiff, StripsEncodedByWorkersMakeTheSameFile) {
  struct Case {
    const char* what;
    uint16_t samples, bits;
    TiffCompression compression;
    uint32_t height;
    int workers;
  };
  const Case cases[] = {
      {"RGB8 LZW", 3, 8, TiffCompression::Lzw, 700, 3},
      {"RGB16 Deflate", 3, 16, TiffCompression::Deflate, 333, 4},
      {"CMYK8 Deflate", 4, 8, TiffCompression::Deflate, 257, 2},
      {"RGBA16 LZW, one worker", 4, 16, TiffCompression::Lzw, 300, 1},
      {"RGB8 none", 3, 8, TiffCompression::None, 300, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    img.width = 211;
    img.height = c.height;
    img.samples = c.samples;
    img.bits = c.bits;
    // The first letter of the label decides what four samples mean: 'C' makes CMYK, 'R' makes RGB
    // with associated alpha. Renaming a case can therefore change the image it tests.
    img.photometric = c.samples == 4 && c.what[0] == 'C' ? kPhotoSeparated : kPhotoRgb;
    if (c.what[0] == 'R' && c.samples == 4) img.extraSamples = {kExtraAssociatedAlpha};
    img.icc.assign(300, 0x17);
    img.pixels = fixtures::PatternPixels(img.width, img.height, c.samples, c.bits, 5);
    WriteOptions opt;
    opt.compression = c.compression;
    // Has to agree with the page count given to WriteTiffPages below. The callback fills in
    // opt.page for each page.
    opt.pages = 2;
    const uint64_t rowBytes = img.RowBytes();
    // Every page's strips through `writeStrips`.
    auto write = [&](const std::string& path, bool workers) {
      std::string error;
      const bool ok = WriteTiffPages(
          path, 2,
          [&](TiffWriter& writer, uint16_t page, std::string& err) {
            opt.page = page;
            if (!writer.StartPage(img, opt, err)) return false;
            // Asked after StartPage, which is given the image and options that the strip size
            // belongs to.
            const uint32_t rps = writer.RowsPerStrip();
            // Rounds up so that a partial last strip counts. With 100 rows a strip, 257 rows would
            // give 3 strips, the last one of 57 rows.
            const uint32_t strips = (img.height + rps - 1) / rps;
            std::vector<std::vector<uint8_t>> rows(strips);
            for (uint32_t k = 0; k < strips; ++k) {
              const uint32_t n = std::min(rps, img.height - k * rps);
              const auto first = img.pixels.begin() + ptrdiff_t(rowBytes * rps * k);
              rows[k].assign(first, first + ptrdiff_t(rowBytes * n));
            }
            // The plain run does not ask for encoders at all. In the worker run EncodesInWorkers
            // must decline uncompressed files, whose rows then go straight to WriteRows.
            const bool encodes = workers && writer.EncodesInWorkers(c.workers);
            EXPECT_EQ(encodes, workers && c.compression != TiffCompression::None);
            if (encodes) {
              // Worker w encodes strips w, w + workers, ... from the last.
              std::vector<std::thread> threads;
              threads.reserve(size_t(c.workers));
              // One message slot for each worker, so the threads write to separate strings and
              // need no lock.
              std::vector<std::string> errors(size_t(c.workers));
              for (int w = 0; w < c.workers; ++w) {
                // `w` is captured by value because the loop changes it while threads are running.
                // The other captures outlive the threads, which are joined in this block.
                threads.emplace_back([&, w] {
                  // Counts down from strips - 1 to 0 without wrapping the unsigned index. With 5
                  // strips and 3 workers, worker 0 takes strips 3 and 0, worker 1 takes 4 and 1,
                  // worker 2 takes 2. Each encoder index is thus used by a single thread.
                  for (uint32_t k = strips; k-- > 0;) {
                    if (k % uint32_t(c.workers) != uint32_t(w)) continue;
                    const uint32_t n = uint32_t(rows[k].size() / rowBytes);
                    // k * rps is the first row of the strip; EncodeRows refuses rows that start
                    // elsewhere.
                    if (!writer.EncodeRows(w, k * rps, rows[k].data(), n, errors[size_t(w)]))
                      return;
                  }
                });
              }
              // All encoding must be over before WriteRows runs below, and a thread destroyed
              // without a join would end the process.
              for (auto& t : threads) t.join();
              for (const auto& e : errors) EXPECT_EQ(e, "");
            }
            // Both runs pass the same rows here, from the first strip to the last. The worker run
            // differs just in having encoded them beforehand, so the order in which workers finish
            // must not reach the file.
            for (uint32_t k = 0; k < strips; ++k) {
              if (!writer.WriteRows(rows[k].data(), uint32_t(rows[k].size() / rowBytes), err))
                return false;
            }
            return true;
          },
          error);
      EXPECT_TRUE(ok) << error;
    };
    const std::string alone = fixtures::TempTiffPath("alone.tif");
    const std::string encoded = fixtures::TempTiffPath("encoded.tif");
    write(alone, false);
    write(encoded, true);
    const auto a = Bytes(alone), b = Bytes(encoded);
    // Without this, two failed reads would give two empty vectors that compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    Image back;
    std::string error;
    // Equal files could still be equally wrong, so the pixels are decoded as well. Both pages hold
    // the same image.
    ASSERT_TRUE(ReadTiff(encoded, back, error)) << error;
    EXPECT_EQ(back.pixels, img.pixels);
    std::filesystem::remove(alone);
    std::filesystem::remove(encoded);
  }
}

// Encoding refuses rows that do not start a strip or run past the page.
TEST_F(ToolTiff, EncodedRowsKeepToStrips) {
  Image img;
  img.width = 100;
  img.height = 1000;
  img.samples = 3;
  img.bits = 8;
  img.photometric = kPhotoRgb;
  img.pixels = fixtures::PatternPixels(img.width, img.height, 3, 8, 2);
  WriteOptions opt;
  opt.compression = TiffCompression::Lzw;
  std::string error;
  const bool ok = WriteTiffPages(
      fixtures::TempTiffPath("strips.tif"), 1,
      [&](TiffWriter& writer, uint16_t, std::string& err) {
        // An early return here leaves `err` without "stopped", so the check at the end of the test
        // fails if the refusals were not reached.
        if (!writer.StartPage(img, opt, err) || !writer.EncodesInWorkers(2)) return false;
        const uint32_t rps = writer.RowsPerStrip();
        // The page must have more than one strip for the refusals below to be about strip bounds.
        EXPECT_LT(rps, img.height);
        std::string why;
        // Row 1 lies inside the first strip, so it cannot start one.
        EXPECT_FALSE(writer.EncodeRows(0, 1, img.pixels.data(), rps, why));
        EXPECT_NE(why.find("strip order"), std::string::npos) << why;
        why.clear();
        // Two encoders were asked for, numbered 0 and 1, so index 2 is refused even though the
        // rows are a proper strip.
        EXPECT_FALSE(writer.EncodeRows(2, 0, img.pixels.data(), rps, why));
        why.clear();
        // Row 999 plus 2 rows ends at 1001, past the page's 1000.
        EXPECT_FALSE(writer.EncodeRows(1, img.height - 1, img.pixels.data(), 2, why));
        // Ends the write on purpose. WriteTiffPages has to report failure and pass this text on
        // unchanged.
        err = "stopped";
        return false;
      },
      error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "stopped");
}

// A file written with singleStrip must also be readable by CTiff, with the same pixel bytes.
TEST_F(ToolTiff, OneStripFilesAreTheLibrarysForm) {
  Image img;
  img.width = 50;
  img.height = 40;
  img.samples = 3;
  img.bits = 8;
  img.photometric = kPhotoRgb;
  img.xResolution = img.yResolution = 300;
  img.pixels = fixtures::PatternPixels(50, 40, 3, 8, 2);
  WriteOptions one;
  one.singleStrip = true;
  const std::string path = fixtures::TempTiffPath("one.tif");
  std::string error;
  ASSERT_TRUE(WriteTiff(path, img, error, one)) << error;
  KS_Tiff::CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  // Must hold before memcmp, which reads this many bytes from both buffers: 50 * 40 * 3 = 6000.
  ASSERT_EQ(t.PixelBytes(), img.pixels.size());
  EXPECT_EQ(std::memcmp(t.Pixels(), img.pixels.data(), img.pixels.size()), 0);
}

TEST_F(ToolTiff, FailedWritesLeaveTheDestinationAndNoTemporaryFile) {
  namespace fs = std::filesystem;
  // A folder of its own, so that the file count below sees nothing from other tests.
  const fs::path dir = fs::path(fixtures::TempTiffPath("atomic"));
  fs::create_directories(dir);
  const std::string dst = (dir / "out.tif").string();
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(dst, "old", 3, error)) << error;
  // A writer that fails halfway.
  EXPECT_FALSE(AtomicWrite(
      dst,
      [](int fd, const std::string&, std::string& err) {
        // The bytes go to the descriptor handed in, yet the destination must still say "old"
        // afterwards, so they may not land in it before the callback succeeds.
        EXPECT_EQ(::write(fd, "new, half", 9), 9);
        err = "disk full";
        return false;
      },
      error));
  EXPECT_EQ(error, "disk full");
  // An image that cannot be written.
  Image bad;
  bad.width = 2;
  bad.height = 2;
  bad.samples = 3;
  // 12 bits a sample, and no pixels either, so WriteTiff has to refuse it and leave the
  // destination alone.
  bad.bits = 12;
  EXPECT_FALSE(WriteTiff(dst, bad, error));
  std::vector<uint8_t> now;
  ASSERT_TRUE(ReadWholeFile(dst, now, error));
  EXPECT_EQ(std::string(now.begin(), now.end()), "old");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  // Just out.tif. A temporary file left behind by either failed write would make this 2.
  EXPECT_EQ(files, 1u);
  // The parent folders do not exist, and the write must fail instead of creating them.
  EXPECT_FALSE(WriteFileAtomic((dir / "no" / "such" / "x").string(), "x", 1, error));
  EXPECT_FALSE(WriteFileAtomic(dir.string(), "x", 1, error));  // a folder
}

TEST(ToolOptions, ParsesFlagsValuesAndPositionals) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    bool ok;
    // An empty string is found in any message, so the check passes without effect for the cases
    // that succeed.
    const char* error;  // part of the message
  };
  // A word after an option that needs a value is taken as the value even with a leading dash, as
  // in "--gamma -5". On its own, "-3" is a positional while "-x" is an unknown option. After "--",
  // "--gamma" no longer asks for a value.
  const Case cases[] = {
      {"all forms", {"cmd", "--table", "t.dat", "--gamma=220", "--quiet", "in", "out"}, true, ""},
      {"negative values", {"cmd", "--gamma", "-5", "--scale", "-0.5", "-3"}, true, ""},
      {"unknown", {"cmd", "--nope"}, false, "unknown option --nope"},
      {"short unknown", {"cmd", "-x"}, false, "unknown option -x"},
      {"missing value", {"cmd", "--table"}, false, "--table needs a value"},
      {"flag with value", {"cmd", "--quiet=1"}, false, "takes no value"},
      {"out of range", {"cmd", "--gamma", "70000"}, false, "from -1000 to 65535"},
      {"not a number", {"cmd", "--gamma", "2.2"}, false, "not '2.2'"},
      {"not finite", {"cmd", "--scale", "inf"}, false, "--scale expects a number"},
      {"after --", {"cmd", "--", "--gamma"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh parser and fresh targets for each case. The options hold pointers to these locals,
    // which Parse writes through.
    Options opt("cmd");
    std::string table;
    int gamma = 100;
    double scale = 1;
    bool quiet = false;
    opt.String("table", &table);
    opt.Int("gamma", &gamma, -1000, 65535);
    opt.Double("scale", &scale);
    opt.Flag("quiet", &quiet);
    std::vector<char*> argv;
    // Parse takes the argv form of main, while the cases hold string literals. The cast is sound
    // as long as Parse does not write to the characters.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(opt.Parse(int(argv.size()), argv.data()), c.ok);
    EXPECT_NE(opt.Error().find(c.error), std::string::npos) << opt.Error();
    if (std::string(c.what) == "all forms") {
      EXPECT_EQ(table, "t.dat");
      EXPECT_EQ(gamma, 220);
      EXPECT_TRUE(quiet);
      EXPECT_TRUE(opt.Seen("gamma"));
      // argv[0] is the command name and must not appear among the positionals.
      EXPECT_EQ(opt.Positional(), (std::vector<std::string>{"in", "out"}));
    }
    if (std::string(c.what) == "negative values") {
      EXPECT_EQ(gamma, -5);
      EXPECT_EQ(scale, -0.5);
      EXPECT_EQ(opt.Positional(), (std::vector<std::string>{"-3"}));
    }
  }
  std::vector<int64_t> region;
  // The count is exact: three numbers are refused where four are wanted, and so is an empty field
  // between two commas.
  EXPECT_TRUE(ParseIntList("1,2,30,-4", 4, region));
  EXPECT_EQ(region, (std::vector<int64_t>{1, 2, 30, -4}));
  EXPECT_FALSE(ParseIntList("1,2,3", 4, region));
  EXPECT_FALSE(ParseIntList("1,,3,4", 4, region));
}
