// Input-curve stages: the 65536-entry tables built from a tag's curves, the
// 8-bit tables of each source mode, the 8-bit ('mft1') builder, the
// four-sample stage and its block-sized scratch array.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "icc/engine/CIccEngineInputTable.h"
#include "scancolor/scancolor.h"
#include "stage_tags.h"

namespace {

// Set while a test needs the library's nothrow array allocations to fail.
bool g_failNothrowArrays = false;

}  // namespace

// The library allocates scratch with new (std::nothrow); this test program
// replaces that one form so that a test can make it fail. Otherwise it is
// the standard one: the throwing form, its failure turned into null.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

fixtures::Lut16 CurvesLut(int entries, const fixtures::CurveFn& input) {
  return fixtures::MakeLut16({3, 3, 2, entries, 256}, fixtures::IdentityNodes(3, 2), input);
}

std::unique_ptr<CIccEngineInputTable33> Build(const fixtures::Lut16& lut, int mode) {
  auto tag = stagetest::Load(lut);
  EXPECT_TRUE(tag && tag->lut16);
  auto stage = std::make_unique<CIccEngineInputTable33>();
  if (tag && tag->lut16) {
    EXPECT_EQ(stage->BuildFromLut16(tag->lut16, mode), 1);
  }
  return stage;
}

// A curve that bends and ends below white, to show what the builders take
// from the curve and what they fix.
uint16_t Bent(int channel, int k, int entries) {
  const double t = double(k) / (entries - 1);
  return uint16_t(60000.0 * t * t * (1.0 + 0.1 * channel) / 1.2 + 0.5);
}

TEST(InputStage, LinearAndShortCurvesGiveTheIdentity) {
  struct Case {
    const char* what;
    int entries;
  } cases[] = {{"256 linear entries", 256}, {"2 entries", 2}, {"1 entry", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whatever a short curve holds, it is not read.
    auto stage =
        Build(CurvesLut(c.entries,
                        [&](int ch, int k, int n) {
                          return c.entries > 2 ? fixtures::Linear16(ch, k, n) : uint16_t(12345);
                        }),
              ICC_SRC_DEVICE16);
    EXPECT_EQ(stage->sampleDepth, 16);
    int wrong = 0;
    for (int ch = 0; ch < 3; ++ch) {
      for (int v = 0; v < 65536; ++v) wrong += stage->tables[ch][v] != v;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(InputStage, DeviceBytesTakeEvery256thEntry) {
  for (int entries : {256, 2}) {
    SCOPED_TRACE(entries);
    auto stage = Build(CurvesLut(entries, fixtures::Linear16), ICC_SRC_DEVICE8);
    EXPECT_EQ(stage->sampleDepth, 8);
    for (int ch = 0; ch < 3; ++ch) {
      for (int k = 0; k < 255; ++k) ASSERT_EQ(stage->tables[ch][k], 256 * k) << ch << " " << k;
      EXPECT_EQ(stage->tables[ch][255], 65535);
    }
  }
}

TEST(InputStage, CurveValuesInterpolatedAndTopFixedAtWhite) {
  auto stage = Build(CurvesLut(256, Bent), ICC_SRC_DEVICE16);
  EXPECT_DOUBLE_EQ(stage->step, 257.0);
  for (int ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    // On an entry the table holds the entry; halfway it holds the rounded
    // mean of the two neighbours.
    for (int k = 0; k < 255; ++k) {
      ASSERT_EQ(stage->tables[ch][257 * k], Bent(ch, k, 256));
      const int32_t a = Bent(ch, k, 256), b = Bent(ch, k + 1, 256);
      const int32_t mid = stage->tables[ch][257 * k + 128];
      const double f = 128.0 / 257.0;
      ASSERT_EQ(mid, int32_t(a * (1 - f) + b * f + 0.5));
    }
    EXPECT_LT(Bent(ch, 255, 256), 65535);
    EXPECT_EQ(stage->tables[ch][65535], 65535);
  }
}

TEST(InputStage, SignedLabBytes) {
  auto stage = Build(CurvesLut(256, fixtures::Linear16), ICC_SRC_LAB8);
  EXPECT_EQ(stage->sampleDepth, 8);
  struct Case {
    int channel, byte, expected;
  } cases[] = {
      {0, 0, 0},     {0, 1, 256},     {0, 255, 65280}, {1, 0, 32767},
      {1, 1, 33023}, {1, 127, 65279}, {1, 128, 1},     {1, 255, 32513},
      {2, 0, 32767}, {2, 128, 1},     {2, 255, 32513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.byte));
    EXPECT_EQ(stage->tables[c.channel][c.byte], c.expected);
  }
  uint8_t pixels[] = {255, 0, 128, 10, 255, 127};
  uint16_t work[6] = {};
  stage->Convert(pixels, work, 2);
  const uint16_t expected[] = {65280, 32767, 1, 2560, 32513, 65279};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(work[s], expected[s]) << s;
}

TEST(InputStage, Lab16MovesOnlyTheLow256EntriesOfAAndB) {
  auto plain = Build(CurvesLut(256, Bent), ICC_SRC_DEVICE16);
  auto lab = Build(CurvesLut(256, Bent), ICC_SRC_LAB16);
  EXPECT_EQ(lab->sampleDepth, 16);
  for (int ch = 0; ch < 3; ++ch) {
    for (int v = 0; v < 65536; ++v) {
      const int32_t expected =
          (ch > 0 && v < 256) ? plain->tables[ch][32768 + v] : plain->tables[ch][v];
      ASSERT_EQ(lab->tables[ch][v], expected) << ch << " " << v;
    }
  }
}

TEST(InputStage, ModesOutsideTheFourBuildAsDeviceBytes) {
  auto device = Build(CurvesLut(256, Bent), ICC_SRC_DEVICE8);
  for (int mode : {4, -1, 99}) {
    SCOPED_TRACE(mode);
    auto other = Build(CurvesLut(256, Bent), mode);
    EXPECT_EQ(other->sampleDepth, 8);
    for (int ch = 0; ch < 3; ++ch) {
      for (int k = 0; k < 256; ++k) ASSERT_EQ(other->tables[ch][k], device->tables[ch][k]);
    }
  }
}

// An 8-bit table builds exactly what the 16-bit builder makes of the same
// table widened by 257, in every source mode.
TEST(InputStage, EightBitTableBuildsAsItsWidenedTable) {
  const fixtures::Lut8 lut8 = fixtures::MakeLut8(
      {3, 3, 2, 256, 256},
      [](const int* index, uint8_t* out) {
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(index[c] * 255);
      },
      [](int ch, int k) { return uint8_t((k * k) / 255 + ch * (k > 200)); });
  auto tag8 = stagetest::Load(lut8);
  auto tag16 = stagetest::Load(stagetest::Widen(lut8));
  ASSERT_TRUE(tag8 && tag8->lut8 && tag16 && tag16->lut16);
  for (int mode = 0; mode < 5; ++mode) {
    SCOPED_TRACE(mode);
    auto from8 = std::make_unique<CIccEngineInputTable33>();
    auto from16 = std::make_unique<CIccEngineInputTable33>();
    ASSERT_EQ(from8->BuildFromLut8(tag8->lut8, mode), 1);
    ASSERT_EQ(from16->BuildFromLut16(tag16->lut16, mode), 1);
    EXPECT_EQ(from8->sampleDepth, from16->sampleDepth);
    EXPECT_EQ(from8->step, from16->step);
    int wrong = 0;
    for (int ch = 0; ch < 3; ++ch) {
      for (int v = 0; v < 65536; ++v) wrong += from8->tables[ch][v] != from16->tables[ch][v];
      for (int k = 0; k < 4096; ++k) wrong += from8->curves[ch][k] != from16->curves[ch][k];
    }
    EXPECT_EQ(wrong, 0);
  }
  // An identity byte curve stays an exact identity.
  auto identity = stagetest::Load(fixtures::MakeLut8(
      {3, 3, 2, 256, 256}, [](const int*, uint8_t* o) { o[0] = o[1] = o[2] = 0; }));
  ASSERT_TRUE(identity && identity->lut8);
  CIccEngineInputTable33 stage;
  ASSERT_EQ(stage.BuildFromLut8(identity->lut8, ICC_SRC_DEVICE16), 1);
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(stage.tables[1][v], v);
}

// Decision: at the top of a 4096-entry curve the formula would read entry
// 4096, past the room in curves; the last entry is used alone.
TEST(InputStage, TopOfAxisReadsTheLastEntryOnly) {
  auto stage = Build(CurvesLut(4096, [](int ch, int k, int) { return uint16_t(k * 10 + ch); }),
                     ICC_SRC_DEVICE16);
  EXPECT_EQ(stage->curveEntries, 4096);
  struct Case {
    const char* what;
    int32_t in;
    int32_t expected;
  } cases[] = {
      {"65535", 65535, 40950},
      {"past the axis", 70000, 40950},
      {"below the axis", -5, 0},
      {"0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t c0 = c.in, c1 = c.in, c2 = c.in, c3 = 7;
    stage->EvaluatePixel(c0, c1, c2, c3);
    EXPECT_EQ(c0, c.expected);
    EXPECT_EQ(c1, c.expected + 1);
    EXPECT_EQ(c2, c.expected + 2);
    EXPECT_EQ(c3, 7);
  }
}

// Decision: tags the stage has no room or meaning for store nothing and
// give 0, so that the engine refuses the profile.
TEST(InputStage, RefusesTagsItCannotHold) {
  struct Case {
    const char* what;
    int inputs, entries;
  } cases[] = {{"4 inputs", 4, 256}, {"1 input", 1, 256}, {"4097 entries", 3, 4097}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tag = stagetest::MakeTag(c.inputs, 3, 2, c.entries, 2);
    for (int k = 0; k < c.inputs * c.entries; ++k) tag->inputTables[k] = 999;
    auto stage = std::make_unique<CIccEngineInputTable33>();
    EXPECT_EQ(stage->BuildFromLut16(tag.get(), ICC_SRC_DEVICE8), 0);
    EXPECT_EQ(stage->sampleDepth, 16);
    EXPECT_EQ(stage->step, 0.0);
    EXPECT_EQ(stage->tables[0][300], 0);
  }
  CIccEngineInputTable33 stage;
  EXPECT_EQ(stage.BuildFromLut16(nullptr, 0), 0);
  EXPECT_EQ(stage.BuildFromLut8(nullptr, 0), 0);
  // 4096 entries still fit.
  auto fits = stagetest::MakeTag(3, 3, 2, 4096, 2);
  EXPECT_EQ(stage.BuildFromLut16(fits.get(), ICC_SRC_DEVICE16), 1);
}

TEST(InputStage, ThreeAndFourSampleConversions) {
  const auto lut = CurvesLut(256, Bent);
  auto tag = stagetest::Load(lut);
  ASSERT_TRUE(tag && tag->lut16);
  // Stages hold 65536-entry tables: on the heap, as a driver's 1 MB stack
  // on Windows could not hold them.
  auto three8 = std::make_unique<CIccEngineInputTable33>();
  auto four8 = std::make_unique<CIccEngineInputTable34>();
  ASSERT_EQ(three8->BuildFromLut16(tag->lut16, ICC_SRC_DEVICE8), 1);
  ASSERT_EQ(four8->BuildFromLut16(tag->lut16, ICC_SRC_DEVICE8), 1);

  uint8_t pixels[9] = {0, 1, 2, 100, 150, 200, 253, 254, 255};
  uint16_t work3[9] = {}, work4[12];
  for (uint16_t& s : work4) s = 0xABCD;
  three8->Convert(pixels, work3, 3);
  four8->Convert(pixels, work4, 3);
  for (int p = 0; p < 3; ++p) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t expected = uint16_t(three8->tables[c][pixels[3 * p + c]]);
      EXPECT_EQ(work3[3 * p + c], expected);
      EXPECT_EQ(work4[4 * p + c], expected);
    }
    EXPECT_EQ(work4[4 * p + 3], 0);
  }
}

// Four-sample 16-bit conversions go through scratch one block at a time; at
// every count around the block size (and with no memory for scratch at all)
// they give the three-sample stage's samples, write nothing past the four
// samples per pixel, and keep scratch at one block at most.
TEST(InputStage, FourSampleBlocksGiveTheThreeSampleResults) {
  const auto lut = CurvesLut(256, Bent);
  auto tag = stagetest::Load(lut);
  ASSERT_TRUE(tag && tag->lut16);
  auto three = std::make_unique<CIccEngineInputTable33>();
  ASSERT_EQ(three->BuildFromLut16(tag->lut16, ICC_SRC_DEVICE16), 1);
  auto four = std::make_unique<CIccEngineInputTable34>();
  ASSERT_EQ(four->BuildFromLut16(tag->lut16, ICC_SRC_DEVICE16), 1);

  constexpr int32_t kBlock = CIccEngineInputTable34::kBlockPixels;
  constexpr uint16_t kUntouched = 0xABCD;
  struct Case {
    const char* what;
    int32_t count;
    bool noMemory;  // a new stage whose scratch cannot be allocated
    int32_t scratchAfter;
  };
  // In this order: scratch follows the largest count up to one block.
  const Case cases[] = {
      {"two pixels", 2, false, 2},
      {"below a block", kBlock - 1, false, kBlock - 1},
      {"one block", kBlock, false, kBlock},
      {"one past a block", kBlock + 1, false, kBlock},
      {"two blocks and a tail", 2 * kBlock + 123, false, kBlock},
      {"five whole blocks", 5 * kBlock, false, kBlock},
      {"small again", 3, false, kBlock},
      {"no memory, below a block", 1000, true, 0},
      {"no memory, three blocks and a tail", 3 * kBlock + 5, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> in(3 * size_t(c.count));
    for (size_t s = 0; s < in.size(); ++s) in[s] = uint16_t(s * 7919u);
    in.front() = 0;
    in.back() = 65535;
    std::vector<uint16_t> expected = in;
    three->Convert(nullptr, expected.data(), c.count);

    std::vector<uint16_t> work(4 * size_t(c.count) + 8, kUntouched);
    std::copy(in.begin(), in.end(), work.begin());
    CIccEngineInputTable34* stage = four.get();
    auto starved = std::make_unique<CIccEngineInputTable34>();
    if (c.noMemory) {
      ASSERT_EQ(starved->BuildFromLut16(tag->lut16, ICC_SRC_DEVICE16), 1);
      stage = starved.get();
      g_failNothrowArrays = true;
    }
    stage->Convert(nullptr, work.data(), c.count);
    g_failNothrowArrays = false;

    EXPECT_EQ(stage->scratchPixels, c.scratchAfter);
    EXPECT_EQ(stage->scratch == nullptr, c.scratchAfter == 0);
    for (int32_t p = 0; p < c.count; ++p) {
      for (int c3 = 0; c3 < 3; ++c3)
        ASSERT_EQ(work[4 * size_t(p) + c3], expected[3 * size_t(p) + c3]) << p;
      ASSERT_EQ(work[4 * size_t(p) + 3], 0) << p;
    }
    for (size_t s = 4 * size_t(c.count); s < work.size(); ++s) ASSERT_EQ(work[s], kUntouched);
  }
  // Nothing to convert: nothing read or written.
  uint16_t none[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  four->Convert(nullptr, none, 0);
  four->Convert(nullptr, none, -4);
  for (uint16_t s : none) EXPECT_EQ(s, kUntouched);
}

}  // namespace
