// The five exported numerical routines. They are the exports themselves
// (C linkage, the library's visibility), work in double precision on arrays
// indexed from 1, and end the process through numerror on hard errors.
#include <cmath>

#include "scancolor/scancolor.h"
#include "support/numerics.h"

namespace {

constexpr int kItmax = 100;       // the "ITMAX" of the error messages
constexpr double kEps = 3e-7;     // relative accuracy of gser and gcf
constexpr double kFpmin = 1e-30;  // smallest magnitude kept in the continued fraction

}  // namespace

extern "C" SCANCOLOR_API double gammln(double xx) {
  static const double kCoef[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                  -1.231739572450155, 0.001208650973866179, -5.395239384953e-06};
  double x = xx;
  double t = x + 5.5;
  t = t - (x + 0.5) * std::log(t);
  double s = 1.000000000190015;
  for (int j = 1; j <= 6; ++j) s = s + kCoef[j - 1] / (x + j);
  return -t + std::log(2.5066282746310007 * s / x);
}

extern "C" SCANCOLOR_API void gser(double* gamser, double a, double x, double* gln) {
  *gln = gammln(a);
  if (x <= 0.0) {
    // The message's wording is kept as callers have always seen it.
    if (x < 0.0) numerror("x less than 0 i routine gser");
    *gamser = 0.0;
    return;
  }
  double p = a;
  double term = 1.0 / a;
  double total = term;
  for (int n = 1; n <= kItmax; ++n) {
    p = p + 1.0;
    term = term * x / p;
    total = total + term;
    if (std::fabs(term) < std::fabs(total) * kEps) {
      *gamser = total * std::exp(-x + a * std::log(x) - *gln);
      return;
    }
  }
  numerror("a too large, ITMAX too  small in routine gser");
}

extern "C" SCANCOLOR_API void gcf(double* gammcf, double a, double x, double* gln) {
  *gln = gammln(a);
  double b = x + 1.0 - a;
  // The literal 1e30: 1.0 / kFpmin rounds one ulp below it, and that start
  // value shows wherever the first step makes b 0 (x = a - 3).
  double c = 1e30;
  double d = 1.0 / b;
  double h = d;
  int i = 1;
  for (; i <= kItmax; ++i) {
    double m = -i * (i - a);
    b = b + 2.0;
    d = m * d + b;
    if (std::fabs(d) < kFpmin) d = kFpmin;
    c = b + m / c;
    if (std::fabs(c) < kFpmin) c = kFpmin;
    d = 1.0 / d;
    double f = d * c;
    h = h * f;
    if (std::fabs(f - 1.0) < kEps) break;
  }
  // The message's spelling is kept as callers have always seen it.
  if (i > kItmax) numerror("a too lare, ITMAX too small in gcf");
  *gammcf = std::exp(-x + a * std::log(x) - *gln) * h;
}

extern "C" SCANCOLOR_API double gammq(double a, double x) {
  // The message names gammp, as it always has.
  if (x < 0.0 || a <= 0.0) numerror("Invalid arguments in routine gammp");
  double gln;
  if (x < a + 1.0) {
    double gamser;
    gser(&gamser, a, x, &gln);
    return 1.0 - gamser;
  }
  double gammcf;
  gcf(&gammcf, a, x, &gln);
  return gammcf;
}

extern "C" SCANCOLOR_API void fit(double* x, double* y, int ndata, double* sig, int mwt, double* a,
                                  double* b, double* siga, double* sigb, double* chi2, double* q) {
  // Sums in locals; the outputs are written once at the end, so an output
  // that overlaps an input array cannot change the sums half-way.
  double slope = 0.0;
  double sx = 0.0, sy = 0.0, stt = 0.0, s = 0.0;
  if (mwt != 0) {
    for (int i = 1; i <= ndata; ++i) {
      double w = 1.0 / (sig[i] * sig[i]);
      s = s + w;
      sx = sx + x[i] * w;
      sy = sy + y[i] * w;
    }
  } else {
    for (int i = 1; i <= ndata; ++i) {
      sx = sx + x[i];
      sy = sy + y[i];
    }
    s = ndata;
  }
  double mx = sx / s;
  if (mwt != 0) {
    for (int i = 1; i <= ndata; ++i) {
      double t = (x[i] - mx) / sig[i];
      stt = stt + t * t;
      slope = slope + t * y[i] / sig[i];
    }
  } else {
    for (int i = 1; i <= ndata; ++i) {
      double t = x[i] - mx;
      stt = stt + t * t;
      slope = slope + t * y[i];
    }
  }
  // A single point, or all points at one abscissa, would divide by zero.
  if (stt < 1e-8) stt = 1e-8;
  if (s < 1e-8) s = 1e-8;
  slope = slope / stt;
  double intercept = (sy - sx * slope) / s;
  double interceptErr = std::sqrt((1.0 + sx * sx / (s * stt)) / s);
  double slopeErr = std::sqrt(1.0 / stt);
  double chi = 0.0;
  double goodness = 1.0;
  if (mwt == 0) {
    for (int i = 1; i <= ndata; ++i) {
      double r = y[i] - intercept - slope * x[i];
      chi = chi + r * r;
    }
    int k = ndata < 3 ? 1 : ndata - 2;
    double sigdat = std::sqrt(chi / k);
    interceptErr = interceptErr * sigdat;
    slopeErr = slopeErr * sigdat;
  } else {
    for (int i = 1; i <= ndata; ++i) {
      double r = (y[i] - intercept - slope * x[i]) / sig[i];
      chi = chi + r * r;
    }
    if (ndata > 2) goodness = gammq(0.5 * (ndata - 2), 0.5 * chi);
  }
  *a = intercept;
  *b = slope;
  *siga = interceptErr;
  *sigb = slopeErr;
  *chi2 = chi;
  *q = goodness;
}
