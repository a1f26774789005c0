// Analysis of a scanned negative: argument checks, region clipping, the
// inner region, the ends of each channel, the film class and the mid-tones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "fixtures/failure_print.h"
#include "negative_images.h"
#include "negative_test_util.h"

using negative_test::Fresh;
using negative_test::InputFrame;
using Code = scancolor::FailureCode;

namespace {

// A 100 x 100 8-bit frame whose inner 80 x 80 region (N = 6400) holds the
// given (level, count) runs in raster order, then `fill`; the margins hold
// 255, which the analysis never sees.
std::vector<uint8_t> InnerFrame(std::vector<std::pair<uint8_t, int>> runs, uint8_t fill) {
  // Margins of 10 pixels match what the analysis trims: a tenth of the region's side from each
  // edge, so 100 leaves 80. The level 255 there would raise the bright end if a margin pixel were
  // counted.
  std::vector<uint8_t> f(100 * 100 * 3, 255);
  int run = 0, left = runs.empty() ? 0 : runs[0].second;
  for (int y = 10; y < 90; ++y) {
    for (int x = 10; x < 90; ++x) {
      // A while, not an if, so that a run with a count of 0 is stepped over. After the last run
      // `run` equals the size, the loop stops, and the remaining pixels take `fill`. Runs adding
      // up to more than 6400 pixels would be cut off at the end of the region.
      while (run < static_cast<int>(runs.size()) && left == 0) {
        ++run;
        left = run < static_cast<int>(runs.size()) ? runs[run].second : 0;
      }
      uint8_t v = fill;
      if (run < static_cast<int>(runs.size())) {
        v = runs[run].first;
        --left;
      }
      // The three channels get the same level, so a difference between channels in a result comes
      // from the rules of the analysis, not from the frame.
      for (int c = 0; c < 3; ++c) f[(y * 100 + x) * 3 + c] = v;
    }
  }
  return f;
}

// Widens each 8-bit sample to 16 bits, low byte first, with the old level as the high byte: level
// 200 with low byte 37 becomes 200 * 256 + 37 = 51237. The low byte wraps modulo 256.
std::vector<uint8_t> To16(const std::vector<uint8_t>& f8, uint8_t lowBase) {
  std::vector<uint8_t> f(f8.size() * 2);
  for (size_t i = 0; i < f8.size(); ++i) {
    f[2 * i] = static_cast<uint8_t>(lowBase + i * 37);  // low bytes vary freely
    f[2 * i + 1] = f8[i];
  }
  return f;
}

TEST(NegativeInput, RefusedArgumentsChangeNothingElse) {
  auto n = Fresh();
  auto frame = negative_images::Uniform8(20, 20, 200);
  // A good call comes first, so that there is a recorded size, a status of 1 and a set of curves
  // which the refused calls could disturb.
  ASSERT_EQ(InputFrame(*n, frame, 20, 20, 8), 1);
  ASSERT_EQ(n->stats.status, 1);
  const uint8_t before = n->curve8[0][100];
  struct Case {
    const char* what;
    const void* buffer;
    int32_t w, h;
  } cases[] = {{"null buffer", nullptr, 20, 20},
               {"width 0", frame.data(), 0, 20},
               {"height 0", frame.data(), 20, 0},
               {"negative width", frame.data(), -20, 20},
               {"negative height", frame.data(), 20, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous refusal left -1 here. Without setting it back, the status check below would
    // hold even if this call never touched the status.
    n->stats.status = 1;
    EXPECT_EQ(n->Input(c.buffer, c.w, c.h, 0, 0, 20, 20, 3, 8, 0), -1);
    EXPECT_EQ(n->LastFailure().code, Code::kNegativeInput);
    EXPECT_EQ(n->stats.status, -1);
    // The size is still that of the good call: a refusal sets the status and the failure, but does
    // not record the width or height it was given.
    EXPECT_EQ(n->stats.width, 20);
    EXPECT_EQ(n->stats.height, 20);
    EXPECT_TRUE(n->HasCurves8());
    EXPECT_EQ(n->curve8[0][100], before);
  }
  // Channels other than 3 are refused the same way.
  EXPECT_EQ(n->Input(frame.data(), 20, 20, 0, 0, 20, 20, 4, 8, 0), -1);
  EXPECT_EQ(n->LastFailure().code, Code::kNegativeInput);
  // A depth of 12 bits is refused with the same code, here with the channel count back at 3 so
  // that only the depth is wrong.
  EXPECT_EQ(n->Input(frame.data(), 20, 20, 0, 0, 20, 20, 3, 12, 0), -1);
  EXPECT_EQ(n->LastFailure().code, Code::kNegativeInput);
}

TEST(NegativeInput, FramesThatCannotBeHeldAreRefused) {
  // Refused before anything is read, and the reason names the limit passed.
  struct Case {
    int32_t width, height, bits;
    const char* reason;
  };
  // Each case breaks one limit only. The first has rows of just 196608 bytes; the second is a
  // single row, 400000000 * 3 * 2 bytes, which is under 4 GiB as a frame but over 2 GiB as a row.
  const Case cases[] = {
      // 65536 x 65536 x 3 bytes is 12 GiB.
      {65536, 65536, 8, "a frame of 12884901888 bytes is beyond 4 GiB"},
      // One row of 2.4 GB: a frame below 4 GiB, a row beyond the row limit.
      {400000000, 1, 16, "a row of 2400000000 bytes is beyond 2 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto n = Fresh();
    // One byte can stand for these huge frames because the sizes are checked before the buffer is
    // read. If that order changed, this test would read past the variable.
    uint8_t byte = 0;
    EXPECT_EQ(n->Input(&byte, c.width, c.height, 0, 0, 10, 1, 3, c.bits, 0), -1);
    EXPECT_EQ(n->LastFailure().code, Code::kNegativeFrameTooLarge);
    EXPECT_EQ(n->LastFailure().text, c.reason);
    EXPECT_EQ(n->stats.status, -1);
    EXPECT_EQ(n->stats.width, 0);
  }
}

TEST(NegativeInput, RegionClipping) {
  // The two axes are clipped apart from each other. A start below 0, or a size larger than the
  // frame, selects the whole axis from 0; a start inside with too long a reach is cut at the edge,
  // so x 50 with width 30 in a 60-wide frame leaves 10.
  struct Case {
    const char* what;
    int32_t x, y, rw, rh;
    int32_t wantX, wantY, wantW, wantH;
  } cases[] = {
      {"inside", 10, 5, 30, 20, 10, 5, 30, 20},
      {"x below 0 takes the full width", -5, 0, 7, 40, 0, 0, 60, 40},
      {"y below 0 takes the full height", 0, -1, 60, 3, 0, 0, 60, 40},
      {"x beyond the width", 70, 0, 10, 40, 60, 0, 0, 40},
      {"width beyond the frame", 30, 0, 61, 40, 0, 0, 60, 40},
      {"past the right edge is cut there", 50, 0, 30, 40, 50, 0, 10, 40},
      {"past the bottom edge is cut there", 0, 35, 60, 40, 0, 35, 60, 5},
      {"negative width counts as 0", 5, 5, -3, 10, 5, 5, 0, 10},
      {"negative height counts as 0", 5, 5, 10, -30, 5, 5, 10, 0},
  };
  // The frame is exactly as large as it claims, so that a read past its end
  // shows under AddressSanitizer.
  auto frame = negative_images::Uniform8(60, 40, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = Fresh();
    n->Input(frame.data(), 60, 40, c.x, c.y, c.rw, c.rh, 3, 8, 0);
    EXPECT_EQ(n->stats.x, c.wantX);
    EXPECT_EQ(n->stats.y, c.wantY);
    EXPECT_EQ(n->stats.regionWidth, c.wantW);
    EXPECT_EQ(n->stats.regionHeight, c.wantH);
    // Curves are expected in every case, including those whose clipped region is empty: building
    // them does not depend on the analysis finding anything.
    EXPECT_TRUE(n->HasCurves8());
  }
}

TEST(NegativeInput, RegionPastEdgesReadsInsideTheFrame) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    auto n = Fresh();
    // At 16 bits both bytes of a sample are 150, so its high byte is 150 too and the same
    // histogram bin is expected at both depths.
    std::vector<uint8_t> frame(37 * 29 * 3 * (bits / 8), 150);
    // Starts inside and reaches far past both edges.
    EXPECT_EQ(n->Input(frame.data(), 37, 29, 20, 10, 37, 29, 3, bits, 0), 1);
    // 37 - 20 = 17 columns and 29 - 10 = 19 rows remain. A tenth of each, rounded down, is 1,
    // which is trimmed from both sides and gives the 15 x 17 counted below.
    EXPECT_EQ(n->stats.regionWidth, 17);
    EXPECT_EQ(n->stats.regionHeight, 19);
    EXPECT_EQ(n->stats.status, 1);
    // inner 15 x 17 pixels, all counted
    EXPECT_EQ(n->stats.histogram[0][150], 15 * 17);
  }
}

TEST(NegativeAnalyse, InnerRegionLimits) {
  struct Case {
    int32_t size;
    int32_t wantStatus;
    int32_t wantCount;
    Code wantCode;
  } cases[] = {{16, -1, 0, Code::kNegativeRegionTooSmall}, {17, 1, 225, Code::kNone}};
  // Both sizes lose 1 pixel at each edge. Size 16 leaves 14 x 14 = 196 pixels and is refused; size
  // 17 leaves 15 x 15 = 225 and is analysed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto n = Fresh();
    auto frame = negative_images::Uniform8(40, 40, 180);
    // Input returns 1 in both cases. A region that is too small shows only in the status and the
    // failure code, so a caller that looks at the return value alone would miss it.
    EXPECT_EQ(InputFrame(*n, frame, 40, 40, 8, 0, 3, 4, c.size, c.size), 1);
    EXPECT_EQ(n->stats.status, c.wantStatus);
    EXPECT_EQ(n->LastFailure().code, c.wantCode);
    EXPECT_EQ(n->stats.histogram[0][180], c.wantCount);
  }
}

TEST(NegativeAnalyse, NarrowRegionCountsInnerColumnsOnly) {
  // Column x holds level 50 + x: a region of width 10 at column 20 counts the
  // 8 columns 21 to 28, in each of its 32 inner rows.
  std::vector<uint8_t> frame(60 * 50 * 3);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      for (int c = 0; c < 3; ++c) frame[(y * 60 + x) * 3 + c] = static_cast<uint8_t>(50 + x);
  auto n = Fresh();
  InputFrame(*n, frame, 60, 50, 8, 0, 20, 5, 10, 40);
  for (int k = 0; k < 256; ++k) {
    // Level 71 is column 21 and level 78 is column 28. A margin that was off by one column would
    // put counts in bin 70 or 79, and a wrong row margin would change the 32.
    const int want = (k >= 71 && k <= 78) ? 32 : 0;
    EXPECT_EQ(n->stats.histogram[0][k], want) << k;
  }
}

TEST(NegativeAnalyse, EndsOfTheChannels) {
  // The bright end is the mean of the pixels gathered from the top down until their share passes.
  // In red, 128 of 6400 pixels is exactly 2 % and not enough, so the one pixel at 240 joins in:
  // 32240 / 129, about 249.92. Green and blue already stop at 250 with the same 128 pixels.
  const double kTail = (128.0 * 250 + 240) / 129;
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, int>> runs;
    uint8_t fill;
    // Unlike the bright end, the dark end is the level at which the share passes, not a mean. With
    // 128 pixels at 20, red goes on to 100 and reports exactly 100, while green and blue stop at
    // 20; one more pixel makes red stop at 20 as well.
    double bright[3], dark[3];
  } cases[] = {
      {"3 % at 250, the rest 100", {{250, 192}}, 100, {250, 250, 250}, {100, 100, 100}},
      {"share exactly 2 % does not pass",
       {{250, 128}, {240, 1}},
       100,
       {kTail, 250, 250},
       {100, 100, 100}},
      {"2 % at level 20 does not end red",
       {{250, 192}, {20, 128}},
       100,
       {250, 250, 250},
       {100, 20, 20}},
      {"just over 2 % at 20", {{250, 192}, {20, 129}}, 100, {250, 250, 250}, {20, 20, 20}},
      {"3 % at 0: the dark end at density 3",
       {{250, 192}, {0, 192}},
       100,
       {250, 250, 250},
       {0.255, 0.255, 0.255}},
      {"film base capped at 254", {{255, 192}}, 100, {254, 254, 254}, {100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = Fresh();
    InputFrame(*n, InnerFrame(c.runs, c.fill), 100, 100, 8);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(n->stats.brightLevel[ch], c.bright[ch]) << ch;
      EXPECT_EQ(n->stats.darkLevel[ch], c.dark[ch]) << ch;
    }
  }
}

TEST(NegativeAnalyse, DarkLevelZeroGivesDensityThree) {
  auto n = Fresh();
  InputFrame(*n, InnerFrame({{250, 192}, {0, 192}}, 100), 100, 100, 8);
  // A dark end at level 0 would make this a division by zero. The analysis reports 0.255 instead,
  // and 255 / 0.255 = 1000 has the logarithm 3.
  const double dmax = std::log10(255.0 / n->stats.darkLevel[0]);
  EXPECT_NEAR(dmax, 3.0, 1e-12);
}

TEST(NegativeAnalyse, FailuresByChannel) {
  struct Case {
    const char* what;
    uint8_t r, g, b;
    // Channels are checked in the order red, green, blue, and the first failure ends the check.
    // The failing channel's level is still stored, so a green failure leaves {200, 4, 0}.
    double wantBright[3];
    const char* channel;  // the one the reason names
  } cases[] = {
      // Red fails first: green and blue keep their reset levels.
      {"all black", 0, 0, 0, {0, 0, 0}, "red"},
      {"red film base below 10", 9, 200, 200, {9, 0, 0}, "red"},
      {"green below 5", 200, 4, 200, {200, 4, 0}, "green"},
      {"blue below 2", 200, 200, 1, {200, 200, 1}, "blue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame(30 * 30 * 3);
    for (size_t i = 0; i < frame.size(); i += 3) {
      frame[i] = c.r;
      frame[i + 1] = c.g;
      frame[i + 2] = c.b;
    }
    auto n = Fresh();
    // The curves are built all the same.
    EXPECT_EQ(InputFrame(*n, frame, 30, 30, 8), 1);
    EXPECT_EQ(n->stats.status, -1);
    EXPECT_EQ(n->LastFailure().code, Code::kNegativeBaseTooDark);
    EXPECT_NE(n->LastFailure().text.find(c.channel), std::string::npos) << n->LastFailure().text;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(n->stats.brightLevel[ch], c.wantBright[ch]) << ch;
    // Red's mean density stays 0 even when only blue fails, so densities are not filled in until
    // all three film bases have passed.
    EXPECT_EQ(n->stats.meanDensity[0], 0.0);
  }
}

TEST(NegativeAnalyse, NoMidTonesSelected) {
  // Half at 250, half at 20: both ends found, nothing between them.
  auto n = Fresh();
  // 3200 is half of the 6400 inner pixels. With only the two end levels present, the window
  // between them selects no pixel.
  InputFrame(*n, InnerFrame({{250, 3200}}, 20), 100, 100, 8);
  EXPECT_EQ(n->stats.status, -1);
  EXPECT_EQ(n->LastFailure().code, Code::kNegativeNoMidTones);
  EXPECT_EQ(n->stats.selectedCount, 0);
  EXPECT_EQ(n->stats.selectedMeanDensity[0], 0.0);
  EXPECT_EQ(n->stats.brightLevel[0], 250.0);
  EXPECT_EQ(n->stats.darkLevel[0], 20.0);
  // The ends and the mean density over the region are kept although the status is -1; only the
  // figures for the selected pixels stay at 0.
  EXPECT_NE(n->stats.meanDensity[0], 0.0);
}

TEST(NegativeAnalyse, UniformFrameIsVeryThinAndFullySelected) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    auto f8 = negative_images::Uniform8(50, 50, 200);
    auto n = Fresh();
    InputFrame(*n, bits == 8 ? f8 : To16(f8, 0), 50, 50, bits);
    EXPECT_EQ(n->stats.status, 1);
    EXPECT_EQ(n->stats.filmClass, FilmVeryThin);
    for (int c = 0; c < 3; ++c) {
      // With one level in the frame both ends fall on it, so the density range is 0. That takes
      // the thin branch of the classification, and all 1600 inner pixels count as mid-tones.
      EXPECT_EQ(n->stats.brightLevel[c], 200.0);
      EXPECT_EQ(n->stats.darkLevel[c], 200.0);
      EXPECT_EQ(n->stats.meanDensity[c], n->densityTable[200]);
      EXPECT_EQ(n->stats.selectedMeanDensity[c], n->densityTable[200]);
    }
    EXPECT_EQ(n->stats.selectedCount, 40 * 40);
  }
}

TEST(NegativeAnalyse, SixteenBitSamplesCountByTheirHighByte) {
  auto f8 = InnerFrame({{250, 192}, {20, 192}, {60, 1000}, {75, 1000}, {45, 1000}}, 90);
  auto a = Fresh();
  auto b = Fresh();
  InputFrame(*a, f8, 100, 100, 8);
  InputFrame(*b, To16(f8, 11), 100, 100, 16);
  for (int h = 0; h < 6; ++h)
    for (int k = 0; k < 256; ++k) ASSERT_EQ(a->stats.histogram[h][k], b->stats.histogram[h][k]);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a->stats.brightLevel[c], b->stats.brightLevel[c]);
    EXPECT_EQ(a->stats.darkLevel[c], b->stats.darkLevel[c]);
    EXPECT_EQ(a->stats.selectedMeanDensity[c], b->stats.selectedMeanDensity[c]);
  }
  // The comparisons above would also hold for two empty histograms. This count shows that the
  // 16-bit frame was really counted, under its high bytes.
  EXPECT_EQ(b->stats.histogram[0][60], 1000);
}

TEST(NegativeAnalyse, MidToneWindowFollowsTheFilmClass) {
  // Ends 250 and 20; mid-tones at 45, 60, 75, 90 and 110. Windows in levels:
  // usual 49..79, very dense 39..99, very thin 72..115.
  const std::vector<std::pair<uint8_t, int>> runs = {{250, 192}, {20, 192},  {45, 1000}, {60, 1000},
                                                     {75, 1000}, {90, 1000}, {110, 1000}};
  struct Case {
    int32_t filmClass;
    int32_t wantSelected;
  } cases[] = {{FilmNone, 2000},
               {FilmDense, 2000},
               {FilmVeryDense, 4000},
               {FilmVeryThin, 3000},
               {FilmThin, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filmClass);
    auto n = Fresh();
    // Must be set before Input, which classifies the film and then picks the window. With FilmNone
    // the ends 250 and 20 give FilmNormal, and the usual window takes the levels 60 and 75, hence
    // 2000 pixels; the fill of 130 lies outside every window.
    n->stats.filmClass = c.filmClass;  // kept by the classification
    InputFrame(*n, InnerFrame(runs, 130), 100, 100, 8);
    EXPECT_EQ(n->stats.filmClass, c.filmClass == FilmNone ? FilmNormal : c.filmClass);
    EXPECT_EQ(n->stats.selectedCount, c.wantSelected);
  }
}

TEST(NegativeAnalyse, HistogramsAddUpUntilReset) {
  auto n = Fresh();
  auto frame = negative_images::Uniform8(30, 30, 120);
  InputFrame(*n, frame, 30, 30, 8);
  InputFrame(*n, frame, 30, 30, 8);
  // Each 30 x 30 frame loses 3 pixels at every edge, so one call adds 24 * 24 = 576 and two add
  // 1152. A caller must call Reset between unrelated frames, or the second result mixes both.
  EXPECT_EQ(n->stats.histogram[0][120], 2 * 24 * 24);
  EXPECT_EQ(n->stats.selectedCount, 2 * 24 * 24);
  n->Reset();
  InputFrame(*n, frame, 30, 30, 8);
  EXPECT_EQ(n->stats.histogram[0][120], 24 * 24);
}

// Input counts the inner region while it copies the frame in, a block of rows
// at a time; Analyse counts the copy afterwards. Both add the same counts for
// regions whose rows start and end anywhere in a block, down to the frame's
// last row.
TEST(NegativeAnalyse, CountsWhileCopyingEqualACountOfTheCopy) {
  const int32_t w = 97, h = 83;
  struct Region {
    int32_t x, y, rw, rh;
  } const regions[] = {
      {0, 0, w, h}, {3, 5, 50, 40}, {10, 47, 60, 36}, {0, 17, w, 15}, {1, 66, 96, 17}};
  for (int bits : {8, 16}) {
    const auto frame = negative_images::MaskedChart(w, h, bits);
    for (const Region& r : regions) {
      SCOPED_TRACE(testing::Message() << bits << " bits, region " << r.x << "," << r.y << " "
                                      << r.rw << " x " << r.rh);
      auto n = Fresh();
      InputFrame(*n, frame, w, h, bits, 0, r.x, r.y, r.rw, r.rh);
      int32_t once[3][256];
      // Input's own count has to be saved before Analyse runs, because Analyse adds to the same
      // histogram. If both ways of counting agree, every bin ends at exactly twice the saved
      // value.
      std::memcpy(once, n->stats.histogram, sizeof once);
      n->Analyse();
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k)
          ASSERT_EQ(n->stats.histogram[c][k], 2 * once[c][k]) << c << " " << k;
    }
  }
}

TEST(NegativeClassify, Boundaries) {
  // Far larger than the rounding error of going through pow and log10, and far smaller than the
  // gaps between the limits, so each case lands surely on its side.
  const double e = 1e-9;
  // In these cases t is a density plus 0.201: the dark end's when the range dmax - dmin is below
  // 0.75, the bright end's in the dense cases. For example 1.089 + 0.201 = 1.29. The case just
  // under 0.75 pins the branch: its dark end gives t 1.651, normal, whereas its bright end would
  // give 0.901, very dense.
  struct Case {
    const char* what;
    double dmin, dmax;
    int32_t wantClass, wantIndex;
  } cases[] = {
      {"thin range, t at 1.29 + e", 1.089 + e - 0.5, 1.089 + e, FilmNormal, 0},
      {"thin range, t at 1.29 - e", 1.089 - e - 0.5, 1.089 - e, FilmThin, -1},
      {"thin range, t at 1.137 + e", 0.936 + e - 0.5, 0.936 + e, FilmThin, -1},
      {"thin range, t at 1.137 - e", 0.936 - e - 0.5, 0.936 - e, FilmVeryThin, -2},
      {"range just under 0.75", 0.7, 1.45 - e, FilmNormal, 0},
      {"dense range, t at 0.8101 + e", 0.6091 + e, 1.8, FilmVeryDense, 2},
      {"dense range, t at 0.8101 - e", 0.6091 - e, 1.8, FilmDense, 1},
      {"dense range, t at 0.601 + e", 0.4 + e, 1.8, FilmDense, 1},
      {"dense range, t at 0.601 - e", 0.4 - e, 1.8, FilmNormal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = Fresh();
    // Turns the wanted density back into a level, the inverse of log10(255 / level). Only channel
    // 0 is set, as the class is decided from red alone.
    n->stats.brightLevel[0] = 255.0 / std::pow(10.0, c.dmin);
    n->stats.darkLevel[0] = 255.0 / std::pow(10.0, c.dmax);
    // The index from -2 to 2 comes back only when the class is first decided. A repeated call
    // returns 1 whatever the class, even for FilmVeryThin, so the class must be read from the
    // stats.
    EXPECT_EQ(n->Classify(), c.wantIndex);
    EXPECT_EQ(n->stats.filmClass, c.wantClass);
    // A class already set is kept.
    EXPECT_EQ(n->Classify(), 1);
    EXPECT_EQ(n->stats.filmClass, c.wantClass);
  }
}

TEST(NegativeClassify, MaskedChartIsNormal) {
  auto frame = negative_images::MaskedChart(300, 200, 8);
  auto n = Fresh();
  // A return of 1 does not mean that the analysis succeeded, since failed ones return it too; the
  // status on the next line tells.
  EXPECT_EQ(InputFrame(*n, frame, 300, 200, 8), 1);
  EXPECT_EQ(n->stats.status, 1);
  EXPECT_EQ(n->stats.filmClass, FilmNormal);
  // The film base passes most red and least blue.
  EXPECT_GT(n->stats.brightLevel[0], n->stats.brightLevel[1]);
  EXPECT_GT(n->stats.brightLevel[1], n->stats.brightLevel[2]);
  EXPECT_GT(n->stats.selectedCount, 0);
}

}  // namespace
