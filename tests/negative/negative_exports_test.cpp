// The KS_Negative_* exports as a driver calls them, on the global converter.
#include <gtest/gtest.h>

#include <vector>

#include "api/globals.h"
#include "negative_images.h"
#include "scancolor/scancolor.h"

namespace {

class NegativeExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global converter outlives each test: start every test the same way.
    uint16_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(10 * i);
    KS_Negative_SetExposureTable(256, 256, 256, t, t, t);
    g_Negative.measureFlag = 0;
    g_Negative.stats.filmClass = FilmNone;
    KS_Negative_Adjust(0, 0, 0, 0, 0);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(NegativeExports, GetExposureReportsTheBases) {
  short r = 0, g = 0, b = 0;
  auto frame = negative_images::MaskedChart(100, 80, 8);
  KS_Negative_Input(frame.data(), 100, 80, 0, 0, 100, 80, &r, &g, &b, 8, 1);
  EXPECT_EQ(KS_Negative_GetExposure(&r, &g, &b), 0);
  EXPECT_EQ(r, 150);
  EXPECT_EQ(g, 350);
  EXPECT_EQ(b, 550);
  EXPECT_EQ(KS_Negative_GetExposure(nullptr, nullptr, nullptr), 0);
}

TEST_F(NegativeExports, TwoPassSequence) {
  auto frame = negative_images::MaskedChart(150, 100, 8);
  short r = -1, g = -1, b = -1;
  // Pass 1 measures: -1 with the exposures that carry each film base to 168.
  EXPECT_EQ(KS_Negative_Adjust(0, 0, 0, 0, 0), 1);
  EXPECT_EQ(KS_Negative_Input(frame.data(), 150, 100, 0, 0, 150, 100, &r, &g, &b, 8, 1), -1);
  const double* bright = g_Negative.stats.brightLevel;
  auto expect = [](int base, double level) {
    int v = static_cast<int>(base * (168.0 / level)) / 10 * 10;
    return v > 800 ? 800 : v;
  };
  EXPECT_EQ(r, expect(150, bright[0]));
  EXPECT_EQ(g, expect(350, bright[1]));
  EXPECT_EQ(b, expect(550, bright[2]));
  EXPECT_EQ(g_Negative.measureFlag, 1);
  EXPECT_EQ(g_Negative.stats.selectedCount, 0);  // no mid-tones in a measurement
  const int32_t cls = g_Negative.stats.filmClass;
  EXPECT_EQ(cls, FilmNormal);
  for (double s : g_Negative.exposureScale) EXPECT_EQ(s, 1.0);
  // Pass 2 analyses with the class of pass 1 and builds the curves.
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  EXPECT_EQ(g_Negative.stats.filmClass, cls);
  r = g = b = 7;
  EXPECT_EQ(KS_Negative_Input(frame.data(), 150, 100, 0, 0, 150, 100, &r, &g, &b, 8, 1), 0);
  EXPECT_EQ(r, 7);  // untouched on success
  EXPECT_EQ(g_Negative.measureFlag, 0);
  EXPECT_EQ(g_Negative.stats.status, 1);
  EXPECT_GT(g_Negative.stats.selectedCount, 0);
  // A third call measures again.
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  EXPECT_EQ(KS_Negative_Input(frame.data(), 150, 100, 0, 0, 150, 100, &r, &g, &b, 8, 1), -1);
  EXPECT_EQ(g_Negative.measureFlag, 1);
  // Any other mode analyses at once.
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  EXPECT_EQ(KS_Negative_Input(frame.data(), 150, 100, 0, 0, 150, 100, &r, &g, &b, 8, 2), 0);
  EXPECT_EQ(g_Negative.measureFlag, 0);
}

TEST_F(NegativeExports, MeasuringTooSmallARegionCapsEveryExposure) {
  auto frame = negative_images::MaskedChart(100, 80, 8);
  short r = 0, g = 0, b = 0;
  EXPECT_EQ(KS_Negative_Input(frame.data(), 100, 80, 0, 0, 16, 16, &r, &g, &b, 8, 1), -1);
  EXPECT_EQ(r, 800);
  EXPECT_EQ(g, 800);
  EXPECT_EQ(b, 800);
  // Null outputs are left out.
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  EXPECT_EQ(KS_Negative_Input(frame.data(), 100, 80, 0, 0, 16, 16, nullptr, nullptr, nullptr, 8, 1),
            0);  // the flag went back: this call analysed
}

TEST_F(NegativeExports, InputOldAlwaysReportsTheBases) {
  auto frame = negative_images::MaskedChart(100, 80, 8);
  for (int mode : {1, 1, 0}) {
    SCOPED_TRACE(mode);
    short r = 0, g = 0, b = 0;
    const int rc = KS_Negative_Input_old(frame.data(), 100, 80, &r, &g, &b, 8, mode);
    EXPECT_EQ(r, 150);
    EXPECT_EQ(g, 350);
    EXPECT_EQ(b, 550);
    EXPECT_EQ(g_Negative.exposure.result[0], 150);
    EXPECT_EQ(g_Negative.exposure.result[2], 550);
    EXPECT_EQ(rc, g_Negative.measureFlag == 1 ? -1 : 0);
  }
  short r = 0;
  EXPECT_EQ(KS_Negative_Input_old(nullptr, 100, 80, &r, nullptr, nullptr, 8, 0), -1);
  EXPECT_EQ(r, 150);
}

TEST_F(NegativeExports, BitsAreTakenFromTheLowByte) {
  auto frame = negative_images::MaskedChart(100, 80, 16);
  EXPECT_EQ(
      KS_Negative_Input(frame.data(), 100, 80, 0, 0, 100, 80, nullptr, nullptr, nullptr, 0x110, 0),
      0);
  EXPECT_EQ(g_Negative.stats.bits, 16);
  EXPECT_TRUE(g_Negative.HasCurves16());
  std::vector<uint16_t> t(65536, 1);
  // GetGamma compares the low byte too; GetPreviewGamma the whole value.
  KS_Negative_GetGamma(t.data(), nullptr, nullptr, 220, 0x110);
  EXPECT_EQ(t[0], 65535);
  std::vector<uint8_t> t8(65536 * 2, 1);
  KS_Negative_GetPreviewGamma(t8.data(), nullptr, nullptr, 220, 0x110);
  EXPECT_EQ(t8[256], 1);  // an 8-bit table of 256 entries was written
  EXPECT_NE(t8[0], 1);
}

TEST_F(NegativeExports, NullPointers) {
  EXPECT_EQ(KS_Negative_Convert(nullptr), -1);
  EXPECT_EQ(KS_Negative_SetExposureTable(300, -1, 5, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_Negative.exposure.count[0], 256);
  EXPECT_EQ(g_Negative.exposure.count[1], 0);
  EXPECT_EQ(g_Negative.exposure.table[0][7], 70);
  EXPECT_EQ(KS_Negative_SetGamma(nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(g_Negative.gammaTable[0][7], 7);
  auto frame = negative_images::MaskedChart(100, 80, 8);
  EXPECT_EQ(
      KS_Negative_Input(frame.data(), 100, 80, 0, 0, 100, 80, nullptr, nullptr, nullptr, 8, 0), 0);
  uint8_t blue[256] = {};
  EXPECT_EQ(KS_Negative_GetGamma(nullptr, nullptr, blue, 220, 8), 0);  // red == green: red only
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(KS_Negative_GetPreviewGamma(nullptr, nullptr, blue, 220, 8), 0);
  EXPECT_NE(blue[0], 0);
}

TEST_F(NegativeExports, ConvertsTheAnalysedFrame) {
  auto frame = negative_images::MaskedChart(100, 80, 8);
  EXPECT_EQ(
      KS_Negative_Input(frame.data(), 100, 80, 0, 0, 100, 80, nullptr, nullptr, nullptr, 8, 0), 0);
  uint8_t pre[3][256];
  KS_Negative_GetPreviewGamma(pre[0], pre[1], pre[2], 220, 8);
  auto out = frame;
  EXPECT_EQ(KS_Negative_Convert(out.data()), 1);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pre[i % 3][frame[i]]);
  // The positive is the inverse: the film base is dark, the dark end bright.
  EXPECT_LT(pre[0][240], pre[0][100]);
  EXPECT_LT(pre[0][100], pre[0][25]);
}

}  // namespace

namespace {

// The analysis itself failing (a region too small or empty to measure) is
// still answered 0 by KS_Negative_Input; only the next KS_Negative_Convert
// reports it, with -1 and the pixels untouched.
TEST_F(NegativeExports, FailedAnalysisIsReportedByTheNextConvert) {
  struct Case {
    const char* what;
    int x, y, w, h;
  };
  const Case cases[] = {{"one pixel", 10, 10, 1, 1}, {"empty region", 10, 10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto frame = negative_images::MaskedChart(100, 80, 8);
    short r = 0, g = 0, b = 0;
    EXPECT_EQ(KS_Negative_Input(frame.data(), 100, 80, c.x, c.y, c.w, c.h, &r, &g, &b, 8, 0), 0);
    EXPECT_EQ(g_Negative.stats.status, -1);
    const std::vector<uint8_t> before = frame;
    EXPECT_EQ(KS_Negative_Convert(frame.data()), -1);
    EXPECT_EQ(frame, before);
  }
}

}  // namespace
