// KS_Icc_ConvertFile: every pixel format file to file, the result's pixels
// against KS_Icc_Convert of the same rows, the result's directory, and every
// source and destination the conversion refuses, with the destination left
// as it was and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/globals.h"
#include "conversion_fixtures.h"
#include "fixtures/failure_print.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineBase.h"

using Code = scancolor::FailureCode;

namespace {

using conversion_test::Build;
using conversion_test::FolderNames;
using conversion_test::GetProfiles;
using conversion_test::ReadBytes;
using KS_Tiff::CTiff;
using KS_Tiff::TiffEntry;
namespace fs = std::filesystem;

// Runs whole files through the global engine and checks the result's directory and pixels, the
// return values and failure codes, and what is left in the folder. The set-up lives in
// g_IccEngine, so a test first builds a transform, then converts, and takes its reference rows
// from KS_Icc_Convert while that same transform is still live. Small builders produce sources that
// are valid, altered in one entry or malformed, and hand them over as bytes. Each test works in
// its own emptied folder, which lets a plain listing of names reveal stray files.
uint32_t TagValue(const CTiff& t, uint32_t tag) {
  TiffEntry e;
  t.GetTag(tag, e);
  return e.value;
}

// A fresh, empty folder for one test.
std::string Folder(const std::string& name) {
  std::string dir = fixtures::TempTiffPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Tone curves that move every level, for the caller-curve kinds.
struct Curves {
  std::vector<uint8_t> c0, c1, c2;
  Curves() : c0(256), c1(256), c2(256) {
    for (int k = 0; k < 256; ++k) {
      // Three different shapes, so curves applied to the wrong channel show up: level 128 becomes
      // 127 in c0, 64 in c1 (16384 / 255, truncated) and 181 in c2.
      c0[k] = uint8_t(255 - k);
      c1[k] = uint8_t(k * k / 255);
      c2[k] = uint8_t(std::lround(std::sqrt(k / 255.0) * 255));
    }
  }
};

// The result rows as KS_Icc_Convert gives them, each row converted alone
// with the buffer roles of its pixel format: 8-bit sources in the 8-bit
// buffer, 16-bit sources in the 16-bit one; 8-bit results come back in the
// 8-bit buffer, 16-bit results in the 16-bit one.
std::vector<uint8_t> ReferenceRows(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                                   int srcBits, int outSamples, int outBits) {
  std::vector<uint8_t> out;
  // Row lengths in bytes, from three source samples per pixel and outSamples result samples. At
  // width 37 an 8-bit RGB source row takes 111 bytes and a 16-bit CMYK result row 296.
  const size_t srcRow = size_t(w) * 3 * (srcBits / 8);
  const size_t outRow = size_t(w) * outSamples * (outBits / 8);
  for (uint32_t y = 0; y < h; ++y) {
    // Sized for four samples per pixel, the widest result, plus 8 spare elements. Both buffers are
    // new and zeroed for each row, so nothing from the previous row can reach this one.
    std::vector<uint8_t> b8(4 * size_t(w) + 8, 0);
    std::vector<uint16_t> b16(4 * size_t(w) + 8, 0);
    if (srcBits == 8) {
      std::memcpy(b8.data(), src.data() + y * srcRow, srcRow);
    } else {
      std::memcpy(b16.data(), src.data() + y * srcRow, srcRow);
    }
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(KS_Icc_Convert(b8.data(), b16.data(), int(w)), 1);
    const uint8_t* from = outBits == 8 ? b8.data() : reinterpret_cast<const uint8_t*>(b16.data());
    out.insert(out.end(), from, from + outRow);
  }
  return out;
}

// One set-up and what it must produce. The status equals the kind except in the rows with curves,
// where the adjustment raises it: kind 10 ends as 12 and kind 11 as 13.
struct FormatCase {
  const char* what;
  const char* src;  // "in" for the input profile, or "Lab"
  const char* dst;  // "rgb", "cmyk" or "NULL"
  int mode;
  int kind;
  bool curves;  // KS_Icc_Adjust after the set-up
  int status;
  int format;
  int samples, bits, photometric;
};

// In these rows formats 1 to 4 belong to 8-bit sources and 5 to 8 to 16-bit ones; within each four
// the order is 3 samples at 8 bits, 3 at 16, 4 at 8, 4 at 16. Lab results share the formats of RGB
// and differ in photometric, which is 2 for RGB, 5 for separated and 8 for CIELab.
const FormatCase kFormats[] = {
    {"rgb 8 to 8", "in", "rgb", 0, 0, false, 0, 1, 3, 8, 2},
    {"rgb 8 to 16", "in", "rgb", 0, 1, false, 1, 2, 3, 16, 2},
    {"rgb 8 to cmyk 8", "in", "cmyk", 0, 4, false, 4, 3, 4, 8, 5},
    {"rgb 8 to cmyk 16", "in", "cmyk", 0, 5, false, 5, 4, 4, 16, 5},
    {"rgb 16 to 8", "in", "rgb", 1, 0, false, 0, 5, 3, 8, 2},
    {"rgb 16 to 16", "in", "rgb", 1, 1, false, 1, 6, 3, 16, 2},
    {"rgb 16 to cmyk 8", "in", "cmyk", 1, 4, false, 4, 7, 4, 8, 5},
    {"rgb 16 to cmyk 16", "in", "cmyk", 1, 5, false, 5, 8, 4, 16, 5},
    {"Lab 8 result from 8", "in", "NULL", 0, 2, false, 2, 1, 3, 8, 8},
    {"Lab 16 result from 8", "in", "NULL", 0, 3, false, 3, 2, 3, 16, 8},
    {"Lab 8 result from 16", "in", "NULL", 1, 2, false, 2, 5, 3, 8, 8},
    {"Lab 16 result from 16", "in", "NULL", 1, 3, false, 3, 6, 3, 16, 8},
    {"Lab source to rgb 8", "Lab", "rgb", 2, 0, false, 0, 1, 3, 8, 2},
    {"Lab source to cmyk 16", "Lab", "cmyk", 2, 5, false, 5, 4, 4, 16, 5},
    {"matrix rgb 8 with gamma", "in", "NULL", 0, 8, false, 8, 1, 3, 8, 2},
    {"matrix rgb 16 with gamma from 16", "in", "NULL", 1, 9, false, 9, 6, 3, 16, 2},
    {"matrix rgb 8 linear from 16", "in", "NULL", 1, 10, false, 10, 5, 3, 8, 2},
    {"matrix rgb 16 linear from 8", "in", "NULL", 0, 11, false, 11, 2, 3, 16, 2},
    {"caller curves 8-bit (status 12)", "in", "NULL", 0, 10, true, 12, 1, 3, 8, 2},
    {"caller curves 16-bit (status 13)", "in", "NULL", 1, 11, true, 13, 6, 3, 16, 2},
};

// Makes the case's transform the live one in the global engine and returns the final status. Only
// "in", "rgb" and "cmyk" are swapped for profile paths; "Lab" and "NULL" pass through as literal
// words.
int SetUpCase(const FormatCase& c) {
  const auto& p = GetProfiles();
  const char* src = std::strcmp(c.src, "in") == 0 ? p.rgbIn.c_str() : c.src;
  const char* dst = std::strcmp(c.dst, "rgb") == 0    ? p.rgbOut.c_str()
                    : std::strcmp(c.dst, "cmyk") == 0 ? p.cmykOut.c_str()
                                                      : c.dst;
  int status = Build(src, dst, c.mode, c.kind);
  if (c.curves) {
    // Static, so the tables handed over by pointer stay valid after this function returns.
    static const Curves curves;
    // Must follow Build, since it adjusts the transform just set up; its return value replaces the
    // status from Build.
    status =
        KS_Icc_Adjust(0.0, 0.0, 0.0, curves.c0.data(), curves.c1.data(), curves.c2.data(), 256);
  }
  return status;
}

TEST(IccConvertFile, EveryPixelFormatEqualsTheRowConversion) {
  const std::string dir = Folder("formats");
  // 8200 pixels wide: rows longer than the stages' passes.
  const uint32_t sizes[][2] = {{37, 5}, {8200, 2}};
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetUpCase(c), c.status);
    ASSERT_EQ(g_IccEngine.pixelFormat, c.format);
    // The source depth follows from the pixel format, so mode 2 needs no case of its own: the Lab
    // source rows have formats 1 and 4 and therefore get 8-bit files.
    const int srcBits = c.format >= ICC_PIX_16_TO_8_3 ? 16 : 8;
    for (const auto& size : sizes) {
      const uint32_t w = size[0], h = size[1];
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      const std::vector<uint8_t> pixels = fixtures::PatternPixels(w, h, 3, srcBits, w + c.kind);
      const std::string in = dir + "/in.tif", out = dir + "/out.tif";
      ASSERT_TRUE(fixtures::WriteCTiff(in, w, h, 3, srcBits, pixels, 72));
      // Without this, a conversion that wrote nothing could pass on the file from the previous
      // size or format.
      fs::remove(out);

      ASSERT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), c.status);
      EXPECT_EQ(g_IccEngine.status, c.status);

      CTiff result;
      ASSERT_EQ(result.Read(out.c_str()), 1);
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagImageWidth), w);
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagImageLength), h);
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagSamplesPerPixel), uint32_t(c.samples));
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagBitsPerSample), uint32_t(c.bits));
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagPhotometric), uint32_t(c.photometric));
      // The source was written with 72 as its last argument, so a 300 here cannot have been
      // carried over from it.
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagXResolution), 300u);
      EXPECT_EQ(TagValue(result, KS_Tiff::kTagYResolution), 300u);

      // Relies on the transform from SetUpCase still being live after the file conversion; another
      // Build in between would change the reference.
      const std::vector<uint8_t> expected = ReferenceRows(pixels, w, h, srcBits, c.samples, c.bits);
      // The sizes have to agree before std::equal, which reads expected.size() bytes from the
      // result without knowing where its pixels end.
      ASSERT_EQ(result.PixelBytes(), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), result.Pixels()));
      // The conversion did convert: the result is not the source again.
      if (expected.size() == pixels.size()) {
        // Only informative for equal sizes. An 8-bit to 16-bit result at 37 x 5 has 1110 bytes
        // against 555 and would differ whatever it held.
        EXPECT_NE(expected, pixels);
      }
    }
  }
}

TEST(IccConvertFile, ImagesWithoutPixelsAreWritten) {
  const std::string dir = Folder("height0");
  ASSERT_EQ(Build(GetProfiles().rgbIn.c_str(), GetProfiles().cmykOut.c_str(), 0, 4), 4);
  const std::string in = dir + "/in.tif", out = dir + "/out.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 40, 0, 3, 8, {}));
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), 4);
  CTiff result;
  ASSERT_EQ(result.Read(out.c_str()), 1);
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagImageWidth), 40u);
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagImageLength), 0u);
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagStripByteCounts), 0u);
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagPhotometric), 5u);
  // Header, 14 entries, 4-sample bits array and two rationals: 206 bytes.
  EXPECT_EQ(fs::file_size(out), 206u);

  // No columns and 2^31 - 1 rows: nothing to convert, so no row is visited.
  fixtures::RawTiff empty;
  empty.width = 0;
  empty.height = 0x7FFFFFFF;
  ASSERT_TRUE(fixtures::WriteTiffBytes(in, empty.Bytes()));
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), 4);
  ASSERT_EQ(result.Read(out.c_str()), 1);
  // The height is kept as declared, up to the largest signed 32-bit value, although the strip
  // holds 0 bytes.
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagImageLength), 0x7FFFFFFFu);
  EXPECT_EQ(TagValue(result, KS_Tiff::kTagStripByteCounts), 0u);
}

TEST(IccConvertFile, NoTransformWritesNothing) {
  const std::string dir = Folder("none");
  KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0);
  ASSERT_EQ(g_IccEngine.status, ICC_NONE);
  const std::string in = dir + "/in.tif", out = dir + "/out.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 4, 4, 3, 8, fixtures::PatternPixels(4, 4, 3, 8)));
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), ICC_NONE);
  // The same refusal seen one level down: the engine's method returns -1 and records the reason,
  // where the exported function returns ICC_NONE.
  EXPECT_EQ(g_IccEngine.ConvertFile(in.c_str(), out.c_str()), -1);
  EXPECT_EQ(g_IccEngine.LastFailure().code, Code::kConvertNotSetUp);
  // Only the source is listed, so neither a destination nor a temporary file was created.
  EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"in.tif"});
}

// A source written through CTiff with one entry changed afterwards.
std::vector<uint8_t> CTiffWithEntry(uint32_t w, uint32_t h, int bits, TiffEntry entry) {
  const std::string path = fixtures::TempTiffPath("entry.tif");
  CTiff t;
  EXPECT_EQ(t.SetFormat(int32_t(w), int32_t(h), 300, 3, bits), 1);
  // Follows SetFormat, which lays down the regular directory; this call then changes one entry of
  // it. The callers give tag, type, count and value, so {259, 3, 1, 5} is a SHORT Compression of
  // 5, LZW.
  EXPECT_EQ(t.SetTag(entry), 1);
  EXPECT_EQ(t.Write(path.c_str()), 1);
  return ReadBytes(path);
}

// Builds a source without CTiff, for depths and strip lengths the tests need to be irregular. A
// caller passes stripByteCount to declare a length other than the real one, such as 53 for the 54
// bytes of a 6 x 3 RGB image.
std::vector<uint8_t> RawSource(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
                               int64_t stripByteCount = -1) {
  fixtures::RawTiff t;
  t.width = w;
  t.height = h;
  t.samples = samples;
  t.bits = bits;
  t.pixels = fixtures::PatternPixels(w, h, samples, 8, 3);
  // The pattern is made at 8 bits and then cut or zero-filled to the real depth: 8 x 2 x 3 at 1
  // bit shrinks from 48 bytes to 6, while 4 x 2 x 3 at 32 bits grows from 24 to 96.
  t.pixels.resize(size_t(uint64_t(w) * h * samples * bits / 8));
  t.stripByteCount = stripByteCount;
  return t.Bytes();
}

// Returns the bytes of a regular file written by CTiff. The path is reused by every call, so the
// content is read back before the next call overwrites it.
std::vector<uint8_t> CTiffSource(uint32_t w, uint32_t h, uint32_t samples, uint32_t bits) {
  const std::string path = fixtures::TempTiffPath("samples.tif");
  EXPECT_TRUE(fixtures::WriteCTiff(path, w, h, samples, bits,
                                   fixtures::PatternPixels(w, h, samples, bits)));
  return ReadBytes(path);
}

TEST(IccConvertFile, RefusedSourcesLeaveTheDestinationAndTheEngineAsTheyWere) {
  struct Case {
    const char* what;
    Code code;  // the check that must refuse it
    int mode;   // source mode of the set-up
    std::vector<uint8_t> file;
  };
  // Each case is meant to trip a single check. The four 16-bit samples, for example, run in mode
  // 1, so that the depth suits the set-up and only the sample count is left to refuse.
  const Case cases[] = {
      {"one sample per pixel", Code::kConvertSourceLayout, 0, CTiffSource(6, 3, 1, 8)},
      // The reader takes a count-2 BitsPerSample inline, so the offset that
      // the writer stores for two samples reads as the depth.
      {"two samples per pixel", Code::kConvertSourceRead, 0, CTiffSource(6, 3, 2, 8)},
      {"four samples per pixel", Code::kConvertSourceLayout, 0, CTiffSource(6, 3, 4, 8)},
      {"four 16-bit samples per pixel", Code::kConvertSourceLayout, 1, CTiffSource(6, 3, 4, 16)},
      {"1 bit per sample", Code::kConvertSourceLayout, 0, RawSource(8, 2, 3, 1)},
      {"4 bits per sample", Code::kConvertSourceLayout, 0, RawSource(4, 2, 3, 4)},
      {"32 bits per sample", Code::kConvertSourceLayout, 0, RawSource(4, 2, 3, 32)},
      {"32 bits per sample in 16-bit mode", Code::kConvertSourceLayout, 1, RawSource(4, 2, 3, 32)},
      {"16-bit source in 8-bit mode", Code::kConvertSourceMode, 0, CTiffSource(6, 3, 3, 16)},
      {"8-bit source in 16-bit mode", Code::kConvertSourceMode, 1, CTiffSource(6, 3, 3, 8)},
      {"LZW compressed", Code::kConvertSourceLayout, 0, CTiffWithEntry(6, 3, 8, {259, 3, 1, 5})},
      {"planar", Code::kConvertSourceLayout, 0, CTiffWithEntry(6, 3, 8, {284, 3, 1, 2})},
      {"two strip offsets", Code::kConvertSourceLayout, 0, CTiffWithEntry(6, 3, 8, {273, 4, 2, 0})},
      {"two strip byte counts", Code::kConvertSourceLayout, 0,
       CTiffWithEntry(6, 3, 8, {279, 4, 2, 54})},
      {"a strip one byte short", Code::kConvertSourceRead, 0, RawSource(6, 3, 3, 8, 53)},
      // 6 x 2^30 + 20 bytes of 16-bit row buffer; no rows, so the file is
      // small.
      {"a row buffer above 4 GiB", Code::kConvertTooLarge, 0, RawSource(1u << 30, 0, 3, 8)},
      {"not a TIFF", Code::kConvertSourceRead, 0, std::vector<uint8_t>(300, 'x')},
      {"big-endian", Code::kConvertSourceRead, 0,
       [] {
         // Only the byte-order mark changes from II to MM; the rest of the file stays
         // little-endian.
         auto b = RawSource(2, 2, 3, 8);
         b[0] = b[1] = 'M';
         return b;
       }()},
  };
  const auto& p = GetProfiles();
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Folder("refused");
    const std::string in = dir + "/in.tif", out = dir + "/out.tif";
    ASSERT_TRUE(conversion_test::WriteBytes(in, c.file));
    ASSERT_TRUE(conversion_test::WriteBytes(out, keep));
    ASSERT_EQ(Build(p.rgbIn.c_str(), p.rgbOut.c_str(), c.mode, 0), 0);
    const int format = g_IccEngine.pixelFormat;
    std::vector<const CIccEngineBase*> stages;
    // Remembers the addresses of the stages, so that a transform torn down and rebuilt with the
    // same number of stages is noticed as well.
    for (const auto& s : g_IccEngine.stages) stages.push_back(s.get());

    // The engine is called directly first, as its failure code tells which check refused the file;
    // the exported function then has to refuse it again.
    EXPECT_EQ(g_IccEngine.ConvertFile(in.c_str(), out.c_str()), -1);
    EXPECT_EQ(g_IccEngine.LastFailure().code, c.code) << g_IccEngine.LastFailure().text;
    EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), ICC_NONE);
    EXPECT_EQ(ReadBytes(out), keep);
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.tif", "out.tif"}));
    // The live status remains the kind that was built, even though the refused call itself
    // returned ICC_NONE.
    EXPECT_EQ(g_IccEngine.status, 0);
    EXPECT_EQ(g_IccEngine.pixelFormat, format);
    // Fatal on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(g_IccEngine.stages.size(), stages.size());
    for (size_t i = 0; i < stages.size(); ++i) EXPECT_EQ(g_IccEngine.stages[i].get(), stages[i]);

    // The same transform still converts a good file, over the kept one.
    const int bits = c.mode == 1 ? 16 : 8;
    ASSERT_TRUE(fixtures::WriteCTiff(in, 5, 2, 3, bits, fixtures::PatternPixels(5, 2, 3, bits)));
    EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), 0);
    // A success also clears the failure recorded by the refused calls before it.
    EXPECT_FALSE(g_IccEngine.LastFailure());
    CTiff result;
    EXPECT_EQ(result.Read(out.c_str()), 1);
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.tif", "out.tif"}));
  }
}

TEST(IccConvertFile, UnwritableDestinationsAreFailures) {
  const auto& p = GetProfiles();
  const std::string dir = Folder("unwritable");
  const std::string in = dir + "/in.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 5, 2, 3, 8, fixtures::PatternPixels(5, 2, 3, 8)));
  // A real, empty folder that one case names as its destination; it must still exist and be empty
  // afterwards.
  fs::create_directories(dir + "/folder");
  ASSERT_EQ(Build(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0), 0);
  struct Case {
    const char* what;
    std::string out;
  };
  const Case cases[] = {
      {"a folder that does not exist", dir + "/missing/out.tif"},
      {"a folder in place of the file", dir + "/folder"},
      {"an empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), c.out.c_str()), ICC_NONE);
    EXPECT_EQ(g_IccEngine.LastFailure().code, Code::kConvertDestinationWrite);
    // Also shows that no temporary file stays next to the destination when the final write or
    // replacement fails.
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"folder", "in.tif"}));
    EXPECT_TRUE(fs::is_empty(dir + "/folder"));
  }
  // A null name is reported under the same code as a missing transform, although a transform is
  // live here, and leaves that transform usable.
  EXPECT_EQ(KS_Icc_ConvertFile(nullptr, (dir + "/out.tif").c_str()), ICC_NONE);
  EXPECT_EQ(g_IccEngine.LastFailure().code, Code::kConvertNotSetUp);
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), nullptr), ICC_NONE);
  EXPECT_EQ(g_IccEngine.LastFailure().code, Code::kConvertNotSetUp);
  EXPECT_EQ(g_IccEngine.status, 0);
  // And the transform still works.
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), (dir + "/out.tif").c_str()), 0);
}

TEST(IccConvertFile, AResultReplacesAnExistingDestination) {
  const auto& p = GetProfiles();
  const std::string dir = Folder("replace");
  const std::string in = dir + "/in.tif", out = dir + "/out.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 5, 2, 3, 8, fixtures::PatternPixels(5, 2, 3, 8)));
  // Much longer than the new result of 264 bytes, so an overwrite that kept the old tail would
  // show in the file size.
  ASSERT_TRUE(conversion_test::WriteBytes(out, std::vector<uint8_t>(5000, 'o')));
  ASSERT_EQ(Build(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 1), 1);
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), out.c_str()), 1);
  // 204 is the size without pixels: 8 + 2 + 14 * 12 + 4, then 6 for three bit depths and 16 for
  // two rationals. Ten pixels of three 16-bit samples add 60.
  EXPECT_EQ(fs::file_size(out), 204u + 5 * 2 * 6);
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.tif", "out.tif"}));
  // A source converted onto itself: read whole first, then replaced.
  EXPECT_EQ(Build(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0), 0);
  // Source and destination are the same path, so the pixels must be in memory before the file is
  // replaced. The 8-bit result has 204 + 30 = 234 bytes.
  EXPECT_EQ(KS_Icc_ConvertFile(in.c_str(), in.c_str()), 0);
  EXPECT_EQ(fs::file_size(in), 204u + 5 * 2 * 3);
}

}  // namespace
