// The engine's one-pass conversion of 8-bit sources against the stages' own
// conversions (useFusedPass false): every buffer the stages write must hold
// the same values, for every 8-bit colour where that is cheap, in every
// instruction-set form. And which chains take the one pass at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_profiles.h"
#include "fixtures/simd_forms.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;

// Every 8-bit RGB colour once, or `count` seeded random ones.
std::vector<uint8_t> Colours(int32_t count, bool all) {
  std::vector<uint8_t> v(size_t(count) * 3);
  if (all) {
    for (int32_t c = 0; c < count; ++c) {
      v[3 * size_t(c)] = uint8_t(c >> 16), v[3 * size_t(c) + 1] = uint8_t(c >> 8),
            v[3 * size_t(c) + 2] = uint8_t(c);
    }
  } else {
    std::mt19937 rng(77);
    for (auto& b : v) b = uint8_t(rng());
  }
  return v;
}

// Converts the first `count` colours both ways through Convert2 and compares the result
// and the working buffer; the number of differing samples.
size_t Differences(CIccEngine& e, const std::vector<uint8_t>& colours, int32_t count) {
  const int32_t perPixel = CIccEngine::WorkSamplesPerPixel(e.pixelFormat);
  const size_t room = size_t(count) * perPixel;
  std::vector<uint8_t> a(room), b(room);
  std::memcpy(a.data(), colours.data(), size_t(count) * 3);
  std::memcpy(b.data(), colours.data(), size_t(count) * 3);
  e.useFusedPass = true;
  EXPECT_EQ(e.Convert2(a.data(), nullptr, count), 1);
  std::vector<uint16_t> workA(e.workBuf.get(), e.workBuf.get() + room);
  e.useFusedPass = false;
  EXPECT_EQ(e.Convert2(b.data(), nullptr, count), 1);
  size_t diff = 0;
  for (size_t k = 0; k < room; ++k) diff += a[k] != b[k];
  for (size_t k = 0; k < room; ++k) diff += workA[k] != e.workBuf[k];
  e.useFusedPass = true;
  return diff;
}

class IccEngineFusedForms : public fixtures::EveryForm {};

TEST_P(IccEngineFusedForms, EveryEightBitColourMatchesTheStages) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    std::string src, dst;
    int32_t mode, kind;
  } cases[] = {
      {"RGB 8, 9-point joined grid", p.rgbIn9, p.rgbOut, 0, 0},
      {"CMYK 8 in place, 17-point grid", p.rgbIn, p.cmykOut, 0, 4},
  };
  const int32_t all = 1 << 24;
  const std::vector<uint8_t> colours = Colours(all, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(c.src.c_str(), c.dst.c_str(), 1, c.mode, c.kind, 0, 0, 0), c.kind);
    EXPECT_EQ(Differences(e, colours, all), 0u);
  }
}

TEST_P(IccEngineFusedForms, OtherChainsMatchTheStages) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    std::string src, dst;
    int32_t mode, kind;
  } cases[] = {
      {"16-bit RGB results in the working buffer", p.rgbIn9, p.rgbOut, 0, 1},
      {"16-bit CMYK results", p.rgbIn, p.cmykOut, 0, 5},
      {"Lab to RGB with gamma", p.rgbIn9, "NULL", 0, 8},
      {"Lab to RGB, 16 bits", p.rgbIn9, "NULL", 0, 9},
      {"signed Lab bytes", p.rgbIn9, "NULL", 0, 2},
      {"resampled 11-point source", p.rgbIn11, "NULL", 0, 10},
      {"Lab bytes to RGB", "Lab", p.rgbOut, 2, 0},
      {"Lab bytes to CMYK", "Lab", p.cmykOut11, 2, 4},
      {"8-bit tables", p.rgbIn8, p.rgbOut8, 0, 0},
  };
  // Long enough for the output tables' byte copy, and not a round number.
  const int32_t count = (1 << 16) + 4099;
  const std::vector<uint8_t> colours = Colours(count, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(c.src.c_str(), c.dst.c_str(), 0, c.mode, c.kind, 0, 0, 0), c.kind);
    EXPECT_EQ(Differences(e, colours, count), 0u);
    EXPECT_EQ(Differences(e, colours, 1000), 0u);  // short runs read the stage tables
  }
}

// Runs that end just around a block of the pass, and around the length from
// which the output tables' low bytes are copied, for both widths of result.
TEST_P(IccEngineFusedForms, CountsAroundBlocksAndTheByteCopy) {
  const auto& p = GetProfiles();
  const int32_t counts[] = {1, 2, 3, 1023, 1024, 1025, 2047, 2049, 65535, 65536, 65537};
  const std::vector<uint8_t> colours = Colours(65537, false);
  for (int32_t kind : {0, 4}) {
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(p.rgbIn9.c_str(), kind == 0 ? p.rgbOut.c_str() : p.cmykOut.c_str(), 0, 0,
                           kind, 0, 0, 0),
              kind);
    for (int32_t count : counts) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(count) + " pixels");
      EXPECT_EQ(Differences(e, colours, count), 0u);
    }
  }
}

SCANCOLOR_EVERY_FORM(IccEngineFusedForms);

// Every chain the engine tests build, through Convert2 on buffers of its
// own: 8-bit sources take the one pass, 16-bit sources the stages' passes.
TEST(IccEngineFused, PathOfEveryChain) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    std::string src, dst;
    int32_t mode, kind;
    ChainPath path;
  } cases[] = {
      {"RGB 8 to 8", p.rgbIn9, p.rgbOut, 0, 0, ChainPath::kFused},
      {"RGB 8 to 16", p.rgbIn9, p.rgbOut, 0, 1, ChainPath::kFused},
      {"CMYK 8 to 8", p.rgbIn, p.cmykOut, 0, 4, ChainPath::kFused},
      {"CMYK 8 to 16", p.rgbIn9, p.cmykOut, 0, 5, ChainPath::kFused},
      {"Lab to RGB with gamma", p.rgbIn9, "NULL", 0, 8, ChainPath::kFused},
      {"Lab to RGB, 16 bits", p.rgbIn9, "NULL", 0, 9, ChainPath::kFused},
      {"signed Lab bytes", p.rgbIn9, "NULL", 0, 2, ChainPath::kFused},
      {"Lab words", p.rgbIn9, "NULL", 0, 3, ChainPath::kFused},
      {"resampled 11-point source", p.rgbIn11, "NULL", 0, 10, ChainPath::kFused},
      {"Lab bytes to RGB", "Lab", p.rgbOut, 2, 0, ChainPath::kFused},
      {"Lab bytes to CMYK", "Lab", p.cmykOut11, 2, 4, ChainPath::kFused},
      {"8-bit tables", p.rgbIn8, p.rgbOut8, 0, 0, ChainPath::kFused},
      {"RGB 16 to 8", p.rgbIn9, p.rgbOut, 1, 0, ChainPath::kStages},
      {"RGB 16 to 16", p.rgbIn9, p.rgbOut, 1, 1, ChainPath::kStages},
      {"CMYK 16 to 8", p.rgbIn9, p.cmykOut, 1, 4, ChainPath::kStages},
      {"CMYK 16 to 16", p.rgbIn9, p.cmykOut, 1, 5, ChainPath::kStages},
      {"Lab to RGB, 16-bit source", p.rgbIn9, "NULL", 1, 9, ChainPath::kStages},
      {"Lab words, 16-bit source", p.rgbIn9, "NULL", 1, 3, ChainPath::kStages},
  };
  const int32_t count = 3000;
  const std::vector<uint8_t> colours = Colours(count, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(c.src.c_str(), c.dst.c_str(), 0, c.mode, c.kind, 0, 0, 0), c.kind);
    EXPECT_EQ(e.LastPath(), ChainPath::kNone);
    std::vector<uint16_t> src(size_t(count) * 4);
    std::vector<uint8_t> dst(size_t(count) * 4);
    for (size_t k = 0; k < size_t(count) * 3; ++k) src[k] = uint16_t(colours[k] * 257);
    if (c.mode == 1) {
      ASSERT_EQ(e.Convert2(src.data(), dst.data(), count), 1);
    } else {
      std::vector<uint8_t> buf(size_t(count) * 4);
      std::memcpy(buf.data(), colours.data(), size_t(count) * 3);
      ASSERT_EQ(e.Convert2(buf.data(), nullptr, count), 1);
    }
    EXPECT_EQ(e.LastPath(), c.path);
    // Forced off, the same chain takes the stages' passes.
    e.useFusedPass = false;
    std::memcpy(dst.data(), colours.data(), size_t(count) * 3);
    ASSERT_EQ(
        e.Convert2(c.mode == 1 ? static_cast<void*>(src.data()) : dst.data(), dst.data(), count),
        1);
    EXPECT_EQ(e.LastPath(), ChainPath::kStages);
  }
}

// Buffers the pass does not cover go through the stages: a working buffer
// that overlaps the bytes, and an empty run.
TEST(IccEngineFused, SharedOrEmptyBuffersTakeTheStages) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn9.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  std::vector<uint16_t> shared(64 * 3, 0x4040);
  auto* bytes = reinterpret_cast<uint8_t*>(shared.data());
  ASSERT_EQ(e.Convert(bytes, shared.data(), 64), 1);
  EXPECT_EQ(e.LastPath(), ChainPath::kStages);
  std::vector<uint8_t> b8(3 * 64, 0x40);
  std::vector<uint16_t> b16(3 * 64);
  ASSERT_EQ(e.Convert(b8.data(), b16.data(), 64), 1);
  EXPECT_EQ(e.LastPath(), ChainPath::kFused);
  ASSERT_EQ(e.Convert(b8.data(), b16.data(), 0), 1);
  EXPECT_EQ(e.LastPath(), ChainPath::kStages);
}

TEST(IccEngineFused, ChangedStagesAreSeenAtOnce) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  const int32_t count = 1 << 17;
  const std::vector<uint8_t> colours = Colours(count, false);
  ASSERT_EQ(Differences(e, colours, count), 0u);
  // Tables and grid changed in place between conversions.
  for (int32_t v = 0; v < 65536; ++v) e.OutputStage()->tables[1][v] = 255 - (v >> 8);
  e.ColorStage()->grid[8][8][8][2] = 1234;
  EXPECT_EQ(Differences(e, colours, count), 0u);
}

// The byte table of long 8-bit runs is kept between calls; every way the
// output tables can change between two long conversions makes it again.
TEST(IccEngineFused, KeptByteTableFollowsEveryChange) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    // kept: the output stage as taken before the first conversion.
    void (*change)(CIccEngine& e, CIccEngineOutputTable33* kept);
  } cases[] = {
      {"nothing changed", [](CIccEngine&, CIccEngineOutputTable33*) {}},
      {"a kept pointer written, then marked",
       [](CIccEngine&, CIccEngineOutputTable33* out) {
         for (int32_t v = 0; v < 65536; ++v) out->tables[0][v] = v & 255;
         out->MarkChanged();
       }},
      {"set up again with other profiles",
       [](CIccEngine& e, CIccEngineOutputTable33*) {
         const auto& q = GetProfiles();
         ASSERT_EQ(e.SetProfile(q.rgbIn9.c_str(), q.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
       }},
      {"set up again for four channels",
       [](CIccEngine& e, CIccEngineOutputTable33*) {
         const auto& q = GetProfiles();
         ASSERT_EQ(e.SetProfile(q.rgbIn.c_str(), q.cmykOut.c_str(), 0, 0, 4, 0, 0, 0), 4);
       }},
  };
  const int32_t count = 1 << 17;
  const std::vector<uint8_t> colours = Colours(count, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
    CIccEngineOutputTable33* kept = e.OutputStage();
    ASSERT_EQ(Differences(e, colours, count), 0u);
    c.change(e, kept);
    EXPECT_EQ(Differences(e, colours, count), 0u);
    EXPECT_EQ(e.LastPath(), ChainPath::kStages);  // Differences ends on the stages
  }
}

}  // namespace
