// The three tone curves: a cubic spline per channel through six knots in
// density space, pinning the film base to a dark output, the mid-tone mean to
// a target grey and the dark end of the negative to a bright output.
#include <cmath>

#include "negative/CNegative.h"
#include "support/CSpline.h"

namespace {

constexpr int kKnots = 6;

bool StrictlyIncreasing(const double* x, int n) {
  for (int i = 2; i <= n; ++i)
    if (!(x[i] > x[i - 1])) return false;
  return true;
}

// The knots a spline can be fitted through when their positions are not
// strictly increasing (two equal positions would stop the process in the
// evaluation): knot 1 and every later knot lying beyond the last one kept;
// a position that is not a number is never beyond. Knot 6 sits at 2.5, above
// every film base (at most log10(255)), so at least two knots remain.
// origin[j] is the knot that kept knot j came from.
int KeepIncreasing(const double* x, const double* y, double* kx, double* ky, int* origin) {
  int m = 1;
  kx[1] = x[1];
  ky[1] = y[1];
  origin[1] = 1;
  for (int i = 2; i <= kKnots; ++i) {
    if (x[i] > kx[m]) {
      ++m;
      kx[m] = x[i];
      ky[m] = y[i];
      origin[m] = i;
    }
  }
  return m;
}

// The fitted spline of one channel. The spline refers to the knot arrays
// (it never copies them), so moving a knot in them is seen by every later
// evaluation with the second derivatives of the fit.
struct ChannelSpline {
  double x[kKnots + 1] = {};  // index 0 unused: the spline counts from 1
  double y[kKnots + 1] = {};
  // The knots kept when x is not strictly increasing.
  double kx[kKnots + 1] = {};
  double ky[kKnots + 1] = {};
  int origin[kKnots + 1] = {};
  int kept = 0;  // 0: fitted through x, y; else the number of kept knots
  CSpline spline;

  void Fit() {
    if (StrictlyIncreasing(x, kKnots)) {
      kept = 0;
      spline.SetPoints(x, y, kKnots);
    } else {
      kept = KeepIncreasing(x, y, kx, ky, origin);
      spline.SetPoints(kx, ky, kept);
    }
  }

  // Moves knots 2 to 4 by delta in the arrays the spline refers to; only when
  // those positions stop being strictly increasing is the rule above applied
  // to the moved knots and the spline fitted again.
  void MoveMidKnots(double delta) {
    for (int i = 2; i <= 4; ++i) x[i] += delta;
    if (kept == 0) {
      if (!StrictlyIncreasing(x, kKnots)) Fit();
      return;
    }
    for (int j = 1; j <= kept; ++j)
      if (origin[j] >= 2 && origin[j] <= 4) kx[j] += delta;
    if (!StrictlyIncreasing(kx, kept)) Fit();
  }

  double Evaluate(double v) { return spline.Evaluate(v); }
};

// One channel's plan: the ends of its density range, its mid-tone step and
// the target density its mid-tone mean is taken to.
struct ChannelPlan {
  double dmin, dmax, q, g, target;
};

void PlanChannels(const CNegative::NegativeStats& s, const int32_t* adjust, ChannelPlan plan[3]) {
  for (int c = 0; c < 3; ++c) {
    const double b = s.brightLevel[c] == 0.0 ? 1.0 : s.brightLevel[c];
    const double d = s.darkLevel[c] == 0.0 ? 1.0 : s.darkLevel[c];
    plan[c].dmin = std::log10(255.0 / b);
    plan[c].dmax = std::log10(255.0 / d);
    plan[c].q = (plan[c].dmax - plan[c].dmin) * 0.25 * 1.6611295681063123 -
                0.002 * adjust[CNegative::kAdjContrast];
    plan[c].g = 0.301 * plan[c].q;
  }
  // The scene correction comes from the red channel alone and moves all three.
  const int red = CNegative::kRed;
  double o = (s.selectedMeanDensity[red] - s.meanDensity[red]) / plan[red].q;
  if (!(o >= 0.0)) o = 0.0;
  const double u = 0.005 * adjust[CNegative::kAdjBrightness];
  for (int c = 0; c < 3; ++c) {
    // The base target stays 0.74 for every film class.
    double t = 0.74 - 0.005 * adjust[CNegative::kAdjRed + c] - u - o;
    if (t >= 1.3) {
      t = 1.3;
    } else if (!(t > 0.3)) {
      t = 0.3;
    }
    plan[c].target = t;
  }
}

// The spline through the film base, the mid-tone mean and a step either
// side of it, the dark end and the far end at density 2.5.
void FitChannel(const ChannelPlan& c, double sm, ChannelSpline& cs) {
  const double k = 0.301 / c.g;
  const double e = c.target + sm * k - c.dmax * k;
  cs.x[1] = c.dmin;
  cs.y[1] = 1.5;
  cs.x[2] = sm - c.g;
  cs.y[2] = c.target + 0.301;
  cs.x[3] = sm;
  cs.y[3] = c.target;
  cs.x[4] = sm + c.g;
  cs.y[4] = c.target - 0.301;
  cs.x[5] = c.dmax;
  cs.y[5] = e > 0.01 ? e + 0.001 : 0.01;
  cs.x[6] = 2.5;
  cs.y[6] = 0.001;
  cs.Fit();
}

void Fill8BitCurve(uint8_t* c8, ChannelSpline& cs, const double* densityTable, const ChannelPlan& c,
                   bool blue) {
  c8[0] = 255;
  for (int i = 1; i < 256; ++i) {
    const double x = densityTable[i];
    double y;
    // Blue hands its two ends to the spline; red and green pin them.
    if (blue ? x > c.dmax : x >= c.dmax) {
      y = 0.01;
    } else if (blue ? x < c.dmin : x <= c.dmin) {
      y = 1.5;
    } else {
      y = cs.Evaluate(x);
    }
    double level = 255.0 / std::pow(10.0, y);
    if (level > 255.0) {
      level = 255.0;
    } else if (!(level >= 3.0)) {
      level = 3.0;
    }
    c8[i] = static_cast<uint8_t>(level);
  }
}

// The mean density of the selected mid-tone pixels once through the curve.
double MeanThroughCurve(const int32_t* selected, const double* densityTable, const uint8_t* c8,
                        int32_t count) {
  double m = 0.0;
  for (int i = 1; i < 256; ++i) m += selected[i] * densityTable[c8[i]];
  return m / count;
}

void Fill16BitCurve(uint16_t* c16, ChannelSpline& cs, const ChannelPlan& c, bool blue, double p) {
  c16[0] = 65535;
  const double floorY = blue ? 2.2 : 1.5;
  for (int j = 1; j < 65536; ++j) {
    const double x = std::log10(255.0 / (j * 0.00390625));
    double y;
    if (x >= c.dmax) {
      y = 0.01;
    } else if (c.dmin < x) {
      y = cs.Evaluate(x);
    } else {
      y = floorY;
    }
    double base = (255.0 / std::pow(10.0, y)) * (1.0 / 255.0);
    // pow(v, 1) is v itself; skipping it keeps the result and saves the call.
    if (p != 1.0) base = std::pow(base, p);
    double value = base * 255.0 * 257.0;
    if (value > 65535.0) {
      value = 65535.0;
    } else if (!(value >= 768.0)) {
      value = 768.0;
    }
    c16[j] = static_cast<uint16_t>(value);
  }
}

}  // namespace

int32_t CNegative::BuildCurves(int32_t gamma) {
  if (!HasCurves8()) return 1;
  ChannelPlan plan[3];
  PlanChannels(stats, adjust, plan);
  const double p = 100.0 / gamma;
  for (int c = 0; c < 3; ++c) {
    const bool blue = c == kBlue;
    ChannelSpline cs;
    FitChannel(plan[c], stats.selectedMeanDensity[c], cs);
    Fill8BitCurve(curve8[c], cs, densityTable, plan[c], blue);
    const double m =
        MeanThroughCurve(stats.histogram[3 + c], densityTable, curve8[c], stats.selectedCount);
    // The move is not fitted again (the spline keeps its second derivatives),
    // so only the 16-bit curve below sees it.
    cs.MoveMidKnots(m > plan[c].target + 0.001 ? -0.0005 : 0.0005);
    if (curveSize == 256 || !HasCurves16()) continue;
    Fill16BitCurve(curve16[c], cs, plan[c], blue, p);
  }
  return 1;
}
