// KS_Icc_Adjust and ReplaceOutputStage: statuses, shifts that start again
// from the profile's grid, the caller's curves in place of the output stage
// (gamma included), curve lengths other than 256, refusals and chains that
// are not whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/globals.h"
#include "conversion_fixtures.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineOutputTable.h"

namespace {

using conversion_test::Build;
using conversion_test::GetProfiles;

std::vector<uint8_t> Identity(int n = 256) {
  std::vector<uint8_t> curve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) curve[size_t(k)] = uint8_t(k * 255 / (n - 1));
  return curve;
}

int Adjust(double dL, double dC, double dh, const std::vector<uint8_t>& curve) {
  return KS_Icc_Adjust(dL, dC, dh, curve.data(), curve.data(), curve.data(), int(curve.size()));
}

int SetUpMatrix(int mode, int kind) {
  return Build(GetProfiles().rgbIn.c_str(), "NULL", mode, kind);
}

// 8-bit RGB through the current chain (formats 1 and 2) or 16-bit RGB
// (formats 5 and 6): the result bytes.
std::vector<uint8_t> ConvertSample() {
  const int w = 300;
  const int format = g_IccEngine.pixelFormat;
  std::vector<uint8_t> b8(4 * w);
  std::vector<uint16_t> b16(4 * w);
  const bool in16 = format >= ICC_PIX_16_TO_8_3;
  auto src = fixtures::PatternPixels(w, 1, 3, in16 ? 16 : 8, 11);
  std::memcpy(in16 ? static_cast<void*>(b16.data()) : b8.data(), src.data(), src.size());
  EXPECT_EQ(KS_Icc_Convert(b8.data(), b16.data(), w), 1);
  const bool out8 = format == ICC_PIX_8_TO_8_3 || format == ICC_PIX_16_TO_8_3;
  if (out8) return std::vector<uint8_t>(b8.begin(), b8.begin() + 3 * w);
  auto* p = reinterpret_cast<const uint8_t*>(b16.data());
  return std::vector<uint8_t>(p, p + 6 * w);
}

TEST(IccAdjust, StatusByKind) {
  const auto& p = GetProfiles();
  const std::vector<uint8_t> id = Identity();
  struct Case {
    const char* src;
    const char* dst;
    int mode, kind, built, adjusted;
  };
  const Case cases[] = {
      {"in", "NULL", 0, 8, 8, 12},      {"in", "NULL", 0, 10, 10, 12},
      {"in", "NULL", 0, 12, 10, 12},    {"in", "NULL", 1, 9, 9, 13},
      {"in", "NULL", 1, 11, 11, 13},    {"in", "NULL", 0, 13, 11, 13},
      {"in", "rgb", 0, 0, 0, 14},       {"in", "rgb", 0, 1, 1, 14},
      {"in", "NULL", 0, 2, 2, 14},      {"in", "NULL", 0, 3, 3, 14},
      {"in", "cmyk", 0, 4, 4, 14},      {"Lab", "rgb", 2, 0, 0, 14},
      {nullptr, nullptr, 0, 0, 14, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " mode " + std::to_string(c.mode));
    const char* src = c.src && std::strcmp(c.src, "in") == 0 ? p.rgbIn.c_str() : c.src;
    const char* dst = !c.dst                            ? nullptr
                      : std::strcmp(c.dst, "rgb") == 0  ? p.rgbOut.c_str()
                      : std::strcmp(c.dst, "cmyk") == 0 ? p.cmykOut.c_str()
                                                        : c.dst;
    ASSERT_EQ(Build(src, dst, c.mode, c.kind), c.built);
    const int format = g_IccEngine.pixelFormat;
    EXPECT_EQ(Adjust(0.0, 0.0, 0.0, id), c.adjusted);
    EXPECT_EQ(g_IccEngine.status, c.adjusted);
    // The pixel format stays: kind 12 shares it with 8 and 10, 13 with 9
    // and 11.
    EXPECT_EQ(g_IccEngine.pixelFormat, format);
    // A second call works on 12 and 13 the same way.
    EXPECT_EQ(Adjust(5.0, 0.0, 0.0, id), c.adjusted);
    if (c.adjusted == ICC_NONE) {
      uint8_t px[12] = {};
      EXPECT_EQ(KS_Icc_Convert2(px, px, 1), -1);
      EXPECT_EQ(KS_Icc_Convert(px, px, 1), -1);
      EXPECT_EQ(KS_Icc_Initial(1), -1);
    }
  }
}

TEST(IccAdjust, ReplaceOutputStageByStatus) {
  const std::vector<uint8_t> id = Identity();
  struct Case {
    int kind, mode, before, after, outputMode;
  } cases[] = {{8, 0, 8, 12, ICC_OUT_8_3},
               {10, 0, 10, 12, ICC_OUT_8_3},
               {9, 1, 9, 13, ICC_OUT_16_3},
               {11, 1, 11, 13, ICC_OUT_16_3},
               {0, 0, 0, 14, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const int built = c.kind == 0
                          ? Build(GetProfiles().rgbIn.c_str(), GetProfiles().rgbOut.c_str(), 0, 0)
                          : SetUpMatrix(c.mode, c.kind);
    ASSERT_EQ(built, c.before);
    const CIccEngineBase* old = g_IccEngine.stages[2].get();
    EXPECT_EQ(g_IccEngine.ReplaceOutputStage(id.data(), id.data(), id.data(), 256), c.after);
    if (c.after == ICC_NONE) {
      EXPECT_EQ(g_IccEngine.stages[2].get(), old);
      continue;
    }
    EXPECT_NE(g_IccEngine.stages[2].get(), old);
    const CIccEngineOutputTable33* out = g_IccEngine.OutputStage();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->outputMode, c.outputMode);
    // 256 entries keep the stored step of 257 and the divisor of 256.
    EXPECT_EQ(out->step, 257.0);
    EXPECT_EQ(out->stepDivisor, 256.0);
    // Identity bytes map v to v - v / 257 below the top (then >> 8 for
    // 8-bit results); the fourth table is 0.
    for (int v : {0, 1, 256, 257, 30000, 65534, 65535}) {
      SCOPED_TRACE(v);
      const int expect16 = v == 65535 ? 65535 : v - v / 257;
      const int expect = c.outputMode == ICC_OUT_8_3 ? expect16 >> 8 : expect16;
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out->tables[ch][v], expect);
      EXPECT_EQ(out->tables[3][v], 0);
    }
    // And again on 12 or 13: the same status.
    EXPECT_EQ(g_IccEngine.ReplaceOutputStage(id.data(), id.data(), id.data(), 256), c.after);
  }
}

TEST(IccAdjust, ShiftsStartFromTheProfileEachTime) {
  const std::vector<uint8_t> id = Identity();
  ASSERT_EQ(SetUpMatrix(0, 10), 10);
  ASSERT_EQ(Adjust(20.0, 15.0, 30.0, id), 12);
  const std::vector<uint8_t> once = ConvertSample();
  ASSERT_EQ(Adjust(20.0, 15.0, 30.0, id), 12);
  EXPECT_EQ(ConvertSample(), once);
  ASSERT_EQ(Adjust(0.0, 0.0, 0.0, id), 12);
  const std::vector<uint8_t> plain = ConvertSample();
  EXPECT_NE(plain, once);
  // No shift after shifts equals no shift on a fresh chain.
  ASSERT_EQ(SetUpMatrix(0, 10), 10);
  ASSERT_EQ(Adjust(0.0, 0.0, 0.0, id), 12);
  EXPECT_EQ(ConvertSample(), plain);
}

TEST(IccAdjust, CallerCurvesReplaceTheGamma) {
  const std::vector<uint8_t> id = Identity();
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const int gammaKind = mode == 0 ? 8 : 9, linearKind = mode == 0 ? 10 : 11;
    ASSERT_EQ(SetUpMatrix(mode, gammaKind), gammaKind);
    const std::vector<uint8_t> withGamma = ConvertSample();
    ASSERT_EQ(Adjust(0.0, 0.0, 0.0, id), mode == 0 ? 12 : 13);
    const std::vector<uint8_t> gammaThenCurves = ConvertSample();
    ASSERT_EQ(SetUpMatrix(mode, linearKind), linearKind);
    ASSERT_EQ(Adjust(0.0, 0.0, 0.0, id), mode == 0 ? 12 : 13);
    // The gamma of kind 8/9 is gone: the same as the linear kind with the
    // same curves.
    EXPECT_EQ(gammaThenCurves, ConvertSample());
    EXPECT_NE(gammaThenCurves, withGamma);
  }
  // With identity output curves in the profile, curves holding the gamma
  // give kind 8's result back: within a level almost everywhere, and within
  // 6 in the first step of the curve, where the gamma rises from 0 to 21
  // over one step and the straight line between entries falls short of it.
  const std::string linear = GetProfiles().rgbInLinearOut;
  ASSERT_EQ(Build(linear.c_str(), "NULL", 0, 8), 8);
  const std::vector<uint8_t> kind8 = ConvertSample();
  std::vector<uint8_t> gamma(256);
  for (int k = 0; k < 256; ++k) {
    gamma[size_t(k)] = uint8_t(255 * std::pow(k / 255.0, 0.454545) + 0.5);
  }
  ASSERT_EQ(Build(linear.c_str(), "NULL", 0, 10), 10);
  ASSERT_EQ(Adjust(0.0, 0.0, 0.0, gamma), 12);
  const std::vector<uint8_t> curved = ConvertSample();
  ASSERT_EQ(curved.size(), kind8.size());
  int worst = 0;
  size_t off = 0;
  for (size_t i = 0; i < curved.size(); ++i) {
    const int d = std::abs(curved[i] - kind8[i]);
    worst = std::max(worst, d);
    if (d > 1) {
      ++off;
      EXPECT_LE(kind8[i], 21);
    }
  }
  EXPECT_LE(worst, 6);
  EXPECT_LT(off, curved.size() / 20);
}

TEST(IccAdjust, RefusedInputSetsNoneAndKeepsTheStages) {
  const std::vector<uint8_t> id = Identity();
  const uint8_t* c = id.data();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double dL, dC, dh;
    const uint8_t *c0, *c1, *c2;
    int n;
  };
  const Case cases[] = {
      {"null first curve", 0, 0, 0, nullptr, c, c, 256},
      {"null second curve", 0, 0, 0, c, nullptr, c, 256},
      {"null third curve", 0, 0, 0, c, c, nullptr, 256},
      {"length 1", 0, 0, 0, c, c, c, 1},
      {"length 0", 0, 0, 0, c, c, c, 0},
      {"length -5", 0, 0, 0, c, c, c, -5},
      {"length 4097", 0, 0, 0, c, c, c, 4097},
      {"NaN lightness", nan, 0, 0, c, c, c, 256},
      {"NaN chroma", 0, nan, 0, c, c, c, 256},
      {"NaN hue", 0, 0, nan, c, c, c, 256},
      {"infinite lightness", inf, 0, 0, c, c, c, 256},
      {"minus infinite chroma", 0, -inf, 0, c, c, c, 256},
      {"infinite hue", 0, 0, inf, c, c, c, 256},
  };
  for (const Case& k : cases) {
    for (int kind : {8, 12}) {
      SCOPED_TRACE(std::string(k.what) + ", kind " + std::to_string(kind));
      ASSERT_EQ(SetUpMatrix(0, kind == 8 ? 8 : 10), kind == 8 ? 8 : 10);
      if (kind == 12) {
        ASSERT_EQ(Adjust(0.0, 0.0, 0.0, id), 12);
      }
      std::vector<const CIccEngineBase*> before;
      for (const auto& s : g_IccEngine.stages) before.push_back(s.get());
      const int mode = g_IccEngine.OutputStage()->outputMode;
      const int32_t step0 = g_IccEngine.OutputStage()->tables[0][1000];
      EXPECT_EQ(KS_Icc_Adjust(k.dL, k.dC, k.dh, k.c0, k.c1, k.c2, k.n), ICC_NONE);
      EXPECT_EQ(g_IccEngine.status, ICC_NONE);
      ASSERT_EQ(g_IccEngine.stages.size(), before.size());
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(g_IccEngine.stages[i].get(), before[i]);
      EXPECT_EQ(g_IccEngine.OutputStage()->outputMode, mode);
      EXPECT_EQ(g_IccEngine.OutputStage()->tables[0][1000], step0);
    }
  }
  // On a status outside 8..13 nothing is read: null curves are harmless.
  ASSERT_EQ(Build(GetProfiles().rgbIn.c_str(), GetProfiles().rgbOut.c_str(), 0, 0), 0);
  EXPECT_EQ(KS_Icc_Adjust(nan, 0, 0, nullptr, nullptr, nullptr, -1), ICC_NONE);
  // And the next set-up rebuilds.
  EXPECT_EQ(SetUpMatrix(0, 10), 10);
  EXPECT_EQ(Adjust(0.0, 0.0, 0.0, id), 12);
}

TEST(IccAdjust, ChainsWithoutAllStagesSetNone) {
  const std::vector<uint8_t> id = Identity();
  for (size_t keep : {size_t(0), size_t(1), size_t(2)}) {
    for (int kind : {8, 11}) {
      SCOPED_TRACE("stages " + std::to_string(keep) + ", kind " + std::to_string(kind));
      ASSERT_EQ(SetUpMatrix(kind == 11 ? 1 : 0, kind), kind);
      // What a build that failed part-way can leave, with a status that
      // would otherwise let the adjustment run.
      g_IccEngine.stages.resize(keep);
      EXPECT_EQ(Adjust(3.0, 2.0, 1.0, id), ICC_NONE);
      EXPECT_EQ(g_IccEngine.stages.size(), keep);
      g_IccEngine.status = kind;
      // Only a list with a colour stage (two stages or more) is re-derived.
      EXPECT_EQ(g_IccEngine.ResetColorStage(0.0, 0.0, 0.0), keep >= 2 ? kind : ICC_NONE);
      EXPECT_EQ(g_IccEngine.ReplaceOutputStage(id.data(), id.data(), id.data(), 256), ICC_NONE);
      EXPECT_EQ(g_IccEngine.stages.size(), keep);
    }
  }
  // A new engine: no stages, status 14.
  CIccEngine fresh;
  EXPECT_EQ(fresh.ReplaceOutputStage(id.data(), id.data(), id.data(), 256), ICC_NONE);
  EXPECT_TRUE(fresh.stages.empty());
  KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(Adjust(0.0, 0.0, 0.0, id), ICC_NONE);
}

// The table entry an n-entry byte curve gives for sample v, computed in long
// double from the curve's definition: entries 65535 / (n - 1) apart, the
// fraction measured against the same spacing.
long double CurveModel(const std::vector<uint8_t>& curve, int v) {
  const long double step = 65535.0L / (curve.size() - 1);
  const size_t idx = size_t(v / step);
  const long double f = (v - idx * step) / step;
  const long double a = curve[idx] * 256.0L;
  const long double b = idx + 1 < curve.size() ? curve[idx + 1] * 256.0L : a;
  return a * (1 - f) + b * f;
}

TEST(IccAdjust, CurvesOfOtherLengthsSpanTheAxis) {
  struct Case {
    const char* what;
    std::vector<uint8_t> curve;
  };
  std::vector<uint8_t> falling(1024);
  for (int k = 0; k < 1024; ++k) falling[size_t(k)] = uint8_t(255 - (k * 255) / 1023);
  std::vector<uint8_t> wave(4096);
  for (int k = 0; k < 4096; ++k)
    wave[size_t(k)] = uint8_t(127.5 + 127.5 * std::sin(k * 3.14159265358979 / 700));
  const Case cases[] = {
      {"1024 entries, falling", falling},
      {"2 entries", {0, 255}},
      {"3 entries", {255, 0, 255}},
      {"4096 entries", wave},
  };
  for (const Case& c : cases) {
    for (int kind : {10, 11}) {
      SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind));
      ASSERT_EQ(SetUpMatrix(kind == 11 ? 1 : 0, kind), kind);
      ASSERT_EQ(KS_Icc_Adjust(0.0, 0.0, 0.0, c.curve.data(), c.curve.data(), c.curve.data(),
                              int(c.curve.size())),
                kind == 10 ? 12 : 13);
      const CIccEngineOutputTable33* out = g_IccEngine.OutputStage();
      ASSERT_NE(out, nullptr);
      EXPECT_DOUBLE_EQ(out->step, 65535.0 / (c.curve.size() - 1));
      EXPECT_EQ(out->stepDivisor, out->step);
      int worst = 0;
      for (int v = 0; v < 65535; ++v) {
        const long double model = CurveModel(c.curve, v);
        const int expect16 = int(model + 0.5L);
        const int expect = kind == 10 ? expect16 >> 8 : expect16;
        worst = std::max(worst, std::abs(out->tables[0][v] - expect));
        // Never outside what the curve holds (no overshoot, no wrap).
        ASSERT_GE(out->tables[1][v], 0);
        ASSERT_LE(out->tables[1][v], kind == 10 ? 255 : 65280);
      }
      EXPECT_LE(worst, 1);
      // The last step ends on the last entry without running past it.
      const int a = c.curve[c.curve.size() - 2] * 256, b = c.curve.back() * 256;
      const int top = kind == 10 ? out->tables[2][65534] << 8 : out->tables[2][65534];
      EXPECT_GE(top, std::min(a, b) - 256);
      EXPECT_LE(top, std::max(a, b));
      EXPECT_EQ(out->tables[2][0], kind == 10 ? c.curve[0] : c.curve[0] * 256);
    }
  }
}

}  // namespace
