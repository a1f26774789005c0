// The tone curves, checked against an independent long double model of the
// same construction: the clamped cubic spline is solved there as the full
// tridiagonal system (not by the decomposition the library uses), so only
// the definitions are shared. Entries whose model value lies within 1e-6 of
// an integer accept either neighbour, since truncation there depends on the
// last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "negative_images.h"
#include "negative_test_util.h"

using negative_test::Fresh;
using negative_test::InputFrame;

namespace {

using LD = long double;

struct RefSpline {
  std::vector<LD> x, y, d2;  // 0-based

  void Fit() {
    const size_t n = x.size();
    // Clamped ends (first derivative 0): rows of the system A m = r.
    std::vector<LD> a(n), b(n), c(n), r(n);
    for (size_t i = 0; i < n; ++i) {
      if (i == 0) {
        const LD h = x[1] - x[0];
        b[i] = 2 * h;
        c[i] = h;
        r[i] = 6 * ((y[1] - y[0]) / h);
      } else if (i == n - 1) {
        const LD h = x[i] - x[i - 1];
        a[i] = h;
        b[i] = 2 * h;
        r[i] = 6 * (0 - (y[i] - y[i - 1]) / h);
      } else {
        const LD h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        a[i] = h0;
        b[i] = 2 * (h0 + h1);
        c[i] = h1;
        r[i] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
      }
    }
    for (size_t i = 1; i < n; ++i) {  // elimination without pivoting
      const LD m = a[i] / b[i - 1];
      b[i] -= m * c[i - 1];
      r[i] -= m * r[i - 1];
    }
    d2.assign(n, 0);
    d2[n - 1] = r[n - 1] / b[n - 1];
    for (size_t i = n - 1; i-- > 0;) d2[i] = (r[i] - c[i] * d2[i + 1]) / b[i];
  }

  LD Eval(LD v) const {
    size_t lo = 0, hi = x.size() - 1;
    while (hi - lo > 1) {
      const size_t k = (hi + lo) / 2;
      if (x[k] > v)
        hi = k;
      else
        lo = k;
    }
    const LD h = x[hi] - x[lo];
    const LD a = (x[hi] - v) / h, b = (v - x[lo]) / h;
    return a * y[lo] + b * y[hi] +
           ((a * a * a - a) * d2[lo] + (b * b * b - b) * d2[hi]) * h * h / 6;
  }
};

bool Increasing(const std::vector<LD>& x) {
  for (size_t i = 1; i < x.size(); ++i)
    if (!(x[i] > x[i - 1])) return false;
  return true;
}

struct RefCurves {
  LD c8[3][256];
  LD c16[3][65536];
  int kept[3];  // knots the spline went through (6 when all)
  bool refit[3];
};

// The model of the whole construction, from the converter's statistics.
void Model(const CNegative& n, bool wide, RefCurves& out) {
  const auto& s = n.stats;
  LD dmin[3], dmax[3], q[3], g[3], t[3];
  for (int c = 0; c < 3; ++c) {
    dmin[c] = std::log10(255.0L / (s.brightLevel[c] == 0 ? 1.0L : s.brightLevel[c]));
    dmax[c] = std::log10(255.0L / (s.darkLevel[c] == 0 ? 1.0L : s.darkLevel[c]));
    q[c] = (dmax[c] - dmin[c]) * 0.25L / 0.602L - 0.002L * n.adjust[0];
    g[c] = 0.301L * q[c];
  }
  LD o = (s.selectedMeanDensity[0] - s.meanDensity[0]) / q[0];
  if (!(o >= 0)) o = 0;
  for (int c = 0; c < 3; ++c) {
    t[c] = 0.74L - 0.005L * n.adjust[2 + c] - 0.005L * n.adjust[1] - o;
    if (t[c] >= 1.3L)
      t[c] = 1.3L;
    else if (!(t[c] > 0.3L))
      t[c] = 0.3L;
  }
  auto level8 = [](LD y) {
    LD v = 255.0L / std::pow(10.0L, y);
    return v > 255 ? 255.0L : (!(v >= 3) ? 3.0L : v);
  };
  for (int c = 0; c < 3; ++c) {
    const LD sm = s.selectedMeanDensity[c];
    const LD k = 0.301L / g[c];
    const LD e = t[c] + sm * k - dmax[c] * k;
    std::vector<LD> X = {dmin[c], sm - g[c], sm, sm + g[c], dmax[c], 2.5L};
    std::vector<LD> Y = {1.5L,  t[c] + 0.301L, t[c], t[c] - 0.301L, e > 0.01L ? e + 0.001L : 0.01L,
                         0.001L};
    std::vector<int> origin;
    RefSpline sp;
    auto fit = [&]() {
      sp.x.clear();
      sp.y.clear();
      origin.clear();
      for (int i = 0; i < 6; ++i) {
        if (i == 0 || X[i] > sp.x.back()) {
          sp.x.push_back(X[i]);
          sp.y.push_back(Y[i]);
          origin.push_back(i);
        }
      }
      sp.Fit();
    };
    fit();
    out.kept[c] = static_cast<int>(sp.x.size());
    out.refit[c] = false;
    const bool blue = c == 2;
    out.c8[c][0] = 255;
    for (int i = 1; i < 256; ++i) {
      const LD x = std::log10(255.0L / i);
      LD y;
      if (blue ? x > dmax[c] : x >= dmax[c])
        y = 0.01L;
      else if (blue ? x < dmin[c] : x <= dmin[c])
        y = 1.5L;
      else
        y = sp.Eval(x);
      out.c8[c][i] = level8(y);
    }
    // The mid-tone mean of the 8-bit curve as the library truncated it.
    LD m = 0;
    for (int i = 1; i < 256; ++i) m += s.histogram[3 + c][i] * n.densityTable[n.curve8[c][i]];
    m /= s.selectedCount;
    const LD delta = m > t[c] + 0.001L ? -0.0005L : 0.0005L;
    for (int i = 1; i <= 3; ++i) X[i] += delta;
    for (size_t j = 0; j < sp.x.size(); ++j)
      if (origin[j] >= 1 && origin[j] <= 3) sp.x[j] += delta;
    if (!Increasing(sp.x)) {
      fit();
      out.refit[c] = true;
    }
    if (!wide) continue;
    out.c16[c][0] = 65535;
    for (int j = 1; j < 65536; ++j) {
      const LD x = std::log10(255.0L / (j / 256.0L));
      LD y;
      if (x >= dmax[c])
        y = 0.01L;
      else if (dmin[c] < x)
        y = sp.Eval(x);
      else
        y = blue ? 2.2L : 1.5L;
      LD v = 65535.0L / std::pow(10.0L, y);
      out.c16[c][j] = v > 65535 ? 65535.0L : (!(v >= 768) ? 768.0L : v);
    }
  }
}

bool Matches(LD model, unsigned got) {
  const LD t = std::trunc(model);
  if (got == static_cast<unsigned>(t)) return true;
  const LD nearest = std::round(model);
  return std::fabs(model - nearest) < 1e-6L &&
         (got == static_cast<unsigned>(nearest) || got + 1 == static_cast<unsigned>(nearest));
}

void ExpectModel(const CNegative& n, bool wide, RefCurves* keep = nullptr) {
  auto ref = std::make_unique<RefCurves>();
  Model(n, wide, *ref);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(Matches(ref->c8[c][i], n.curve8[c][i]))
          << "8-bit c=" << c << " i=" << i << " model " << static_cast<double>(ref->c8[c][i])
          << " got " << int(n.curve8[c][i]);
    if (!wide) continue;
    for (int j = 0; j < 65536; ++j)
      ASSERT_TRUE(Matches(ref->c16[c][j], n.curve16[c][j]))
          << "16-bit c=" << c << " j=" << j << " model " << static_cast<double>(ref->c16[c][j])
          << " got " << n.curve16[c][j];
  }
  if (keep) *keep = *ref;
}

// Statistics set directly: ends, mid-tone means and a selected histogram.
std::unique_ptr<CNegative> WithStats(double bright, double dark, double mean, double sel,
                                     int bits = 16) {
  auto n = Fresh();
  n->AllocCurves(bits == 16 ? 65536 : 256);
  for (int c = 0; c < 3; ++c) {
    n->stats.brightLevel[c] = bright;
    n->stats.darkLevel[c] = dark;
    n->stats.meanDensity[c] = mean;
    n->stats.selectedMeanDensity[c] = sel;
  }
  n->stats.histogram[3][100] = n->stats.histogram[4][100] = n->stats.histogram[5][100] = 10;
  n->stats.selectedCount = 10;
  return n;
}

// Values of the degenerate curves, as the library gives them (each agreeing
// with the model above).
struct DarkEndPins {
  static constexpr int kRed1 = 219, kBlue128 = 9, kGreen3x256 = 39027;
};
struct ThinPins {
  static constexpr int kRed150 = 24, kGreen150x256 = 6304;
};
struct MovePins {
  static constexpr int kRed40x256 = 29364;
};

TEST(NegativeCurves, MaskedChartFollowsTheModel) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    auto frame = negative_images::MaskedChart(240, 160, bits);
    auto n = Fresh();
    ASSERT_EQ(InputFrame(*n, frame, 240, 160, bits), 1);
    ASSERT_EQ(n->stats.status, 1);
    RefCurves* ref = new RefCurves;
    ExpectModel(*n, bits == 16, ref);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(ref->kept[c], 6);  // an ordinary curve uses all six knots
      EXPECT_FALSE(ref->refit[c]);
    }
    delete ref;
  }
}

TEST(NegativeCurves, LevelZeroIsFullWhite) {
  auto n = WithStats(240, 20, 0.6, 0.6);
  n->BuildCurves(100);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(n->curve8[c][0], 255);
    EXPECT_EQ(n->curve16[c][0], 65535);
  }
}

TEST(NegativeCurves, EndsAndMidTone) {
  // Film base at level 200, dark end at level 20, mid-tone mean at level 100.
  auto probe = Fresh();
  const double sm = probe->densityTable[100];
  auto n = WithStats(200, 20, sm, sm);
  n->BuildCurves(100);
  ExpectModel(*n, true);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(n->curve8[c][100], 46);  // trunc(255 / 10^0.74)
    for (int i = 1; i < 20; ++i) EXPECT_EQ(n->curve8[c][i], 249);
    for (int i = 201; i < 256; ++i) EXPECT_EQ(n->curve8[c][i], 8);
  }
  // At the dark end itself red and green are pinned, blue takes the spline
  // (knot 5: e + 0.001 with e = 0.74 + (sm - Dmax) x 0.301 / g).
  EXPECT_EQ(n->curve8[0][20], 249);
  EXPECT_EQ(n->curve8[1][20], 249);
  const double dmin = std::log10(255.0 / 200), dmax = std::log10(255.0 / 20);
  const double g = 0.301 * ((dmax - dmin) * 0.25 * 1.6611295681063123);
  const double e = 0.74 + sm * (0.301 / g) - dmax * (0.301 / g);
  const double y5 = e > 0.01 ? e + 0.001 : 0.01;
  EXPECT_EQ(n->curve8[2][20], static_cast<int>(255.0 / std::pow(10.0, y5)));
  // 16 bits below the film base: red and green 10^-1.5, blue 10^-2.2 raised to 768.
  const int j = 210 * 256;
  auto level16 = [](double y) {
    return static_cast<int>((255.0 / std::pow(10.0, y)) * (1.0 / 255.0) * 255.0 * 257.0);
  };
  EXPECT_EQ(n->curve16[0][j], level16(1.5));
  EXPECT_EQ(n->curve16[1][j], 2072);
  EXPECT_EQ(n->curve16[2][j], 768);
  for (int jj = 1; jj <= 20 * 256; ++jj) ASSERT_EQ(n->curve16[0][jj], level16(0.01)) << jj;
}

TEST(NegativeCurves, TargetsAndTheirLimits) {
  auto probe = Fresh();
  const double sm = probe->densityTable[100];
  const double q = (std::log10(255.0 / 20) - std::log10(255.0 / 200)) * 0.25 * 1.6611295681063123;
  struct Case {
    const char* what;
    int32_t adjust[5];
    double mean;  // meanDensity of red
    double target[3];
  } cases[] = {
      {"no adjustment", {0, 0, 0, 0, 0}, sm, {0.74, 0.74, 0.74}},
      {"brightness +100 reaches the floor", {0, 100, 0, 0, 0}, sm, {0.3, 0.3, 0.3}},
      {"red -100", {0, 0, -100, 0, 0}, sm, {1.24, 0.74, 0.74}},
      {"green +40, blue -20", {0, 0, 0, 40, -20}, sm, {0.74, 0.54, 0.84}},
      {"capped at 1.3", {0, -100, -100, 0, 0}, sm, {1.3, 1.24, 1.24}},
      {"mid-tones denser than the region",
       {0, 0, 0, 0, 0},
       sm - 0.1,
       {0.74 - 0.1 / q, 0.74 - 0.1 / q, 0.74 - 0.1 / q}},
      {"mid-tones thinner change nothing", {0, 0, 0, 0, 0}, sm + 0.1, {0.74, 0.74, 0.74}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = WithStats(200, 20, c.mean, sm);
    for (int i = 0; i < 5; ++i) n->adjust[i] = c.adjust[i];
    n->BuildCurves(100);
    ExpectModel(*n, false);
    // Knot 3 sits at level 100: the curve meets the target there exactly.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(n->curve8[ch][100], 255.0 / std::pow(10.0, c.target[ch]), 1.0) << ch;
  }
  auto n = WithStats(200, 20, sm, sm);
  n->adjust[2] = -100;
  n->BuildCurves(100);
  EXPECT_EQ(n->curve8[0][100], 14);  // 255 / 10^1.24 = 14.7
}

TEST(NegativeCurves, AfterResetEveryLevelIsPinned) {
  // A failed analysis right after a reset: film base 0, dark end 255.
  auto n = Fresh();
  std::vector<uint8_t> tiny(10 * 10 * 3, 100);
  EXPECT_EQ(InputFrame(*n, tiny, 10, 10, 8), 1);
  EXPECT_EQ(n->stats.status, -1);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(n->curve8[c][0], 255);
    for (int i = 1; i < 255; ++i) EXPECT_EQ(n->curve8[c][i], 249);
    EXPECT_EQ(n->curve8[c][255], c == 2 ? 8 : 249);
  }
}

TEST(NegativeCurves, UniformFrameHasNoMidToneSection) {
  // Both ends at level 200 and contrast 0: g is 0, knots 1 to 5 share one
  // position, and the spline runs through knots 1 and 6 only.
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> frame(40 * 40 * 3 * (bits / 8), 200);
    auto n = Fresh();
    ASSERT_EQ(InputFrame(*n, frame, 40, 40, bits), 1);
    RefCurves* ref = new RefCurves;
    ExpectModel(*n, bits == 16, ref);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ref->kept[c], 2);
    delete ref;
    for (int i = 1; i < 256; ++i) {
      EXPECT_EQ(n->curve8[0][i], i <= 200 ? 249 : 8) << i;
      EXPECT_EQ(n->curve8[1][i], i <= 200 ? 249 : 8) << i;
      // Blue evaluates the spline at knot 1 itself: 1.5, level 8.
      EXPECT_EQ(n->curve8[2][i], i < 200 ? 249 : 8) << i;
    }
  }
}

TEST(NegativeCurves, DarkEndBeyondTheLastKnot) {
  // A dark end at level 0 (0.255: density 3.0, as the analysis finds it)
  // lies beyond knot 6 at 2.5, which is left out.
  auto n = WithStats(240, 0.255, 1.2, 1.2);
  n->BuildCurves(100);
  RefCurves* ref = new RefCurves;
  ExpectModel(*n, true, ref);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ref->kept[c], 5);
  delete ref;
  EXPECT_EQ(n->curve8[0][1], DarkEndPins::kRed1);
  EXPECT_EQ(n->curve8[2][128], DarkEndPins::kBlue128);
  EXPECT_EQ(n->curve16[1][3 * 256], DarkEndPins::kGreen3x256);
}

TEST(NegativeCurves, ContrastBeyondTheRangeOfAThinFilm) {
  // Ends 200 and 100 (range 0.29): contrast +100 makes q and g negative, so
  // knots 2 and 4 change places and knots 3 and 4 are left out.
  auto probe = Fresh();
  const double sm = probe->densityTable[150];
  auto n = WithStats(200, 100, sm, sm);
  n->adjust[0] = 100;
  n->BuildCurves(100);
  RefCurves* ref = new RefCurves;
  ExpectModel(*n, true, ref);
  EXPECT_EQ(ref->kept[0], 4);
  delete ref;
  EXPECT_EQ(n->curve8[0][150], ThinPins::kRed150);
  EXPECT_EQ(n->curve16[1][150 * 256], ThinPins::kGreen150x256);
}

TEST(NegativeCurves, MidToneMoveThatCollides) {
  // Knot 4 lies 0.0003 below the dark end; no selected pixels make the
  // mid-tone mean not a number, so knots 2 to 4 move up by 0.0005 and knot 4
  // passes knot 5, which is then left out of a new fit. The 8-bit curve was
  // made before the move.
  const double dmin = std::log10(255.0 / 220), dmax = std::log10(255.0 / 30);
  const double g = 0.301 * ((dmax - dmin) * 0.25 * 1.6611295681063123);
  auto n = WithStats(220, 30, 0.0, dmax - g - 0.0003);
  for (int h = 3; h < 6; ++h) n->stats.histogram[h][100] = 0;
  n->stats.selectedCount = 0;
  n->BuildCurves(100);
  RefCurves* ref = new RefCurves;
  ExpectModel(*n, true, ref);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(ref->kept[c], 6);
    EXPECT_TRUE(ref->refit[c]);
  }
  delete ref;
  EXPECT_EQ(n->curve16[0][40 * 256], MovePins::kRed40x256);
}

TEST(NegativeCurves, MidToneMoveReachesOnlyTheSixteenBitCurve) {
  // Curves from statistics whose mid-tone mean lands above the target (knots
  // move down) and below it (up): the 8-bit curves are equal, the 16-bit
  // ones differ around the mid-tones.
  auto probe = Fresh();
  const double sm = probe->densityTable[100];
  auto up = WithStats(200, 20, sm, sm);
  auto down = WithStats(200, 20, sm, sm);
  down->stats.histogram[3][100] = 0;
  down->stats.histogram[3][30] = 10;  // dense output: m above the target
  down->stats.histogram[4][100] = 0;
  down->stats.histogram[4][30] = 10;
  down->stats.histogram[5][100] = 0;
  down->stats.histogram[5][30] = 10;
  up->BuildCurves(100);
  down->BuildCurves(100);
  ExpectModel(*up, true);
  ExpectModel(*down, true);
  int differ = 0;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(up->curve8[c][i], down->curve8[c][i]);
    for (int j = 0; j < 65536; ++j) differ += up->curve16[c][j] != down->curve16[c][j];
  }
  EXPECT_GT(differ, 1000);
}

}  // namespace
