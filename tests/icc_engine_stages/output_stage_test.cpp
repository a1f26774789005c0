// Output-curve stage: the tables built from a tag's output curves (with the
// stored divisor), the approximate identity of short curves, caller byte
// curves, the 8-bit ('mft1') builder and the four output forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "icc/engine/CIccEngineOutputTable.h"
#include "scancolor/scancolor.h"
#include "stage_tags.h"

namespace {

// Writes a three-input lookup table with the given output curves to a profile, loads it back and
// builds a stage from the tag. The checks use EXPECT because ASSERT needs a function returning
// void. If the load fails, the failure is recorded and the caller gets an unbuilt stage, never
// null, so the tests can dereference the result without a check.
std::unique_ptr<CIccEngineOutputTable33> Build(int outputs, int entries,
                                               const fixtures::CurveFn& curve) {
  auto tag = stagetest::Load(fixtures::MakeLut16(
      {3, outputs, 2, 256, entries}, fixtures::IdentityNodes(3, 2), fixtures::Linear16, curve));
  EXPECT_TRUE(tag && tag->lut16);
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  if (tag && tag->lut16) {
    EXPECT_EQ(stage->BuildFromLut16(tag->lut16), 1);
  }
  return stage;
}

struct Point {
  int32_t in, out;
};

// The two identities have different scales: curves hold their own index, so entry 4095 is 4095,
// while tables hold the 16-bit value itself. Later tests rely on this starting state to recognise
// a stage that refused its input.
TEST(OutputStage, NewStageIsTheIdentity) {
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  EXPECT_EQ(stage->outputMode, ICC_OUT_16_3);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(stage->curves[c][4095], 4095);
    EXPECT_EQ(stage->tables[c][65535], 65535);
    EXPECT_EQ(stage->tables[c][1234], 1234);
  }
}

TEST(OutputStage, LinearCurveWithinOneOfTheIdentity) {
  auto stage = Build(3, 256, fixtures::Linear16);
  EXPECT_EQ(stage->outputChannels, 3);
  EXPECT_EQ(stage->outputEntries, 256);
  EXPECT_DOUBLE_EQ(stage->stepDivisor, 256.0);
  // Entries lie 257 apart but the fraction divides by 256, so a segment reaches its end one step
  // early. Input 255 gives 255 / 256 * 257 = 255.996, stored as 256; input 256 already gives 257,
  // and 257 starts the next segment with that same value.
  const Point points[] = {{0, 0},     {255, 256},     {256, 257},
                          {257, 257}, {65534, 65535}, {65535, 65535}};
  for (const Point& p : points) {
    SCOPED_TRACE(p.in);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(stage->tables[c][p.in], p.out);
  }
  // At offset r into a segment the excess is r / 256, with r from 0 to 256. That rounds to 0 or 1,
  // so no result is below its input or more than one above it.
  for (int v = 0; v < 65536; ++v) {
    const int32_t d = stage->tables[0][v] - v;
    ASSERT_TRUE(d >= 0 && d <= 1) << v;
  }
}

TEST(OutputStage, ShortCurvesGiveTheApproximateIdentity) {
  for (int entries : {2, 1, 0}) {
    SCOPED_TRACE(entries);
    // The constant 777 would show in the tables if the tag's curves were used. The expected values
    // show that curves of two or fewer entries are replaced by a 4096-entry ramp.
    auto stage = Build(3, entries, [](int, int, int) { return uint16_t(777); });
    EXPECT_EQ(stage->outputEntries, 4096);
    EXPECT_DOUBLE_EQ(stage->stepDivisor, 15.0);
    // The error grows along the axis: 65534 gives 65520, which is 14 low, and the last index is
    // then exact, a jump of 15 in one step.
    const Point points[] = {{0, 0}, {15, 16}, {16, 17}, {65534, 65520}, {65535, 65535}};
    for (const Point& p : points) {
      SCOPED_TRACE(p.in);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(stage->tables[c][p.in], p.out);
    }
    for (int v = 0; v < 65535; ++v) {
      const int32_t d = stage->tables[1][v] - v;
      ASSERT_TRUE(d >= -15 && d <= 1) << v;
    }
  }
}

TEST(OutputStage, FourCurvesFillFourTablesAndUnusedChannelsKeepTheirCurves) {
  // Subtracting ch makes the curves differ by channel, so a swapped channel is noticed.
  auto four = Build(4, 256, [](int ch, int k, int) { return uint16_t(65535 - 257 * k - ch); });
  auto three = Build(3, 256, fixtures::Linear16);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(four->tables[c][0], 65535 - c);
    EXPECT_EQ(four->tables[c][257 * 100], 65535 - 25700 - c);
    // At k = 255 the curve value is -ch as a 16-bit number: 0 for channel 0 but 65535 for channel
    // 1. The table holds 65535 here for both, so its last index is fixed and does not come from
    // the curve.
    EXPECT_EQ(four->tables[c][65535], 65535);
  }
  // Channel 3 of a three-curve tag is the constructor's curve k read at the
  // tag's spacing.
  EXPECT_EQ(three->tables[3][257 * 100], 100);
  EXPECT_EQ(three->tables[3][65535], 65535);
}

TEST(OutputStage, CallerByteCurves) {
  std::vector<uint8_t> ramp(256);
  for (int k = 0; k < 256; ++k) ramp[k] = uint8_t(k);
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  ASSERT_EQ(stage->BuildFromBytes(ramp.data(), ramp.data(), ramp.data(), 256), 1);
  EXPECT_DOUBLE_EQ(stage->step, 257.0);
  EXPECT_DOUBLE_EQ(stage->stepDivisor, 256.0);
  // Bytes widen by 256 while entries sit 257 apart. With v = 257 * q + r the result is 256 * q +
  // r, which is v - q: 65534 has q = 254 and r = 256 and gives 65280. The loop stops before 65535
  // because that index is fixed at 65535.
  for (int v = 0; v < 65535; ++v) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(stage->tables[c][v], v - v / 257) << v;
    // Three caller curves leave the fourth table zero, its last index included, unlike a tag
    // build, which keeps the constructor's fourth curve.
    ASSERT_EQ(stage->tables[3][v], 0);
  }
  EXPECT_EQ(stage->tables[0][65534], 65280);
  EXPECT_EQ(stage->tables[2][65535], 65535);
  EXPECT_EQ(stage->tables[3][65535], 0);
}

// Decision: lengths 2 to 4096 other than 256 are spaced over the whole axis
// with a fraction of 0 to 1 per step; others, and null curves, are refused.
TEST(OutputStage, CallerCurvesOfOtherLengths) {
  struct Case {
    int n;
    int result;
  } cases[] = {{2, 1}, {17, 1}, {1024, 1}, {4096, 1}, {1, 0}, {0, 0}, {4097, 0}, {-3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Lengths of 0 and below still get one element, so the refusal is caused by the length and not
    // by a null pointer.
    std::vector<uint8_t> curve(c.n > 0 ? size_t(c.n) : 1);
    for (size_t k = 0; k < curve.size(); ++k)
      curve[k] = uint8_t(255 - (k * 255) / (curve.size() > 1 ? curve.size() - 1 : 1));
    auto stage = std::make_unique<CIccEngineOutputTable33>();
    ASSERT_EQ(stage->BuildFromBytes(curve.data(), curve.data(), curve.data(), c.n), c.result);
    if (c.result == 0) {
      // A refused build leaves the constructor's identity in place.
      EXPECT_EQ(stage->tables[0][100], 100);
      continue;
    }
    // A falling curve: white end at 0, and the last entry reached at the top.
    EXPECT_EQ(stage->tables[0][0], 255 * 256);
    EXPECT_LE(stage->tables[1][65534], 256);
    for (int v = 1; v < 65535; ++v) ASSERT_LE(stage->tables[2][v], stage->tables[2][v - 1]) << v;
  }
  std::vector<uint8_t> curve(256);
  CIccEngineOutputTable33 stage;
  EXPECT_EQ(stage.BuildFromBytes(nullptr, curve.data(), curve.data(), 256), 0);
  EXPECT_EQ(stage.BuildFromBytes(curve.data(), curve.data(), nullptr, 256), 0);
}

TEST(OutputStage, EightBitTableBuildsAsItsWidenedTable) {
  for (int outputs : {3, 4}) {
    SCOPED_TRACE(outputs);
    // Each channel falls at its own rate: at k = 255 channel 0 reaches 0 and channel 1 reaches 255
    // - 127 = 128, which widens to 32896.
    const fixtures::Lut8 lut8 = fixtures::MakeLut8(
        {3, outputs, 2, 256, 256}, [](const int*, uint8_t* out) { out[0] = out[1] = out[2] = 0; },
        nullptr, [](int ch, int k) { return uint8_t(255 - k / (ch + 1)); });
    auto tag8 = stagetest::Load(lut8);
    auto tag16 = stagetest::Load(stagetest::Widen(lut8));
    ASSERT_TRUE(tag8 && tag8->lut8 && tag16 && tag16->lut16);
    auto from8 = std::make_unique<CIccEngineOutputTable33>();
    auto from16 = std::make_unique<CIccEngineOutputTable33>();
    ASSERT_EQ(from8->BuildFromLut8(tag8->lut8), 1);
    ASSERT_EQ(from16->BuildFromLut16(tag16->lut16), 1);
    EXPECT_EQ(from8->outputChannels, outputs);
    EXPECT_EQ(from8->outputEntries, 256);
    EXPECT_EQ(from8->step, from16->step);
    EXPECT_EQ(from8->stepDivisor, from16->stepDivisor);
    // Whole arrays are compared, so with three outputs the unused fourth channel must match too.
    EXPECT_EQ(std::memcmp(from8->tables, from16->tables, sizeof from8->tables), 0);
    EXPECT_EQ(std::memcmp(from8->curves, from16->curves, sizeof from8->curves), 0);
  }
}

TEST(OutputStage, RefusesTagsItCannotHold) {
  struct Case {
    const char* what;
    int inputs, outputs, entries;
  } cases[] = {{"5 outputs", 3, 5, 256},
               {"0 outputs", 3, 0, 256},
               {"4097 entries", 3, 3, 4097},
               {"4 inputs", 4, 3, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tag = stagetest::MakeTag(c.inputs, c.outputs, 2, 2, c.entries);
    auto stage = std::make_unique<CIccEngineOutputTable33>();
    EXPECT_EQ(stage->BuildFromLut16(tag.get()), 0);
    // Zero channels and an identity table show that a refusal stores nothing from the tag.
    EXPECT_EQ(stage->outputChannels, 0);
    EXPECT_EQ(stage->tables[0][500], 500);
  }
  CIccEngineOutputTable33 stage;
  EXPECT_EQ(stage.BuildFromLut16(nullptr), 0);
  EXPECT_EQ(stage.BuildFromLut8(nullptr), 0);
}

TEST(OutputStage, ConvertByOutputMode) {
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  for (int c = 0; c < 4; ++c) {
    // The added 0x10000 puts each entry above 16 bits, so a conversion must keep only the low
    // bits: value 6 in channel 1 is 18 + 1 + 65536 = 65555, written as 19.
    for (int v = 0; v < 65536; ++v) stage->tables[c][v] = v * 3 + c + 0x10000;
  }
  stage->tables[0][5] = 300;  // an 8-bit form writes its low byte, 44
  const uint16_t in[8] = {5, 6, 7, 8, 100, 200, 300, 400};
  struct Case {
    int mode;
    int samples;  // per pixel read from work
    bool bytes;   // result in pixels
  } cases[] = {{ICC_OUT_16_3, 3, false},
               {ICC_OUT_8_3, 3, true},
               {ICC_OUT_16_4, 4, false},
               {ICC_OUT_8_4, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    stage->outputMode = c.mode;
    uint16_t work[8];
    std::memcpy(work, in, sizeof work);
    // The ninth byte is a guard: two four-sample pixels fill eight bytes and must leave it at
    // 0xEE.
    uint8_t pixels[9];
    std::memset(pixels, 0xEE, sizeof pixels);
    const int count = 8 / c.samples;
    stage->Convert(pixels, work, count);
    for (int s = 0; s < count * c.samples; ++s) {
      // The channel is the sample's position within its pixel, so sample 3 uses table 0 in the
      // three-channel modes and table 3 in the four-channel ones.
      const int32_t entry = stage->tables[s % c.samples][in[s]];
      if (c.bytes) {
        EXPECT_EQ(pixels[s], uint8_t(entry)) << s;
        EXPECT_EQ(work[s], in[s]);
      } else {
        EXPECT_EQ(work[s], uint16_t(entry)) << s;
      }
    }
    if (c.bytes) {
      EXPECT_EQ(pixels[count * c.samples], 0xEE);
    }
    if (!c.bytes) {
      EXPECT_EQ(pixels[0], 0xEE);
    }
  }
  EXPECT_EQ(uint8_t(300), 44);
  // 300 becomes 300 - 256 = 44: it is neither clamped to 255 nor reduced to its high byte, 1.
  stage->outputMode = ICC_OUT_8_3;
  uint16_t work[3] = {5, 0, 0};
  uint8_t pixels[3] = {};
  stage->Convert(pixels, work, 1);
  EXPECT_EQ(pixels[0], 44);

  // A mode outside the four forms must leave both buffers untouched.
  for (int mode : {4, -1, 7}) {
    SCOPED_TRACE(mode);
    stage->outputMode = mode;
    uint16_t w[8];
    std::memcpy(w, in, sizeof w);
    uint8_t p[8];
    std::memset(p, 0xEE, sizeof p);
    stage->Convert(p, w, 2);
    EXPECT_EQ(std::memcmp(w, in, sizeof w), 0);
    for (uint8_t b : p) EXPECT_EQ(b, 0xEE);
  }
}

TEST(OutputStage, Convert16AndEvaluatePixel) {
  auto three = Build(3, 256, [](int ch, int k, int) { return uint16_t(65535 - 257 * k - ch); });
  auto four = Build(4, 256, [](int ch, int k, int) { return uint16_t(65535 - 257 * k - ch); });
  // Multiples of 257 land exactly on curve entries. Sample 3 is 771, entry 3: as channel 0 of the
  // second three-channel pixel it gives 65535 - 771 = 64764, as channel 3 of the first
  // four-channel pixel 64761.
  uint16_t work[8] = {0, 257, 514, 771, 1028, 1285, 1542, 1799};
  uint16_t w3[8], w4[8];
  std::memcpy(w3, work, sizeof work);
  std::memcpy(w4, work, sizeof work);
  three->Convert16(w3, 2);
  four->Convert16(w4, 2);
  for (int s = 0; s < 6; ++s) EXPECT_EQ(w3[s], uint16_t(three->tables[s % 3][work[s]]));
  EXPECT_EQ(w3[6], work[6]);
  for (int s = 0; s < 8; ++s) EXPECT_EQ(w4[s], uint16_t(four->tables[s % 4][work[s]]));

  // The values are replaced in place. 70000 and -4 are outside the table and are read as 65535 and
  // 0; the fourth value keeps its 9 because this stage has three channels.
  int32_t c0 = 257, c1 = 70000, c2 = -4, c3 = 9;
  three->EvaluatePixel(c0, c1, c2, c3);
  EXPECT_EQ(c0, three->tables[0][257]);
  EXPECT_EQ(c1, three->tables[1][65535]);
  EXPECT_EQ(c2, three->tables[2][0]);
  EXPECT_EQ(c3, 9);
}

}  // namespace
