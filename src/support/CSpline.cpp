#include "support/CSpline.h"

#include "support/numerics.h"

void splcoef(const double* x, const double* y, int n, double s1, double sn, double* d2) {
  // Fewer than two points have no interval to fit: the second derivatives
  // that exist are 0, and nothing past x[n] or y[n] is read.
  if (n < 2) {
    for (int i = 1; i <= n; ++i) d2[i] = 0.0;
    return;
  }
  double* w = dvector(1, n - 1);
  if (s1 > 0.99e30) {
    d2[1] = w[1] = 0.0;
  } else {
    d2[1] = -0.5;
    w[1] = (3.0 / (x[2] - x[1])) * ((y[2] - y[1]) / (x[2] - x[1]) - s1);
  }
  for (int i = 2; i <= n - 1; ++i) {
    double r = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    double p = r * d2[i - 1] + 2.0;
    d2[i] = (r - 1.0) / p;
    w[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    w[i] = (6.0 * w[i] / (x[i + 1] - x[i - 1]) - r * w[i - 1]) / p;
  }
  double qe, ue;
  if (sn > 0.99e30) {
    qe = ue = 0.0;
  } else {
    qe = 0.5;
    ue = (3.0 / (x[n] - x[n - 1])) * (sn - (y[n] - y[n - 1]) / (x[n] - x[n - 1]));
  }
  d2[n] = (ue - qe * w[n - 1]) / (qe * d2[n - 1] + 1.0);
  for (int k = n - 1; k >= 1; --k) d2[k] = d2[k] * d2[k + 1] + w[k];
  dvector_free(w, 1, n - 1);
}

void splint(const double* xa, const double* ya, const double* d2a, int n, double x,
            double* result) {
  // One point (or none: an empty spline) has no interval; this is the same
  // hard error as a zero-width one, raised before anything is read.
  if (n < 2) numerror("Bad xa input to routine splint");
  int lo = 1;
  int hi = n;
  while (hi - lo > 1) {
    int k = (hi + lo) / 2;
    // Strict: an x equal to an interior abscissa moves lo up to it, so it is
    // evaluated in the interval to its right.
    if (xa[k] > x)
      hi = k;
    else
      lo = k;
  }
  double h = xa[hi] - xa[lo];
  if (h == 0.0) numerror("Bad xa input to routine splint");
  double a = (xa[hi] - x) / h;
  double b = (x - xa[lo]) / h;
  *result = a * ya[lo] + b * ya[hi] +
            ((a * a * a - a) * d2a[lo] + (b * b * b - b) * d2a[hi]) * (h * h) / 6.0;
}

CSpline::CSpline() = default;

CSpline::~CSpline() {
  if (d2 != nullptr) dvector_free(d2, 1, n);
}

int CSpline::SetPoints(const double* xs, const double* ys, int count) {
  Build(xs, ys, 0.0, 0.0, count);
  return 1;
}

int CSpline::SetPointsWithSlopes(const double* xs, const double* ys, double slope1, double slopeN,
                                 int count) {
  Build(xs, ys, slope1, slopeN, count);
  return 1;
}

void CSpline::Build(const double* xs, const double* ys, double slope1, double slopeN, int count) {
  if (d2 != nullptr) dvector_free(d2, 1, n);
  d2 = nullptr;
  // A negative count is kept as 0: the array still has its element 0, and an
  // evaluation ends through splint's error rather than reading the points.
  n = count < 0 ? 0 : count;
  // dvector(1, n) is exactly n + 1 doubles, d2[0..n].
  d2 = dvector(1, n);
  x = xs;
  y = ys;
  splcoef(x, y, n, slope1, slopeN, d2);
}

double CSpline::Evaluate(double at) {
  double value = 0.0;
  splint(x, y, d2, n, at, &value);
  return value;
}

int CSpline::EvaluateArray(const double* xs, double* ys, int count) {
  for (int i = 0; i < count; ++i) ys[i] = Evaluate(xs[i]);
  return 1;
}
