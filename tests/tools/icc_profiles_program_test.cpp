// `scancolor icc`, `profile` and `info` with profiles the engine cannot read
// as they are: prepared, named in one line, never replaced by the source's
// tables; refused with the profile's name and the reason, writing nothing.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/run_tool.h"
#include "fixtures/tiff_writer.h"
#include "icc/prepare/ProfilePrepare.h"
#include "icc_file_conversion/conversion_fixtures.h"

namespace {

namespace fs = std::filesystem;
using conversion_test::GetProfiles;
using conversion_test::ReadBytes;
using conversion_test::WriteBytes;
using Result = fixtures::ToolResult;

// Dir puts a space into each folder name, so paths must be quoted before they join a command line,
// or one path would split into two arguments.
std::string Q(const std::string& s) { return fixtures::Quote(s); }

// These three files come from the system's colord-data package. Tests that use them ask Installed
// first and skip when one is missing.
const std::string kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const std::string kAdobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
const std::string kProPhoto = "/usr/share/color/icc/colord/ProPhotoRGB.icc";

// The process id in the name keeps test processes running at the same time out of each other's
// folders. An existing folder is accepted as it is. Each test removes its folder as its last step,
// so a test that stops at a failed ASSERT leaves its files behind for inspection.
std::string Dir(const std::string& name) {
  std::string dir = fixtures::TempTiffPath(name + " " + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Writes a three-sample image as a single strip: rows per strip equals the height, so strip 0 is
// the whole picture and `pixels` must hold w * h * 3 * bits / 8 bytes. 16-bit samples are given in
// the machine's own byte order. No profile is embedded, so a conversion has to get its source from
// --src or from the photometric tag.
void WriteImage(const std::string& path, uint32_t w, uint32_t h, uint16_t bits,
                uint16_t photometric, const std::vector<uint8_t>& pixels) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  // libtiff takes a non-const buffer even for writing, hence the cast.
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), tmsize_t(pixels.size()));
  TIFFClose(tif);
}

// An image as read back: `data` holds the decoded rows end to end without padding, `icc` the
// embedded profile's bytes, empty when the file has none.
struct Pixels {
  std::vector<uint8_t> data, icc;
};

// Reads a contiguous image back row by row, whatever strips it was written in. It returns a value,
// which ASSERT does not allow, so a failed open is recorded with EXPECT and answered with an empty
// result; a later size or pixel comparison then fails as well.
Pixels ReadImage(const std::string& path) {
  Pixels p;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (!tif) return p;
  uint32_t n = 0;
  void* icc = nullptr;
  // The profile pointer belongs to the TIFF handle and dies with TIFFClose, so the bytes are
  // copied here.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &icc) && icc) {
    p.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + n);
  }
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  const tmsize_t row = TIFFScanlineSize(tif);
  p.data.resize(size_t(row) * h);
  for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, p.data.data() + size_t(row) * y, y, 0);
  TIFFClose(tif);
  return p;
}

// True when every listed file exists. It takes pointers so that the path constants are not copied
// into the list.
bool Installed(std::initializer_list<const std::string*> paths) {
  for (const std::string* p : paths) {
    if (!fs::exists(*p)) return false;
  }
  return true;
}

// Takes over the handle: the profile is written out and closed, and the caller must not use `h`
// again. Returning the path lets a test create, save and name a profile in one expression.
std::string Saved(cmsHPROFILE h, const std::string& path) {
  cmsSaveProfileToFile(h, path.c_str());
  cmsCloseProfile(h);
  return path;
}

// Converts one sRGB image to two different destinations. Each run must report both preparations
// and embed the destination file's own bytes, and the two pixel results must differ, which they
// would not if the destination were ignored.
TEST(IccProfilesProgram, MatrixProfilesArePreparedAndTheDestinationCounts) {
  if (!Installed({&kSrgb, &kAdobe, &kProPhoto})) GTEST_SKIP() << "colord-data is not installed";
  const std::string dir = Dir("icc prepared");
  const std::string in = dir + "/in.tif";
  WriteImage(in, 16, 16, 8, PHOTOMETRIC_RGB, fixtures::PatternPixels(16, 16, 3, 8, 3));
  std::vector<std::vector<uint8_t>> results;
  for (const std::string* dst : {&kAdobe, &kProPhoto}) {
    SCOPED_TRACE(*dst);
    const std::string out = dir + "/out.tif";
    const Result r = fixtures::RunTool("icc --src " + Q(kSrgb) + " --dst " + Q(*dst) + " " + Q(in) +
                                       " " + Q(out));
    ASSERT_EQ(r.status, 0) << r.output;
    // Both prepared: they meet in XYZ, which holds the wide gamut whole; the
    // source reads the 8-bit samples as the engine indexes them.
    EXPECT_NE(
        r.output.find(kSrgb + ": matrix/TRC profile, sampled into 33-point tables with 8-bit input "
                              "curves, XYZ connection space\n"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(*dst + ": matrix/TRC profile"), std::string::npos) << r.output;
    const Pixels got = ReadImage(out);
    EXPECT_EQ(got.icc, ReadBytes(*dst));  // the original, not the prepared form
    results.push_back(got.data);
    // Removed so that the second destination's result cannot be mistaken for a leftover of the
    // first.
    fs::remove(out);
  }
  // Adobe RGB and ProPhoto RGB give different pixels: the destination is used.
  EXPECT_NE(results[0], results[1]);
  fs::remove_all(dir);
}

// A grey image, `samples` samples a pixel (the second alpha), one strip.
void WriteGrey(const std::string& path, uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
               uint16_t photometric, const std::vector<uint8_t>& pixels,
               const std::vector<uint8_t>& icc) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  // The second sample has to be declared as an extra one, or a reader could not tell what it is.
  // Unassociated means that the grey values are not multiplied by the alpha.
  if (samples == 2) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // An empty `icc` leaves the tag out altogether; the refusal of an image without an embedded
  // profile depends on that.
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), tmsize_t(pixels.size()));
  TIFFClose(tif);
}

// Little CMS is called twice: with a null buffer it only reports the size, then it fills a buffer
// of that size. Like Saved, this closes the handle it is given.
std::vector<uint8_t> SavedBytes(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

// Grey scans (8 and 16 bits, min-is-black and min-is-white, with alpha) with
// a grey profile, embedded or given, into RGB and CMYK: within a few levels
// of Little CMS's own grey transform, min-is-white the same as min-is-black
// turned round, alpha carried over.
TEST(IccProfilesProgram, GreyImagesThroughAGreyProfile) {
  const auto& p = GetProfiles();
  const std::string dir = Dir("icc grey");
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const std::vector<uint8_t> grey = SavedBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  // The curve can go now because SavedBytes has already serialised and closed the profile built
  // from it.
  cmsFreeToneCurve(gamma);
  const std::string greyPath = dir + "/grey.icc", srgb = dir + "/srgb.icc";
  WriteBytes(greyPath, grey);
  WriteBytes(srgb, SavedBytes(cmsCreate_sRGBProfile()));
  // 320 pixels are more than the 256 levels of 8 bits, so the ramp below steps by less than one
  // level (255 / 319) and reaches every 8-bit value.
  const uint32_t w = 64, h = 5;
  struct Case {
    const char* what;
    uint16_t bits, samples;
    bool given;  // --src, else embedded
    bool cmyk;
  };
  const Case cases[] = {
      {"8-bit to RGB, embedded", 8, 1, false, false},
      {"16-bit to RGB, given", 16, 1, true, false},
      {"8-bit with alpha to CMYK, given", 8, 2, true, true},
      {"16-bit with alpha to CMYK, embedded", 16, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t bytes = c.bits / 8, n = size_t(w) * h;
    // A ramp over the whole range, alpha a pattern of its own.
    std::vector<uint8_t> black(n * c.samples * bytes), white(black.size());
    const uint32_t top = c.bits == 8 ? 255 : 65535;
    for (size_t i = 0; i < n; ++i) {
      // Dividing by n - 1 makes the ramp end exactly on the top value: pixel 319 gives 319 * 255 /
      // 319 = 255. The alpha jumps about instead, at 8 bits 0, 239, 222 and so on, so an alpha
      // taken from the grey sample or from a neighbouring pixel would show.
      const uint32_t v = uint32_t(i * top / (n - 1)), a = uint32_t((i * 7919) % (top + 1));
      // The first row is the min-is-black pixel, the second its min-is-white twin: the grey is
      // turned round (0 becomes 255 at 8 bits) while the alpha stays as it is.
      const uint32_t values[2][2] = {{v, a}, {top - v, a}};
      for (int form = 0; form < 2; ++form) {
        uint8_t* px = (form ? white : black).data() + i * c.samples * bytes;
        for (int s = 0; s < c.samples; ++s) {
          if (bytes == 1) {
            px[s] = uint8_t(values[form][s]);
          } else {
            // The buffer is made of bytes, so a 16-bit sample is copied in rather than stored
            // through a cast pointer.
            const uint16_t v16 = uint16_t(values[form][s]);
            std::memcpy(px + 2 * s, &v16, 2);
          }
        }
      }
    }
    const std::string dst = c.cmyk ? p.cmykOut : srgb;
    std::vector<uint8_t> results[2];
    for (int form = 0; form < 2; ++form) {
      const std::string in = dir + "/in.tif", out = dir + "/out.tif";
      WriteGrey(in, w, h, c.samples, c.bits, form ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK,
                form ? white : black, c.given ? std::vector<uint8_t>() : grey);
      // Without --src the program has to find the grey profile embedded in the image, so both ways
      // of supplying it are exercised by the same comparison.
      const Result r = fixtures::RunTool("icc " + (c.given ? "--src " + Q(greyPath) + " " : "") +
                                         "--dst " + Q(dst) + " " + Q(in) + " " + Q(out));
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("grey profile, as the neutral axis of an RGB table"),
                std::string::npos)
          << r.output;
      results[form] = ReadImage(out).data;
      fs::remove(out);
    }
    // Both files describe the same picture, so the outputs must agree byte for byte, alpha
    // included. This also lets the comparison with Little CMS below look at the first result
    // alone.
    EXPECT_EQ(results[0], results[1]);

    // Little CMS from the grey to the destination, in the destination's depth.
    const int outColor = c.cmyk ? 4 : 3, outSpp = outColor + (c.samples - 1);
    cmsHPROFILE s = cmsOpenProfileFromMem(grey.data(), cmsUInt32Number(grey.size()));
    const std::vector<uint8_t> dstBytes = ReadBytes(dst);
    cmsHPROFILE d = cmsOpenProfileFromMem(dstBytes.data(), cmsUInt32Number(dstBytes.size()));
    // The alpha is described as an extra channel next to the one grey channel. The count is 0 or
    // 1, so the same expression serves images with and without alpha.
    const cmsUInt32Number inFormat =
        COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(c.samples - 1) | BYTES_SH(bytes);
    const cmsUInt32Number outFormat = COLORSPACE_SH(c.cmyk ? PT_CMYK : PT_RGB) |
                                      CHANNELS_SH(outColor) | EXTRA_SH(c.samples - 1) |
                                      BYTES_SH(bytes);
    // Optimisation and the pixel cache are switched off so that the reference is computed through
    // the full pipeline for each pixel. Little CMS leaves extra channels alone unless COPY_ALPHA
    // is given, and then the alpha comparison below would have nothing to compare with.
    cmsHTRANSFORM t =
        cmsCreateTransform(s, inFormat, d, outFormat, INTENT_PERCEPTUAL,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> peer(n * outSpp * bytes);
    cmsDoTransform(t, black.data(), peer.data(), cmsUInt32Number(n));
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
    // The loop below indexes both buffers by the expected sample count, so a result of another
    // depth or channel count has to stop the test here.
    ASSERT_EQ(results[0].size(), peer.size());
    int worst = 0;
    for (size_t i = 0; i < n * outSpp; ++i) {
      // 16-bit samples are put together low byte first, as they lie in memory on a little-endian
      // machine: bytes 0x34, 0x12 give 0x1234.
      const int ours = bytes == 1 ? results[0][i] : results[0][2 * i] | results[0][2 * i + 1] << 8;
      const int theirs = bytes == 1 ? peer[i] : peer[2 * i] | peer[2 * i + 1] << 8;
      // The position within the pixel tells colour from alpha. For CMYK with alpha a pixel has 5
      // samples, and index 4 is the alpha, which must match exactly rather than within a
      // tolerance.
      if (int(i % outSpp) >= outColor) {
        EXPECT_EQ(ours, theirs) << "alpha of pixel " << i / outSpp;
      } else {
        // 65535 / 255 is 257, so a 16-bit difference is brought to 8-bit levels. The division
        // truncates: a difference of 1027 counts as 3 levels and passes the limit below, 1028
        // counts as 4 and does not.
        worst = std::max(worst, std::abs(ours - theirs) / (bytes == 1 ? 1 : 257));
      }
    }
    EXPECT_LE(worst, 3) << "levels of 255";
    std::printf("%s: at most %d levels of 255 from Little CMS\n", c.what, worst);
  }

  // What does not fit is refused, naming both.
  const std::string rgbIn = dir + "/rgb.tif", greyIn = dir + "/grey.tif", out = dir + "/out.tif";
  WriteImage(rgbIn, 4, 4, 8, PHOTOMETRIC_RGB, fixtures::PatternPixels(4, 4, 3, 8, 2));
  // Written without a profile, so that the last refusal, which gives no --src, has no source at
  // all.
  WriteGrey(greyIn, 4, 4, 1, 8, PHOTOMETRIC_MINISBLACK, fixtures::PatternPixels(4, 4, 1, 8, 2), {});
  struct Refusal {
    std::string args, says;
  };
  const Refusal refusals[] = {
      {"--src " + Q(greyPath) + " --dst " + Q(srgb) + " " + Q(rgbIn), "is a grey"},
      {"--src " + Q(srgb) + " --dst " + Q(srgb) + " " + Q(greyIn), "is grey"},
      {"--dst " + Q(srgb) + " " + Q(greyIn), "has no embedded ICC profile"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    const Result got = fixtures::RunTool("icc " + r.args + " " + Q(out));
    EXPECT_EQ(got.status, 1) << got.output;
    EXPECT_NE(got.output.find(r.says), std::string::npos) << got.output;
    // This path is the one the conversions above wrote to. They removed their results, so a file
    // found here would come from the refused run.
    EXPECT_FALSE(fs::exists(out));
  }
  fs::remove_all(dir);
}

// RGB and grey images into a grey destination: one grey sample out (alpha
// carried over), the destination embedded, within a few levels of Little
// CMS's own transform into the grey.
TEST(IccProfilesProgram, GreyResultsThroughAGreyDestination) {
  const std::string dir = Dir("icc grey out");
  cmsToneCurve* g22 = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* g18 = cmsBuildGamma(nullptr, 1.8);
  const std::vector<uint8_t> greySrc = SavedBytes(cmsCreateGrayProfile(cmsD50_xyY(), g22));
  // The destination's gamma differs from the grey source's on purpose. A mid grey of 128 at gamma
  // 2.2 becomes about 110 at 1.8, far outside the tolerance of 3 levels, so simply passing the
  // samples through would fail.
  const std::vector<uint8_t> greyDst = SavedBytes(cmsCreateGrayProfile(cmsD50_xyY(), g18));
  cmsFreeToneCurve(g22);
  cmsFreeToneCurve(g18);
  const std::vector<uint8_t> srgb = SavedBytes(cmsCreate_sRGBProfile());
  const std::string dstPath = dir + "/grey18.icc", srcPath = dir + "/grey22.icc",
                    srgbPath = dir + "/srgb.icc";
  WriteBytes(dstPath, greyDst);
  WriteBytes(srcPath, greySrc);
  WriteBytes(srgbPath, srgb);
  const uint32_t w = 40, h = 6;
  const size_t n = size_t(w) * h;
  struct Case {
    const char* what;
    uint16_t bits, samples;  // samples: 3 RGB, 1 or 2 grey (2: alpha)
  };
  const Case cases[] = {
      {"8-bit RGB", 8, 3},
      {"16-bit RGB", 16, 3},
      {"8-bit grey with alpha", 8, 2},
      {"16-bit grey", 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool rgb = c.samples == 3;
    const size_t bytes = c.bits / 8;
    const std::vector<uint8_t> pixels = fixtures::PatternPixels(w, h, c.samples, c.bits, 9);
    const std::string in = dir + "/in.tif", out = dir + "/out.tif";
    if (rgb) {
      WriteImage(in, w, h, c.bits, PHOTOMETRIC_RGB, pixels);
    } else {
      WriteGrey(in, w, h, c.samples, c.bits, PHOTOMETRIC_MINISBLACK, pixels, {});
    }
    const Result r = fixtures::RunTool("icc --src " + Q(rgb ? srgbPath : srcPath) + " --dst " +
                                       Q(dstPath) + " " + Q(in) + " " + Q(out));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("grey profile, as an RGB table whose three results are the grey"),
              std::string::npos)
        << r.output;
    // The layout tags are read directly, since ReadImage hands back only the rows and the profile.
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t spp = 0, photometric = 0, bits = 0;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    // An RGB image's three samples are all colour, so it has no extras; for grey, whatever follows
    // the first sample is alpha.
    const uint16_t extras = rgb ? 0 : uint16_t(c.samples - 1);
    EXPECT_EQ(spp, 1 + extras);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(bits, c.bits);
    const Pixels got = ReadImage(out);
    // The embedded profile must be the grey file itself, not the RGB table that the program built
    // from it.
    EXPECT_EQ(got.icc, greyDst);

    // The reference must start from the same profile that --src named for this case.
    const std::vector<uint8_t>& srcBytes = rgb ? srgb : greySrc;
    cmsHPROFILE hs = cmsOpenProfileFromMem(srcBytes.data(), cmsUInt32Number(srcBytes.size()));
    cmsHPROFILE hd = cmsOpenProfileFromMem(greyDst.data(), cmsUInt32Number(greyDst.size()));
    const cmsUInt32Number inFormat = COLORSPACE_SH(rgb ? PT_RGB : PT_GRAY) |
                                     CHANNELS_SH(rgb ? 3 : 1) | EXTRA_SH(extras) | BYTES_SH(bytes);
    const cmsUInt32Number outFormat =
        COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(extras) | BYTES_SH(bytes);
    cmsHTRANSFORM t =
        cmsCreateTransform(hs, inFormat, hd, outFormat, INTENT_PERCEPTUAL,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> peer(n * (1 + extras) * bytes);
    cmsDoTransform(t, pixels.data(), peer.data(), cmsUInt32Number(n));
    cmsDeleteTransform(t);
    cmsCloseProfile(hs);
    cmsCloseProfile(hd);
    ASSERT_EQ(got.data.size(), peer.size());
    int worst = 0;
    for (size_t i = 0; i < n * (1 + extras); ++i) {
      const int ours = bytes == 1 ? got.data[i] : got.data[2 * i] | got.data[2 * i + 1] << 8;
      const int theirs = bytes == 1 ? peer[i] : peer[2 * i] | peer[2 * i + 1] << 8;
      // Without alpha the divisor is 1, the remainder is 0 and each sample is compared as grey.
      // With alpha, the odd samples are the alpha and must be unchanged.
      if (i % (1 + extras) != 0) {
        EXPECT_EQ(ours, theirs) << "alpha of pixel " << i / (1 + extras);
      } else {
        worst = std::max(worst, std::abs(ours - theirs) / (bytes == 1 ? 1 : 257));
      }
    }
    EXPECT_LE(worst, 3) << "levels of 255";
    std::printf("%s: at most %d levels of 255 from Little CMS\n", c.what, worst);
    fs::remove(out);
  }
  fs::remove_all(dir);
}

// Relative colorimetric would use 'B2A1', which this destination lacks. The program must fall back
// on the destination's own 'B2A0' and say so. As that is also the perceptual table, asking for
// either intent has to give identical pixels.
TEST(IccProfilesProgram, MissingIntentTableIsTheDestinationsOwnB2A0) {
  const auto& p = GetProfiles();
  const std::string dir = Dir("icc own b2a0");
  const std::string in = dir + "/in.tif", rel = dir + "/relative.tif",
                    per = dir + "/perceptual.tif";
  WriteImage(in, 16, 16, 8, PHOTOMETRIC_RGB, fixtures::PatternPixels(16, 16, 3, 8, 9));
  // conv_rgb_out.icc has 'B2A0' only.
  const std::string args = "icc --src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " ";
  // The intent is given once by name and once by number, so both spellings are covered.
  const Result r1 = fixtures::RunTool(args + "--intent relative " + Q(in) + " " + Q(rel));
  const Result r2 = fixtures::RunTool(args + "--intent 0 " + Q(in) + " " + Q(per));
  ASSERT_EQ(r1.status, 0) << r1.output;
  ASSERT_EQ(r2.status, 0) << r2.output;
  EXPECT_NE(r1.output.find("its own 'B2A0'"), std::string::npos) << r1.output;
  EXPECT_EQ(r2.output, "");  // in the engine's form: nothing to say
  EXPECT_EQ(ReadImage(rel).data, ReadImage(per).data);
  fs::remove_all(dir);
}

// Each case pairs a valid image with arguments that cannot work, and checks the exit status, the
// wording and that no output file appears. Status 1 goes with profiles that do not fit or cannot
// be opened, status 2 with options that contradict each other.
TEST(IccProfilesProgram, RefusalsNameTheProfileAndWriteNothing) {
  const auto& p = GetProfiles();
  const std::string dir = Dir("icc profile refusals");
  const std::string in = dir + "/in.tif", out = dir + "/out.tif";
  WriteImage(in, 4, 4, 8, PHOTOMETRIC_RGB, fixtures::PatternPixels(4, 4, 3, 8, 1));
  const std::string lab = Saved(cmsCreateLab2Profile(nullptr), dir + "/lab.icc");
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const std::string grey = Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma), dir + "/grey.icc");
  cmsFreeToneCurve(gamma);
  const std::string junk = dir + "/junk.icc";
  // 400 bytes are more than the 128 of an ICC header, so the file is refused for its content,
  // which lacks the profile signature, and not for being too short.
  WriteBytes(junk, std::vector<uint8_t>(400, 0x5A));
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"abstract Lab source", "--src " + Q(lab) + " --dst " + Q(p.rgbOut), 1,
       lab + " is a Lab abstract profile; " + in + " is RGB"},
      {"CMYK source", "--src " + Q(p.cmykOut) + " --dst " + Q(p.rgbOut), 1,
       p.cmykOut + " is a CMYK output profile; " + in + " is RGB"},
      {"grey source for an RGB image", "--src " + Q(grey) + " --dst " + Q(p.rgbOut), 1,
       grey + " is a grey display profile; " + in + " is RGB"},
      {"not a profile", "--src " + Q(p.rgbIn) + " --dst " + Q(junk), 1,
       junk + ": Little CMS cannot open it"},
      {"absolute colorimetric with black point compensation",
       "--src " + Q(p.rgbIn) + " --dst " + Q(p.rgbOut) + " --intent 3 --bpc", 2,
       "--bpc does not apply to absolute colorimetric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = fixtures::RunTool("icc " + c.args + " " + Q(in) + " " + Q(out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // All cases share one output path and none may create it, so nothing has to be removed between
    // them.
    EXPECT_FALSE(fs::exists(out));
  }
  fs::remove_all(dir);
}

// ICCLab as Little CMS's tificc writes it converts as the same colours in
// CIELab do: 8-bit a and b offset by 128, 16-bit ones as CIELab holds them.
TEST(IccProfilesProgram, IccLabImagesReadAsCieLab) {
  const auto& p = GetProfiles();
  const std::string dir = Dir("icc icclab");
  for (uint16_t bits : {8, 16}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> cielab = fixtures::PatternPixels(8, 8, 3, bits, 4), icclab = cielab;
    if (bits == 8) {
      // Flipping the top bit adds 128 modulo 256, which turns CIELab's signed bytes into offset
      // ones: -1 (0xFF) becomes 127 (0x7F), 0 becomes 128. Sample 0 of each pixel is L, which both
      // encodings hold alike, so it is skipped.
      for (size_t i = 0; i < icclab.size(); ++i) {
        if (i % 3) icclab[i] ^= 0x80;
      }
    }
    const std::string a = dir + "/cielab.tif", b = dir + "/icclab.tif";
    WriteImage(a, 8, 8, bits, PHOTOMETRIC_CIELAB, cielab);
    WriteImage(b, 8, 8, bits, PHOTOMETRIC_ICCLAB, icclab);
    // No --src is given for either file: the Lab photometric tag alone tells the program how to
    // read the samples.
    const Result ra =
        fixtures::RunTool("icc --dst " + Q(p.rgbOut) + " " + Q(a) + " " + Q(a + ".out"));
    const Result rb =
        fixtures::RunTool("icc --dst " + Q(p.rgbOut) + " " + Q(b) + " " + Q(b + ".out"));
    ASSERT_EQ(ra.status, 0) << ra.output;
    ASSERT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(ReadImage(a + ".out").data, ReadImage(b + ".out").data);
  }
  fs::remove_all(dir);
}

// Little CMS's tificc turns sRGB pixels into Lab (CIELab at 8 bits, ICCLab
// at 16); the program takes them back through a prepared sRGB profile.
TEST(IccProfilesProgram, TificcLabComesBackToItsRgb) {
  // The shell's `command -v` returns nonzero when tificc is not on the path, and the test is then
  // skipped rather than failed.
  if (!Installed({&kSrgb}) || std::system("command -v tificc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tificc (liblcms2-utils) or colord-data is not installed";
  }
  const std::string dir = Dir("tificc lab");
  const std::string rgb = dir + "/rgb.tif";
  const std::vector<uint8_t> pixels = fixtures::PatternPixels(16, 16, 3, 8, 6);
  WriteImage(rgb, 16, 16, 8, PHOTOMETRIC_RGB, pixels);
  for (const char* depth : {"-w8", "-w16"}) {
    SCOPED_TRACE(depth);
    const std::string lab = dir + "/lab.tif", back = dir + "/back.tif";
    // The single quotes stop the shell from expanding the asterisks, which belong to tificc's
    // names for its built-in profiles.
    const std::string tificc = std::string("tificc ") + depth + " -i'*sRGB' -o'*Lab' " + Q(rgb) +
                               " " + Q(lab) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(tificc.c_str()), 0);
    // The result is requested at 8 bits for both depths, so it can be compared sample by sample
    // with the original pixels even when the Lab file holds 16 bits.
    const Result r = fixtures::RunTool("icc --quiet --kind rgb8 --dst " + Q(kSrgb) + " " + Q(lab) +
                                       " " + Q(back));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> got = ReadImage(back).data;
    ASSERT_EQ(got.size(), pixels.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(got[i] - pixels[i]);
      worst = std::max(worst, d);
      sum += d;
    }
    // 8-bit Lab holds a and b in whole units: saturated colours come back
    // several levels off (through Little CMS too); misread signs or scales
    // would be off by tens on average.
    EXPECT_LE(sum / double(got.size()), 1.5);
    // 16-bit Lab has far finer steps, so its worst sample is held to 5 levels, while rounding a
    // and b to whole units may cost a saturated colour up to 30.
    EXPECT_LE(worst, std::string(depth) == "-w16" ? 5 : 30);
  }
  fs::remove_all(dir);
}

// Follows one profile through the command: prepared once, compared with what the library itself
// produces, described by `info`, then passed through again. Grey and refused profiles come after
// that, and at the end the first output must still be intact.
TEST(IccProfilesProgram, ProfileCommandWritesThePreparationOrNothing) {
  if (!Installed({&kSrgb})) GTEST_SKIP() << "colord-data is not installed";
  const std::string dir = Dir("profile command");
  const std::string out = dir + "/sRGB-engine.icc";
  const Result r = fixtures::RunTool("profile --grid 17 " + Q(kSrgb) + " " + Q(out));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, kSrgb + ": matrix/TRC profile, sampled into 17-point tables\n");
  const std::vector<uint8_t> original = ReadBytes(kSrgb);
  scancolor::PrepareOptions o;
  // The options otherwise keep their defaults, so the comparison also pins the command to those
  // defaults. It needs the preparation to be repeatable: two separate runs must give the same
  // bytes.
  o.grid = 17;
  scancolor::PreparedProfile expected;
  std::string reason;
  ASSERT_TRUE(scancolor::PrepareProfile(original.data(), original.size(), o, expected, reason));
  EXPECT_EQ(ReadBytes(out), expected.bytes);

  // The prepared profile is in the engine's form: info says so, and it
  // passes a second time unchanged.
  const Result info = fixtures::RunTool("info " + Q(out));
  EXPECT_NE(info.output.find("engine: in the engine's form, used as it is"), std::string::npos)
      << info.output;
  // No --grid is given this time, and the 17-point tables still have to come through untouched.
  const Result again = fixtures::RunTool("profile " + Q(out) + " " + Q(out + "2"));
  EXPECT_EQ(again.output, out + ": in the engine's form, used as it is\n");
  EXPECT_EQ(ReadBytes(out + "2"), ReadBytes(out));
  const Result infoOriginal = fixtures::RunTool("info " + Q(kSrgb));
  EXPECT_NE(infoOriginal.output.find("engine: preparation for the engine: matrix/TRC profile"),
            std::string::npos)
      << infoOriginal.output;

  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const std::string grey = Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma), dir + "/grey.icc");
  cmsFreeToneCurve(gamma);
  // A grey profile is written as the RGB one the engine takes it as.
  const Result g = fixtures::RunTool("profile " + Q(grey) + " " + Q(dir + "/grey-engine.icc"));
  EXPECT_EQ(g.status, 0) << g.output;
  EXPECT_NE(g.output.find(grey + ": grey profile, as an RGB one"), std::string::npos) << g.output;
  const std::vector<uint8_t> greyCopy = ReadBytes(dir + "/grey-engine.icc");
  // Guards the iterators below. Bytes 16 to 19 of an ICC header hold the colour space as a
  // four-character signature, which is why "RGB " ends in a space.
  ASSERT_GE(greyCopy.size(), 24u);
  EXPECT_EQ(std::string(greyCopy.begin() + 16, greyCopy.begin() + 20), "RGB ");
  const std::string lab = Saved(cmsCreateLab2Profile(nullptr), dir + "/lab.icc");
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"abstract", Q(lab) + " " + Q(dir + "/x.icc"), 1, lab + ": a Lab abstract profile"},
      {"over its input", Q(out) + " " + Q(out), 2, "is the input"},
      {"other grid", "--grid 20 " + Q(kSrgb) + " " + Q(dir + "/x.icc"), 2, "17 or 33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result f = fixtures::RunTool("profile " + c.args);
    EXPECT_EQ(f.status, c.status);
    EXPECT_NE(f.output.find(c.says), std::string::npos) << f.output;
  }
  // Checked once after the loop, as the two cases that name this file must both leave it
  // unwritten.
  EXPECT_FALSE(fs::exists(dir + "/x.icc"));
  // One case asked the command to write over its own input; the file must still hold the bytes
  // from the first run.
  EXPECT_EQ(ReadBytes(out), expected.bytes);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A profile converted to itself keeps the pixels where Little CMS's result
// is the identity (a matrix/TRC profile): 8 and 16 bits, the default kind
// and the RGB kinds at the input's depth; a result of another depth goes
// through the engine, whose tables move some samples by a level.
TEST(IccProfilesProgram, AProfileToItselfKeepsThePixels) {
  if (!Installed({&kProPhoto})) GTEST_SKIP() << "colord-data is not installed";
  const std::string dir = Dir("icc itself");
  const uint32_t w = 128, h = 3;
  // `kept` states whether the output must equal the input at the result's depth. It is compared as
  // a value, so a false entry demands that at least one sample differs.
  struct Case {
    const char* what;
    uint16_t bits;
    std::string options;
    bool kept;
  };
  const Case cases[] = {
      {"8 bits", 8, "", true},
      {"16 bits, rgb16", 16, "--kind rgb16 ", true},
      {"8 bits to 16", 8, "--kind rgb16 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t bytes = c.bits / 8, n = size_t(w) * h * 3;
    std::vector<uint8_t> pixels(n * bytes);
    // Every level of each channel at 8 bits; the darks densely at 16.
    for (size_t i = 0; i < n; ++i) {
      // At 8 bits each channel moves by 21 from one pixel to the next. 21 is odd, so 256 pixels
      // visit all 256 levels, and the image has 384. At 16 bits the 1152 samples are all different
      // and stay below 4096, the darkest sixteenth of the range.
      const uint32_t v = bytes == 1 ? uint32_t((i * 7) % 256) : uint32_t((i * 37) % 4096);
      if (bytes == 1) {
        pixels[i] = uint8_t(v);
      } else {
        const uint16_t v16 = uint16_t(v);
        std::memcpy(&pixels[2 * i], &v16, 2);
      }
    }
    const std::string in = dir + "/in.tif", out = dir + "/out.tif";
    WriteImage(in, w, h, c.bits, PHOTOMETRIC_RGB, pixels);
    const Result r = fixtures::RunTool("icc --quiet --src " + Q(kProPhoto) + " --dst " +
                                       Q(kProPhoto) + " " + c.options + Q(in) + " " + Q(out));
    ASSERT_EQ(r.status, 0) << r.output;
    // The input at the result's depth.
    std::vector<uint8_t> same = pixels;
    // Only the case that widens 8 bits to 16 needs a converted reference.
    if (c.options.find("rgb16") != std::string::npos && bytes == 1) {
      same.clear();
      // Writing each byte twice multiplies it by 257, the exact scaling from 255 to 65535: 128
      // becomes 0x8080, or 32896. With both halves equal, the byte order does not matter.
      for (uint8_t v : pixels) same.insert(same.end(), {v, v});
    }
    EXPECT_EQ(ReadImage(out).data == same, c.kept);
  }
  fs::remove_all(dir);
}

}  // namespace
