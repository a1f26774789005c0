// scancolor icc end to end: a compressed, striped TIFF carrying its source
// profile, converted with only a destination, read back by libtiff and
// compared with the library's own conversion of the same pixels; and the
// checks that say what fails, with no output left behind.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/run_tool.h"
#include "icc_file_conversion/conversion_fixtures.h"

namespace {

using conversion_test::Build;
using conversion_test::GetProfiles;
using conversion_test::ReadBytes;
namespace fs = std::filesystem;

using Result = fixtures::ToolResult;

// The arguments form part of a shell line, so a path in them must go through Q first; the test
// folders have a space in their names and would otherwise split into two words.
Result RunTool(const std::string& args) { return fixtures::RunTool("icc " + args); }

std::string Q(const std::string& s) { return fixtures::Quote(s); }

// An image written by libtiff: LZW, 3 rows per strip, optional ICC profile.
void WriteLibtiff(const std::string& path, uint32_t w, uint32_t h, uint16_t spp, uint16_t bits,
                  uint16_t photometric, const std::vector<uint8_t>& pixels,
                  const std::vector<uint8_t>& icc) {
  // The ASSERT macros return from the function that holds them, which is why this helper returns
  // void. They end only the helper, not the test that called it.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The heights used do not divide by 3, so the last strip is short: 10 rows make strips of 3, 3,
  // 3 and 1, and 4 rows make 3 and 1.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
  // The field takes variable arguments and libtiff reads the count as 32 bits, so the size is cast
  // explicitly. An empty vector leaves the tag out altogether.
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  // Bytes in one packed row: 41 pixels of 3 samples at 16 bits give 246, and 8 grey pixels at 4
  // bits give 4. The division drops a remainder, so a row must fill whole bytes.
  const size_t row = size_t(w) * spp * bits / 8;
  for (uint32_t y = 0; y < h; ++y) {
    // libtiff takes a non-const buffer and may change it while encoding, so each row is written
    // from a copy. The caller's pixels stay intact for the later comparison with the library's
    // conversion.
    std::vector<uint8_t> line(pixels.begin() + ptrdiff_t(row * y),
                              pixels.begin() + ptrdiff_t(row * (y + 1)));
    ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
  }
  // Closing writes the last strip and the directory; until then the tool could not read the file.
  TIFFClose(tif);
}

// What libtiff reads back from a result. A tag the file lacks leaves its zero or empty value, so
// an absent profile compares equal to an empty vector.
struct Read {
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bits = 0, photometric = 0, inkset = 0;
  std::vector<uint8_t> icc, pixels;
};

Read ReadLibtiff(const std::string& path) {
  Read r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // file that does not open yields the zeroed struct, and the caller's comparisons then fail too.
  EXPECT_NE(tif, nullptr);
  if (!tif) return r;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
  TIFFGetField(tif, TIFFTAG_INKSET, &r.inkset);
  uint32_t n = 0;
  void* data = nullptr;
  // The pointer refers to memory that belongs to the open TIFF, so the bytes are copied out before
  // TIFFClose.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &data) && data) {
    r.icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }
  // The size of a decoded row, not of its compressed bytes: 41 CMYK pixels at 16 bits take 328
  // bytes. The rows are then laid end to end without padding, as LibraryConvert returns them.
  const tmsize_t row = TIFFScanlineSize(tif);
  r.pixels.resize(size_t(row) * r.h);
  for (uint32_t y = 0; y < r.h; ++y) TIFFReadScanline(tif, r.pixels.data() + size_t(row) * y, y, 0);
  TIFFClose(tif);
  return r;
}

// The library's conversion of packed 3-sample pixels: 8-bit sources and
// results in the byte buffer, 16-bit in the sample buffer.
std::vector<uint8_t> LibraryConvert(const std::vector<uint8_t>& src, size_t pixels, int inBits,
                                    int outSamples, int outBits) {
  // Both buffers have room for 4 samples a pixel although the source has 3, because the conversion
  // writes its result into the same buffers and CMYK needs the fourth.
  std::vector<uint8_t> b8(4 * pixels);
  std::vector<uint16_t> b16(4 * pixels);
  if (inBits == 8)
    std::memcpy(b8.data(), src.data(), 3 * pixels);
  else
    std::memcpy(b16.data(), src.data(), 6 * pixels);
  // No profile is passed here: the call uses the conversion set up last, so Build, and
  // KS_Icc_Adjust where wanted, must have succeeded before this function is called.
  EXPECT_EQ(KS_Icc_Convert(b8.data(), b16.data(), int(pixels)), 1);
  // For 410 pixels of 16-bit CMYK this is 410 * 4 * 2 = 3280 bytes. The samples are taken in the
  // machine's byte order, which is also the order in which libtiff hands them back.
  const size_t n = pixels * outSamples * (outBits / 8);
  const uint8_t* from = outBits == 8 ? b8.data() : reinterpret_cast<uint8_t*>(b16.data());
  return std::vector<uint8_t>(from, from + n);
}

TEST(IccProgram, EmbeddedProfileToRgbAndCmyk) {
  const auto& p = GetProfiles();
  const std::string dir = fixtures::TempTiffPath("icc program");
  fs::create_directories(dir);
  const uint32_t w = 41, h = 10;
  struct Case {
    const char* what;
    const char* dst;
    int bits;
    const char* kindArg;
    int kind, samples, outBits;
    uint16_t photometric;
  };
  // The kind number is both what the library is asked for and what Build must return. With an
  // empty kindArg the tool has to choose by itself, and the first two rows expect it to keep the
  // depth of the input.
  const Case cases[] = {
      {"8-bit RGB, default kind", "rgb", 8, "", 0, 3, 8, PHOTOMETRIC_RGB},
      {"16-bit RGB, default kind", "rgb", 16, "", 1, 3, 16, PHOTOMETRIC_RGB},
      {"8-bit to 16-bit CMYK", "cmyk", 8, "--kind cmyk16", 5, 4, 16, PHOTOMETRIC_SEPARATED},
      {"16-bit to Lab 8", "NULL", 16, "--kind lab8", 2, 3, 8, PHOTOMETRIC_CIELAB},
  };
  const std::vector<uint8_t> srcIcc = ReadBytes(p.rgbIn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds short words because the profile paths are known only at run time. "NULL" is
    // passed on literally, to the tool and to Build alike, and stands for no destination profile.
    const std::string dstPath = std::strcmp(c.dst, "rgb") == 0    ? p.rgbOut
                                : std::strcmp(c.dst, "cmyk") == 0 ? p.cmykOut
                                                                  : "NULL";
    const auto pixels = fixtures::PatternPixels(w, h, 3, c.bits, 5);
    const std::string in = dir + "/in.tif", out = dir + "/out.tif";
    WriteLibtiff(in, w, h, 3, uint16_t(c.bits), PHOTOMETRIC_RGB, pixels, srcIcc);
    // The cases share one output name; removing it keeps an earlier case's result from being taken
    // for this one's.
    fs::remove(out);
    const Result r =
        RunTool(std::string(c.kindArg) + " --dst " + Q(dstPath) + " " + Q(in) + " " + Q(out));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");

    const Read got = ReadLibtiff(out);
    EXPECT_EQ(got.w, w);
    EXPECT_EQ(got.h, h);
    EXPECT_EQ(got.spp, c.samples);
    EXPECT_EQ(got.bits, c.outBits);
    EXPECT_EQ(got.photometric, c.photometric);
    if (c.photometric == PHOTOMETRIC_SEPARATED) {
      EXPECT_EQ(got.inkset, INKSET_CMYK);
    }
    // RGB and CMYK results carry the destination profile; Lab none.
    EXPECT_EQ(got.icc, dstPath == "NULL" ? std::vector<uint8_t>() : ReadBytes(dstPath));

    // Sets up in this process the conversion the tool has just made in its own, with 1 as the
    // third argument for 16-bit input. Without it LibraryConvert would use the previous case's
    // conversion.
    ASSERT_EQ(Build(p.rgbIn.c_str(), dstPath.c_str(), c.bits == 16 ? 1 : 0, c.kind), c.kind);
    EXPECT_EQ(got.pixels, LibraryConvert(pixels, size_t(w) * h, c.bits, c.samples, c.outBits));
  }
}

TEST(IccProgram, AdjustedMatrixRgbUsesTheCallerCurves) {
  const auto& p = GetProfiles();
  const std::string dir = fixtures::TempTiffPath("icc curves");
  fs::create_directories(dir);
  const uint32_t w = 16, h = 4;
  const auto pixels = fixtures::PatternPixels(w, h, 3, 8, 9);
  const std::string in = dir + "/in.tif", out = dir + "/out.tif", curves = dir + "/curves.txt";
  WriteLibtiff(in, w, h, 3, 8, PHOTOMETRIC_RGB, pixels, {});
  // Three different curves, so that swapped or ignored channels change the result: the first
  // inverts, the second halves and the third leaves values alone. For k = 200 the line reads "55
  // 100 200".
  std::vector<uint8_t> c[3];
  {
    std::FILE* f = std::fopen(curves.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int k = 0; k < 256; ++k) {
      c[0].push_back(uint8_t(255 - k));
      c[1].push_back(uint8_t(k / 2));
      c[2].push_back(uint8_t(k));
      std::fprintf(f, "%d %d %d\n", c[0].back(), c[1].back(), c[2].back());
    }
    // Closed before the tool runs, since buffered lines might not have reached the file yet.
    std::fclose(f);
  }
  const Result r = RunTool("--src " + Q(p.rgbIn) + " --dst NULL --kind mrgb8 --hue 30 --curves " +
                           Q(curves) + " " + Q(in) + " " + Q(out));
  ASSERT_EQ(r.status, 0) << r.output;
  const Read got = ReadLibtiff(out);
  EXPECT_TRUE(got.icc.empty());  // the matrix has no profile
  ASSERT_EQ(Build(p.rgbIn.c_str(), "NULL", 0, 8), 8);
  // The adjustment applies to the conversion just built, so it comes after Build and before
  // LibraryConvert. The 30 matches --hue 30, and the two zeros leave the other adjustments unused.
  ASSERT_EQ(KS_Icc_Adjust(0, 0, 30, c[0].data(), c[1].data(), c[2].data(), 256), 12);
  EXPECT_EQ(got.pixels, LibraryConvert(pixels, size_t(w) * h, 8, 3, 8));
}

TEST(IccProgram, RefusalsSayWhatFailsAndWriteNothing) {
  const auto& p = GetProfiles();
  const std::string dir = fixtures::TempTiffPath("icc refusals");
  fs::create_directories(dir);
  const std::string rgb = dir + "/rgb.tif", grey = dir + "/grey.tif", out = dir + "/out.tif";
  WriteLibtiff(rgb, 4, 4, 3, 8, PHOTOMETRIC_RGB, fixtures::PatternPixels(4, 4, 3, 8), {});
  WriteLibtiff(grey, 4, 4, 1, 8, PHOTOMETRIC_MINISBLACK, fixtures::PatternPixels(4, 4, 1, 8), {});
  const std::string grey4 = dir + "/grey4.tif";
  // The pattern is made for 8 bits a sample, but a 4-bit row takes only 4 bytes, so the writer
  // uses just the first 16 bytes of it.
  WriteLibtiff(grey4, 8, 4, 1, 4, PHOTOMETRIC_MINISBLACK, fixtures::PatternPixels(8, 4, 1, 8), {});
  const std::string noA2B0 =
      fixtures::OutputProfile(fixtures::Sig("RGB "),
                              fixtures::LabToDeviceLut(3, 2, fixtures::IdentityNodes(3, 2)))
          .WriteTemp("prog_no_a2b0.icc");
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string says;
  };
  // rgb.tif has no profile, yet the rows with --bpc, a bad intent or an unknown kind give no --src
  // and still expect the option's own message: those options must be checked before a source
  // profile is looked for.
  const Case cases[] = {
      {"no source at all", "--dst " + Q(p.rgbOut) + " " + Q(rgb), 1, "no embedded ICC profile"},
      {"grey input, RGB profile", "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " " + Q(grey),
       1, "input profile; " + grey + " is grey"},
      {"4-bit grey input", "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " " + Q(grey4), 1,
       "is a 4-bit greyscale image; icc converts grey of 8 or 16 bits"},
      {"kind against the destination",
       "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " --kind cmyk8 " + Q(rgb), 1,
       "needs a CMYK destination"},
      {"Lab kind with a destination",
       "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " --kind lab8 " + Q(rgb), 1,
       "takes no destination"},
      {"source without A2B0", "--src " + Q(noA2B0) + " --dst " + Q(p.rgbOut) + " " + Q(rgb), 1,
       "no 'A2B0'"},
      {"absolute intent with --bpc", "--intent absolute --bpc --dst NULL " + Q(rgb), 2,
       "--bpc does not apply to absolute colorimetric"},
      {"adjustment on the default RGB kind",
       "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " --hue 10 " + Q(rgb), 2,
       "mrgb kinds only"},
      {"adjustment on a given RGB kind",
       "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " --kind rgb8 --lightness 3 " + Q(rgb), 2,
       "mrgb kinds only"},
      {"no destination", "--src " + Q(p.rgbIn) + " " + Q(rgb), 2, "--dst"},
      {"bad intent", "--intent vivid --dst NULL " + Q(rgb), 2, "perceptual"},
      {"unknown kind", "--kind rgb --dst NULL " + Q(rgb), 2,
       "--kind: unknown kind 'rgb'; one of rgb8 rgb16 lab8 lab16 cmyk8 cmyk16 mrgb8 mrgb16 "
       "mrgb8-linear mrgb16-linear (see 'scancolor icc --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunTool(c.args + " " + Q(out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // No case may create this file and nothing removes it between cases, so one that did would
    // make the later ones fail here as well.
    EXPECT_FALSE(fs::exists(out));
  }
  const Result help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* s : {"'B2A0'", "'B2A1'", "'B2A2'", "embed nothing"}) {
    EXPECT_NE(help.output.find(s), std::string::npos) << s;
  }
}

}  // namespace
