// Pixel conversion: the working buffer and the buffer roles of every pixel
// format, for Convert2 and Convert, against a pixel-by-pixel run of the
// stages.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine_profiles.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineBase.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;

// More than two passes of the engine's pass size, and not a round number.
constexpr int32_t kPixels = 2 * 65536 + 37;
// Fills the spare room after the pixels and the buffers a call must leave alone, so that a stray
// write shows up as a changed value.
constexpr uint8_t kSentinel8 = 0xA5;
constexpr uint16_t kSentinel16 = 0xA5A5;

// One chain with the buffer roles expected of it. src16 and out16 say which side holds the source
// and the result; outSamples is the result's samples per pixel, while sources have three
// throughout.
struct Format {
  int32_t pixelFormat;
  std::string src, dst;
  // Passed to SetProfile, and to be kept in step with the flags: in the table below mode 1 goes
  // with src16, and odd kinds go with out16.
  int32_t mode, kind;
  bool src16, out16;
  int32_t outSamples;
};

std::vector<Format> Formats() {
  const auto& p = GetProfiles();
  return {
      {ICC_PIX_8_TO_8_3, p.rgbIn9, p.rgbOut, 0, 0, false, false, 3},
      {ICC_PIX_8_TO_16_3, p.rgbIn9, p.rgbOut, 0, 1, false, true, 3},
      {ICC_PIX_8_TO_8_4, p.rgbIn9, p.cmykOut, 0, 4, false, false, 4},
      {ICC_PIX_8_TO_16_4, p.rgbIn9, p.cmykOut, 0, 5, false, true, 4},
      {ICC_PIX_16_TO_8_3, p.rgbIn9, p.rgbOut, 1, 0, true, false, 3},
      {ICC_PIX_16_TO_16_3, p.rgbIn9, p.rgbOut, 1, 1, true, true, 3},
      {ICC_PIX_16_TO_8_4, p.rgbIn9, p.cmykOut, 1, 4, true, false, 4},
      {ICC_PIX_16_TO_16_4, p.rgbIn9, p.cmykOut, 1, 5, true, true, 4},
      // Other chains of the same formats.
      {ICC_PIX_8_TO_8_3, "Lab", p.rgbOut, 2, 0, false, false, 3},
      {ICC_PIX_8_TO_8_4, "Lab", p.cmykOut, 2, 4, false, false, 4},
      {ICC_PIX_8_TO_8_3, p.rgbIn9, "NULL", 0, 8, false, false, 3},
      {ICC_PIX_8_TO_8_3, p.rgbIn9, "NULL", 0, 2, false, false, 3},
      {ICC_PIX_16_TO_16_3, p.rgbIn9, "NULL", 1, 9, true, true, 3},
      {ICC_PIX_16_TO_16_3, p.rgbIn9, "NULL", 1, 3, true, true, 3},
  };
}

std::string Name(const Format& f) {
  return "format " + std::to_string(f.pixelFormat) + " kind " + std::to_string(f.kind) + " from " +
         f.src;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same pixels on any
// platform. From two pixels up, the first is all 0 and the second all 255.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  // The ends of the axis are where lookups reach for a neighbour.
  if (n >= 6) std::memset(v.data(), 0, 3), std::memset(v.data() + 3, 255, 3);
  return v;
}

std::vector<uint16_t> Samples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(n);
  for (auto& s : v) s = uint16_t(rng());
  // As in Bytes, the first two pixels take the ends of the range.
  if (n >= 6) v[0] = v[1] = v[2] = 0, v[3] = v[4] = v[5] = 65535;
  return v;
}

// Runs pixel i alone through the stages, in buffers of its own.
void ReferencePixel(CIccEngine& e, const Format& f, const uint8_t* src8, const uint16_t* src16,
                    int32_t i, std::vector<int>& out) {
  // Four samples on each side, because a CMYK result needs one more than the source brings.
  uint8_t b8[4] = {};
  uint16_t b16[4] = {};
  if (f.src16)
    std::memcpy(b16, src16 + 3 * i, 6);
  else
    std::memcpy(b8, src8 + 3 * i, 3);
  // These are the engine's own stages, so the comparison checks how Convert and Convert2 split
  // passes and place buffers, not whether the colours are right. With a count of 1, neither passes
  // nor strides can matter.
  for (auto& stage : e.stages) stage->Convert(b8, b16, 1);
  out.resize(f.outSamples);
  for (int c = 0; c < f.outSamples; ++c) out[c] = f.out16 ? b16[c] : b8[c];
}

// Compares n pixels of a result with the reference; the first mismatch is
// reported.
template <typename T>
void ExpectReference(CIccEngine& e, const Format& f, const uint8_t* src8, const uint16_t* src16,
                     const T* result) {
  // The source pointer must be to an unconverted copy, since conversion may overwrite the buffer
  // it was given; the side the format does not read may be null.
  std::vector<int> ref;
  for (int32_t i = 0; i < kPixels; ++i) {
    ReferencePixel(e, f, src8, src16, i, ref);
    for (int c = 0; c < f.outSamples; ++c) {
      if (int(result[i * f.outSamples + c]) != ref[c]) {
        ADD_FAILURE() << "pixel " << i << " sample " << c << ": "
                      << int(result[i * f.outSamples + c]) << " against " << ref[c];
        // Stops at the first mismatch, as a wrong stride would otherwise report most of the 131109
        // pixels.
        return;
      }
    }
  }
}

TEST(IccEngineConvert, Convert2BufferRolesOfEveryFormat) {
  for (const Format& f : Formats()) {
    SCOPED_TRACE(Name(f));
    CIccEngine e;
    // On success SetProfile returns the kind of the chain it built.
    ASSERT_EQ(e.SetProfile(f.src.c_str(), f.dst.c_str(), 0, f.mode, f.kind, 0, 0, 0),
              f.kind == 12 ? 10 : f.kind);
    ASSERT_EQ(e.pixelFormat, f.pixelFormat);
    ASSERT_EQ(e.Initial(kPixels), 1);
    const size_t room = size_t(kPixels) * f.outSamples;  // the source must have room for results
    std::vector<uint8_t> dst8(room + 16, kSentinel8);
    if (!f.src16) {
      const std::vector<uint8_t> src = Bytes(size_t(kPixels) * 3, 7);
      // Sized for the larger of source and result: 393327 bytes come in, but a CMYK result needs
      // 524436. The 16 bytes after that are the guard.
      std::vector<uint8_t> buf(std::max(room, src.size()) + 16, kSentinel8);
      std::memcpy(buf.data(), src.data(), src.size());
      ASSERT_EQ(e.Convert2(buf.data(), dst8.data(), kPixels), 1);
      if (!f.out16) {
        // In place, 3 or 4 bytes per pixel.
        ExpectReference(e, f, src.data(), nullptr, buf.data());
      } else {
        // The result stays in the working buffer; the source is only read.
        EXPECT_EQ(std::memcmp(buf.data(), src.data(), src.size()), 0);
        // The whole image is compared, so the results of the earlier passes must still be in the
        // working buffer after the last one.
        ExpectReference(e, f, src.data(), nullptr, e.workBuf.get());
      }
      // Starts after the larger of the two sizes, since a four-sample result rightly overwrites
      // the room behind the source.
      for (size_t k = std::max(room, src.size()); k < buf.size(); ++k)
        ASSERT_EQ(buf[k], kSentinel8) << "past the pixels";
      // The destination argument is never touched for 8-bit sources.
      for (uint8_t b : dst8) ASSERT_EQ(b, kSentinel8);
    } else {
      const std::vector<uint16_t> src = Samples(size_t(kPixels) * 3, 9);
      std::vector<uint16_t> buf(std::max(room, src.size()) + 16, kSentinel16);
      std::memcpy(buf.data(), src.data(), src.size() * 2);
      ASSERT_EQ(e.Convert2(buf.data(), dst8.data(), kPixels), 1);
      if (f.out16) {
        ExpectReference(e, f, nullptr, src.data(), buf.data());
        for (uint8_t b : dst8) ASSERT_EQ(b, kSentinel8);
      } else {
        // Here the result goes to the destination. What is left in the source's pixels is not
        // checked, only the guard behind them.
        ExpectReference(e, f, nullptr, src.data(), dst8.data());
        for (size_t k = room; k < dst8.size(); ++k) ASSERT_EQ(dst8[k], kSentinel8);
      }
      for (size_t k = std::max(room, src.size()); k < buf.size(); ++k)
        ASSERT_EQ(buf[k], kSentinel16) << "past the pixels";
    }
  }
}

// Unlike Convert2, Convert takes the 8-bit side first and the 16-bit side second whatever the
// direction, and needs no Initial.
TEST(IccEngineConvert, ConvertBufferRolesOfEveryFormat) {
  for (const Format& f : Formats()) {
    SCOPED_TRACE(Name(f));
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(f.src.c_str(), f.dst.c_str(), 0, f.mode, f.kind, 0, 0, 0),
              f.kind == 12 ? 10 : f.kind);
    const size_t room = size_t(kPixels) * f.outSamples;
    const size_t samples = size_t(kPixels) * (f.outSamples == 4 ? 4 : 3);
    if (!f.src16) {
      const std::vector<uint8_t> src = Bytes(size_t(kPixels) * 3, 11);
      std::vector<uint8_t> b8(std::max(room, src.size()) + 16, kSentinel8);
      std::memcpy(b8.data(), src.data(), src.size());
      // Supplied even where source and result are both 8-bit, because such a chain is refused
      // without its 16-bit side.
      std::vector<uint16_t> b16(samples + 16, kSentinel16);
      ASSERT_EQ(e.Convert(b8.data(), b16.data(), kPixels), 1);
      if (f.out16)
        ExpectReference(e, f, src.data(), nullptr, b16.data());
      else
        ExpectReference(e, f, src.data(), nullptr, b8.data());
      // Only the guard is checked on the 16-bit side, as an 8-bit result leaves the contents
      // before it unspecified.
      for (size_t k = samples; k < b16.size(); ++k) ASSERT_EQ(b16[k], kSentinel16);
      for (size_t k = std::max(room, src.size()); k < b8.size(); ++k) ASSERT_EQ(b8[k], kSentinel8);
    } else {
      const std::vector<uint16_t> src = Samples(size_t(kPixels) * 3, 13);
      std::vector<uint16_t> b16(samples + 16, kSentinel16);
      std::memcpy(b16.data(), src.data(), src.size() * 2);
      if (f.out16) {
        // The 8-bit buffer is not used: null is accepted.
        ASSERT_EQ(e.Convert(nullptr, b16.data(), kPixels), 1);
        ExpectReference(e, f, nullptr, src.data(), b16.data());
      } else {
        std::vector<uint8_t> b8(room + 16, kSentinel8);
        ASSERT_EQ(e.Convert(b8.data(), b16.data(), kPixels), 1);
        ExpectReference(e, f, nullptr, src.data(), b8.data());
        for (size_t k = room; k < b8.size(); ++k) ASSERT_EQ(b8[k], kSentinel8);
      }
      for (size_t k = samples; k < b16.size(); ++k) ASSERT_EQ(b16[k], kSentinel16);
    }
  }
}

TEST(IccEngineConvert, SixteenBitLabSourceConvertsOnlyThroughConvert) {
  const auto& p = GetProfiles();
  CIccEngine e;
  // Mode 3 with a null source name builds a working chain of kind 0, yet it has no pixel format,
  // which is what Initial and Convert2 go by.
  ASSERT_EQ(e.SetProfile(nullptr, p.rgbOut.c_str(), 0, 3, 0, 0, 0, 0), 0);
  ASSERT_EQ(e.pixelFormat, ICC_PIX_NONE);
  EXPECT_EQ(e.Initial(10), -1);
  // Two pixels, L at full scale and at zero, with a and b at the middle. The first result sample
  // follows L and the second a, so 65535 gives about 255 and 32768 about 128.
  std::vector<uint16_t> lab = {65535, 32768, 32768, 0, 32768, 32768};
  std::vector<uint8_t> rgb(6, 0);
  EXPECT_EQ(e.Convert2(lab.data(), rgb.data(), 2), -1);
  // The refused call must not have written to its destination.
  EXPECT_EQ(rgb, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(e.Convert(rgb.data(), lab.data(), 2), 1);
  // 'B2A0' is the identity of the destination's Lab axis.
  EXPECT_NEAR(rgb[0], 255, 1);
  EXPECT_NEAR(rgb[1], 128, 1);
  EXPECT_NEAR(rgb[3], 0, 1);
}

TEST(IccEngineConvert, InitialReusesAndReallocates) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(e.pixelFormat, ICC_PIX_8_TO_8_3);
  ASSERT_EQ(e.Initial(100), 1);
  const uint16_t* first = e.workBuf.get();
  ASSERT_NE(first, nullptr);
  // Counted in samples, not pixels or bytes: 100 pixels of 3 samples.
  EXPECT_EQ(e.workBufSamples, 300);
  EXPECT_EQ(e.Initial(100), 1);
  EXPECT_EQ(e.workBuf.get(), first);  // same count: kept
  // Another format with the same count of pixels needs 400 samples.
  CIccEngine c;
  ASSERT_EQ(c.SetProfile(p.rgbIn.c_str(), p.cmykOut.c_str(), 0, 0, 4, 0, 0, 0), 4);
  ASSERT_EQ(c.Initial(100), 1);
  EXPECT_EQ(c.workBufSamples, 400);
  ASSERT_EQ(c.SetIntent(0, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(c.workBufSamples, 400);  // SetIntent keeps it
  // Initial fits the buffer to the current chain, so it also shrinks: the four-sample chain's 400
  // become 300 once the kind is an RGB one.
  ASSERT_EQ(c.Initial(100), 1);
  EXPECT_EQ(c.workBufSamples, 300);

  EXPECT_EQ(e.DeleteWorkingBuf(), 1);
  EXPECT_FALSE(e.workBuf);
  EXPECT_EQ(e.workBufSamples, 0);
  // Releasing the buffer leaves the chain intact, so Initial can allocate again without a new
  // SetProfile.
  EXPECT_EQ(e.Initial(100), 1);
  EXPECT_TRUE(e.workBuf);
  EXPECT_EQ(e.workBufSamples, 300);

  // Refusals keep the buffer.
  const uint16_t* kept = e.workBuf.get();
  EXPECT_EQ(e.Initial(-1), -1);
  EXPECT_EQ(e.Initial(std::numeric_limits<int32_t>::max()), -1);  // 3 n does not fit 32 bits
  EXPECT_EQ(e.workBuf.get(), kept);
  EXPECT_EQ(e.workBufSamples, 300);
  ASSERT_EQ(e.SetIntent(0, 3, 0, 0, 0, 0), 0);  // format 9
  // Refused because the chain now lacks a pixel format, not because of the count, which was
  // accepted before.
  EXPECT_EQ(e.Initial(100), -1);
  EXPECT_EQ(e.workBuf.get(), kept);
  // A rebuild by SetProfile releases it.
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  EXPECT_FALSE(e.workBuf);
  EXPECT_EQ(e.workBufSamples, 0);
}

TEST(IccEngineConvert, Convert2GrowsTheWorkingBufferAndRefusesBadArguments) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(e.Initial(10), 1);
  // 300 bytes are 100 pixels; model starts as a copy of the same source and is converted by a
  // second engine whose buffer was sized correctly from the start.
  std::vector<uint8_t> px = Bytes(300, 3), model = px;
  // The null destination is fine here, since 8-bit sources are converted in place.
  ASSERT_EQ(e.Convert2(px.data(), nullptr, 100), 1);  // Initial was for 10 pixels
  // At least 300, not exactly: the test leaves open how far Convert2 grows the buffer.
  EXPECT_GE(e.workBufSamples, 300);
  CIccEngine ref;
  ASSERT_EQ(ref.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ref.Initial(100), 1);
  ASSERT_EQ(ref.Convert2(model.data(), nullptr, 100), 1);
  EXPECT_EQ(px, model);
  // Without any Initial.
  ASSERT_EQ(e.DeleteWorkingBuf(), 1);
  // The call above converted px in place, so the same seed restores the source before the second
  // run.
  px = Bytes(300, 3);
  EXPECT_EQ(e.Convert2(px.data(), nullptr, 100), 1);
  EXPECT_EQ(px, model);

  const std::vector<uint8_t> before = px;
  EXPECT_EQ(e.Convert2(nullptr, px.data(), 10), -1);
  EXPECT_EQ(e.Convert2(px.data(), px.data(), -1), -1);
  // A count of zero is a success that changes nothing, while a negative one is refused.
  EXPECT_EQ(e.Convert2(px.data(), nullptr, 0), 1);
  // The 16-bit side is required although source and result are both 8-bit.
  EXPECT_EQ(e.Convert(px.data(), nullptr, 10), -1);
  EXPECT_EQ(e.Convert(nullptr, e.workBuf.get(), 10), -1);  // the chain reads 8-bit pixels
  EXPECT_EQ(e.Convert(px.data(), e.workBuf.get(), -5), -1);
  EXPECT_EQ(e.Convert(px.data(), e.workBuf.get(), 0), 1);
  // Covers the whole run of calls since the copy was taken: neither the refusals nor the zero
  // counts may alter a pixel.
  EXPECT_EQ(px, before);

  // A 16-bit source with an 8-bit result needs its destination.
  CIccEngine s;
  ASSERT_EQ(s.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 1, 0, 0, 0, 0), 0);
  ASSERT_EQ(s.pixelFormat, ICC_PIX_16_TO_8_3);
  std::vector<uint16_t> src = Samples(30, 5), srcBefore = src;
  EXPECT_EQ(s.Convert2(src.data(), nullptr, 10), -1);
  // A successful call would overwrite a 16-bit source, so the missing destination has to be
  // noticed before any conversion starts.
  EXPECT_EQ(src, srcBefore);

  // A failed set-up leaves nothing to convert.
  CIccEngine f;
  ASSERT_EQ(f.SetProfile("/nonexistent.icc", "NULL", 0, 0, 8, 0, 0, 0), ICC_NONE);
  EXPECT_EQ(f.Initial(10), -1);
  EXPECT_EQ(f.Convert2(px.data(), nullptr, 10), -1);
  // The other engine's working buffer serves as a valid 16-bit side, so that the refusal can only
  // come from the missing chain.
  EXPECT_EQ(f.Convert(px.data(), e.workBuf.get(), 10), -1);
  EXPECT_EQ(px, before);
}

}  // namespace
