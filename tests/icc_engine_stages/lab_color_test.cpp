// The Lab record (LCh derivation, adjustment limits, Lab to linear RGB) and
// the colour stage's grid operations built on it. Expected values are the
// stated examples; the RGB figures were checked with an independent
// long-double evaluation of the same formulas (see ToRgbValues).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/LabColor.h"

namespace {

// The second SetLab must redo every derived field, since one record is reused for all the cases
// and a value left from the case before would show up here.
TEST(LabColor, ClearAndSetLab) {
  LabColor lab;
  lab.SetLab(1, 2, 3);
  lab.Clear();
  // Walks the record as eight doubles in a row starting at L, so the check depends on the member
  // layout of LabColor. A field added, moved or given another type there means revisiting this
  // loop.
  const double* fields = &lab.L;
  for (int f = 0; f < 8; ++f) EXPECT_EQ(fields[f], 0.0) << f;

  struct Case {
    double L, a, b, C, h;
  } cases[] = {
      {50, 0, 0, 0, 0},
      {50, 3, 4, 5, std::atan2(4.0, 3.0) * 57.2958},
      {50, 0, -10, 10, std::atan2(-10.0, 0.0) * 57.2958 + 360},
      {70, -20, 0, 20, std::acos(-1.0) * 57.2958},
  };
  // Hue is atan2(b, a) in degrees, with 360 added when it is negative, so it stays in 0..360. A
  // grey has chroma 0 and hue 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    lab.SetLab(c.L, c.a, c.b);
    EXPECT_EQ(lab.L, c.L);
    EXPECT_DOUBLE_EQ(lab.C, c.C);
    EXPECT_NEAR(lab.h, c.h, 1e-9);
  }
  // 57.2958 is not exactly 180 / pi: the negative quarter turn lands just
  // below 270.
  lab.SetLab(50, 0, -10);
  // 57.2958 is about 0.00002 too large, so the quarter turn comes to -90.00003 and the hue to
  // 269.99997. A more exact constant in SetLab could fail the first of these two checks.
  EXPECT_LT(lab.h, 270.0);
  EXPECT_GT(lab.h, 269.999);
}

// Each case pushes one of L, C and h past an end of its range. L and C stop at 0 and 100, while
// the hue goes round: 350 + 30 gives 20 and 10 - 30 gives 340.
TEST(LabColor, AdjustLChLimits) {
  struct Case {
    const char* what;
    double L, a, b;     // start
    double dL, dC, dh;  // shift
    double expectL, expectC, expectH;
  } cases[] = {
      {"L up to 100", 50, 0, 0, 60, 0, 0, 100, 0, 0},
      {"L down to 0", 50, 0, 0, -80, 0, 0, 0, 0, 0},
      {"C limited to 100", 50, 10, 0, 0, 200, 0, 50, 100, 0},
      {"C not below 0", 50, 10, 0, 0, -30, 0, 50, 0, 0},
      {"hue wraps up", 50, 10 * std::cos(350 / 57.2958), 10 * std::sin(350 / 57.2958), 0, 0, 30, 50,
       10, 20},
      {"hue wraps down", 50, 10 * std::cos(10 / 57.2958), 10 * std::sin(10 / 57.2958), 0, 0, -30,
       50, 10, 340},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LabColor lab;
    lab.SetLab(c.L, c.a, c.b);
    lab.AdjustLCh(c.dL, c.dC, c.dh);
    EXPECT_DOUBLE_EQ(lab.L, c.expectL);
    EXPECT_NEAR(lab.C, c.expectC, 1e-9);
    EXPECT_NEAR(lab.h, c.expectH, 1e-3);  // 57.2958 is not quite 180 / pi
    // a and b must be recomputed from the limited chroma and the wrapped hue, not from the values
    // before the limits. The tolerance is tight enough that AdjustLCh has to use this same rounded
    // factor; pi / 180 in full would differ by more than 1e-12 at hue 340.
    EXPECT_NEAR(lab.a, lab.C * std::cos(lab.h * 0.0174533), 1e-12);
    EXPECT_NEAR(lab.b, lab.C * std::sin(lab.h * 0.0174533), 1e-12);
  }
}

// The matrix figures, evaluated independently in long double:
// L = 100: 255.514, 255.495, 255.506 before the limit; L = 50: 47.470,
// 47.467, 47.469; L = 0: 0.5 each.
long double RefChannel(long double L, int channel) {
  // Holds for neutral colours only: with a = b = 0 the X and Z terms share fy with Y, so no a or b
  // enters the formula.
  long double fy, Y;
  if (L > 7.9996L) {
    // For L = 50, fy is 66 / 116 = 0.5690 and Y is 0.1842.
    fy = (L + 16) / 116.0L;
    Y = fy * fy * fy;
  } else {
    Y = L / 903.3L;
    fy = 7.787L * Y + 0.137931L;
  }
  // The comparisons act as factors of 0 or 1 that pick the cubic or the linear part. In the linear
  // part 0.1284... is 1 / 7.787, which undoes the step that made fy from Y.
  const long double X = fy * fy * fy * 0.9643L * (fy > 0.2069L) +
                        (fy <= 0.2069L) * (fy - 0.137931L) * 0.1284191601386927L * 0.9643L;
  const long double Z = fy * fy * fy * 0.8251L * (fy > 0.2069L) +
                        (fy <= 0.2069L) * (fy - 0.137931L) * 0.1284191601386927L * 0.8251L;
  const long double m[3][3] = {
      {3.1336L, -1.6168L, -0.4907L}, {-0.9787L, 1.9161L, 0.0335L}, {0.0721L, -0.2291L, 1.4054L}};
  // The added 0.5 turns a later cut to an integer into rounding, and it is why black gives 0.5 and
  // not 0.
  return (m[channel][0] * X + m[channel][1] * Y + m[channel][2] * Z) * 255 + 0.5L;
}

TEST(LabColor, ToRgbValues) {
  struct Case {
    double L;
    double R, G, B;  // after the limits
  } cases[] = {{100, 255.0, 255.0, 255.0}, {50, 47.470, 47.467, 47.469}, {0, 0.5, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    LabColor lab;
    lab.SetLab(c.L, 0, 0);
    EXPECT_NEAR(lab.R, c.R, 5e-4);
    EXPECT_NEAR(lab.G, c.G, 5e-4);
    EXPECT_NEAR(lab.B, c.B, 5e-4);
    const double got[3] = {lab.R, lab.G, lab.B};
    for (int ch = 0; ch < 3; ++ch) {
      const long double ref = RefChannel(c.L, ch);
      // Only the upper limit is applied to the reference, as these neutrals never fall below 0.5.
      EXPECT_NEAR(got[ch], double(ref > 255 ? 255 : ref), 1e-6);
    }
  }
  // The record holds limited values, so the figures above 255 can only be checked on the reference
  // itself.
  EXPECT_NEAR(double(RefChannel(100, 0)), 255.514, 5e-4);
  EXPECT_NEAR(double(RefChannel(100, 1)), 255.495, 5e-4);
  EXPECT_NEAR(double(RefChannel(100, 2)), 255.506, 5e-4);
  // Saturated colours are limited to 0..255.
  LabColor lab;
  lab.SetLab(50, 120, -120);
  EXPECT_EQ(lab.G, 0.0);
  lab.SetLab(90, -120, 120);
  EXPECT_EQ(lab.R, 0.0);
  EXPECT_LE(lab.G, 255.0);
}

// The L cases fit a high byte of 2.55 times the whole part, cut down, and a low byte of the
// fraction times 256: 50.5 gives 127 and 128, hence 0x7F80. The a and b cases are 0x8000 plus 256
// times the value, held between 0 and 0xFF00, so 127.5 encodes like 127. NaN gives the code of
// zero in both.
TEST(LabColor, Encodings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int32_t got, expected;
  } cases[] = {
      {"EncodeL(100)", EncodeL(100), 0xFF00},
      {"EncodeL(50.5)", EncodeL(50.5), 0x7F80},
      {"EncodeL(0)", EncodeL(0), 0},
      {"EncodeL(-3)", EncodeL(-3), 0},
      {"EncodeL(NaN)", EncodeL(nan), 0},
      {"EncodeL(99.999)", EncodeL(99.999), (252 << 8) | 0},  // low byte 256 wraps to 0
      {"EncodeL(150), limited", EncodeL(150), 0xFF00},
      {"EncodeL(1e300), limited", EncodeL(1e300), 0xFF00},
      {"EncodeAB(200)", EncodeAB(200), 0xFF00},
      {"EncodeAB(127.5)", EncodeAB(127.5), 0xFF00},
      {"EncodeAB(127)", EncodeAB(127), 0x8000 + 32512},
      {"EncodeAB(1.5)", EncodeAB(1.5), 0x8000 + 384},
      {"EncodeAB(0)", EncodeAB(0), 0x8000},
      {"EncodeAB(-0.001)", EncodeAB(-0.001), 0x8000},
      {"EncodeAB(-1.5)", EncodeAB(-1.5), 0x8000 - 384},
      {"EncodeAB(-128)", EncodeAB(-128), 0},
      {"EncodeAB(-128.5)", EncodeAB(-128.5), 0},
      {"EncodeAB(-200)", EncodeAB(-200), 0},
      {"EncodeAB(NaN)", EncodeAB(nan), 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
  // Decoding uses the low 16 bits only. L spreads 0..65535 over 0..100, whereas EncodeL puts 100
  // at 0xFF00, so decoding and encoding again does not return the same number.
  struct Decode {
    const char* what;
    double got, expected;
  } decodes[] = {
      {"DecodeAB(0x8000)", DecodeAB(0x8000), 0.0},
      {"DecodeAB(0)", DecodeAB(0), -128.0},
      {"DecodeAB(0xFFFF)", DecodeAB(0xFFFF), 32767 / 256.0},
      {"DecodeAB high bits", DecodeAB(0x12348000), 0.0},
      {"DecodeL(65535)", DecodeL(65535), 65535 * 0.0015259021896696422},
      {"DecodeL(0)", DecodeL(0), 0.0},
      {"DecodeL high bits", DecodeL(0x10000 + 655), 655 * 0.0015259021896696422},
  };
  for (const Decode& d : decodes) {
    SCOPED_TRACE(d.what);
    // Compared exactly, so the scale in DecodeL must be the same double as the one written in the
    // cases.
    EXPECT_EQ(d.got, d.expected);
  }
  EXPECT_NEAR(DecodeL(65535), 100.0, 1e-12);
}

// A grid of three Lab nodes per axis, written straight into a stage.
std::unique_ptr<CIccEngineColorTable33> LabStage() {
  // Nine nodes per axis, i slowest and k fastest, with four values per node.
  auto stage = std::make_unique<CIccEngineColorTable33>();
  std::vector<int32_t> nodes(9 * 9 * 9 * 4);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 9; ++k) {
        int32_t* n = &nodes[((i * 9 + j) * 9 + k) * 4];
        // Eight steps of 8191 reach only 65528, so the last node is set to 65535 to decode as L =
        // 100.
        n[0] = i == 8 ? 65535 : i * 8191;
        // One step of 0x1000 is 16 units, so a and b run from -64 to 64 and index 4 is neutral.
        n[1] = 0x8000 + (j - 4) * 0x1000;
        n[2] = 0x8000 + (k - 4) * 0x1000;
        // A marker in the fourth value, which lets the tests see whether a grid operation writes
        // there.
        n[3] = 77;
      }
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(stage->SetGrid(nodes.data(), 9), 1);
  return stage;
}

TEST(LabGrid, LabToRgbColorTable) {
  auto stage = LabStage();
  // Grey nodes (a = b = 0): L = 0, 50 and 100 as the examples give.
  stage->grid[4][4][4][0] = 32767;  // L 49.9992...
  // Converts the grid in place, so the node above has to be changed before this call.
  EXPECT_EQ(stage->LabToRgbColorTable(), 11);
  struct Case {
    int i;
    int32_t expected;
  } cases[] = {{0, 0}, {8, 255 * 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(stage->grid[c.i][4][4][ch], c.expected);
  }
  // The channels come to about 47.47; the fraction is cut off before scaling by 256, which gives
  // 12032.
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(stage->grid[4][4][4][ch], 47 * 256);
  EXPECT_EQ(stage->grid[4][4][4][3], 77);  // the fourth value is not touched
  // Every node as SetLab makes it.
  auto fresh = LabStage();
  size_t wrong = 0;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 9; ++k) {
        // This node was overwritten in stage but not in fresh, so the two are not comparable.
        if (i == 4 && j == 4 && k == 4) continue;
        const int32_t* n = fresh->grid[i][j][k];
        LabColor lab;
        lab.SetLab(DecodeL(n[0]), DecodeAB(n[1]), DecodeAB(n[2]));
        wrong += stage->grid[i][j][k][0] != int32_t(lab.R) * 256;
        wrong += stage->grid[i][j][k][1] != int32_t(lab.G) * 256;
        wrong += stage->grid[i][j][k][2] != int32_t(lab.B) * 256;
      }
  EXPECT_EQ(wrong, 0u);
}

// Each node should equal a decode, SetLab, AdjustLCh and encode done by hand. In the last case
// every node ends at L = 0 and chroma 100, greys included.
TEST(LabGrid, AdjustColorTable) {
  struct Case {
    const char* what;
    double dL, dC, dh;
  } cases[] = {{"no shift", 0, 0, 0},
               {"lighter", 10, 0, 0},
               {"more chroma", 0, 15, 0},
               {"hue", 0, 0, 45},
               {"all, limits", -120, 300, -400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stage = LabStage();
    // The adjustment overwrites its input, so the starting nodes are read from a second, untouched
    // stage.
    auto fresh = LabStage();
    EXPECT_EQ(stage->AdjustColorTable(c.dL, c.dC, c.dh), 1);
    size_t wrong = 0;
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j)
        for (int k = 0; k < 9; ++k) {
          const int32_t* n = fresh->grid[i][j][k];
          LabColor lab;
          lab.SetLab(DecodeL(n[0]), DecodeAB(n[1]), DecodeAB(n[2]));
          lab.AdjustLCh(c.dL, c.dC, c.dh);
          const int32_t* s = stage->grid[i][j][k];
          wrong += s[0] != EncodeL(lab.L) || s[1] != EncodeAB(lab.a) || s[2] != EncodeAB(lab.b);
          wrong += s[3] != 77;
          wrong += s[0] < 0 || s[0] > 0xFFFF || s[1] < 0 || s[1] > 0xFFFF;
        }
    EXPECT_EQ(wrong, 0u);
  }
  // A grey node keeps a = b = 0 (0x8000); L 100 encodes as 0xFF00.
  auto stage = LabStage();
  // A zero shift still rewrites the nodes: the top L goes in as 65535, decodes to 100 and comes
  // back as 0xFF00.
  stage->AdjustColorTable(0, 0, 0);
  EXPECT_EQ(stage->grid[8][4][4][0], 0xFF00);
  EXPECT_EQ(stage->grid[8][4][4][1], 0x8000);
  EXPECT_EQ(stage->grid[8][4][4][2], 0x8000);
}

}  // namespace
