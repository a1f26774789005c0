#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scancolor/scancolor.h"

namespace {

// Independent Q(a, x) in long double, written for this test: below a + 1 the
// power series of P(a, x) summed until a term no longer changes the sum,
// above it Legendre's continued fraction for Q evaluated bottom-up from a
// fixed depth of 400 levels (not the library's forward Lentz iteration). The
// prefactor comes from lgammal.
long double PeerQ(long double a, long double x) {
  if (x == 0) return 1;
  long double pre = std::exp(-x + a * std::log(x) - std::lgamma(a));
  if (x < a + 1) {
    long double term = 1 / a, sum = term;
    for (int n = 1; n < 100000 && std::fabs(term) > std::fabs(sum) * 1e-21L; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return 1 - sum * pre;
  }
  // Q = pre / (x + 1 - a - 1(1-a)/(x + 3 - a - 2(2-a)/(x + 5 - a - ...))).
  long double tail = x + 2 * 400 + 1 - a;
  for (int i = 400; i >= 1; --i) tail = x + 2 * i - 1 - a - i * (i - a) / tail;
  return pre / tail;
}

TEST(Gammln, AgreesWithLgamma) {
  // std::lgamma is the peer; the Lanczos series promises about 2e-10 in
  // gamma itself, so 2e-10 absolute in its logarithm (and relative to it
  // where the logarithm is large).
  for (double x : {1e-3, 0.1, 0.5, 0.9, 1.0, 1.5, 2.0, 2.5, 3.7, 10.0, 17.25, 100.0, 1234.5, 1e5}) {
    SCOPED_TRACE(x);
    double want = std::lgamma(x);
    EXPECT_NEAR(gammln(x), want, 2e-10 * std::fmax(1.0, std::fabs(want)));
  }
  EXPECT_NEAR(gammln(1.0), 0.0, 1e-10);
  EXPECT_NEAR(gammln(0.5), std::log(std::sqrt(M_PI)), 1e-10);
  EXPECT_NEAR(gammln(10.0), std::log(362880.0), 1e-10);
}

TEST(Gammq, ClosedForms) {
  struct Case {
    const char* what;
    double a, x, want;
  } cases[] = {
      {"Q(1,1) = e^-1 by the series", 1, 1, std::exp(-1.0)},
      {"Q(1,3) = e^-3 by the continued fraction", 1, 3, std::exp(-3.0)},
      {"Q(2,4) = 5 e^-4", 2, 4, 5 * std::exp(-4.0)},
      {"Q(3,2) = 5 e^-2", 3, 2, 5 * std::exp(-2.0)},
      {"Q(0.5,x) = erfc(sqrt x)", 0.5, 0.3, std::erfc(std::sqrt(0.3))},
      {"Q(0.5,x) = erfc(sqrt x)", 0.5, 6.0, std::erfc(std::sqrt(6.0))},
      {"Q(a,0) = 1", 2.5, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(gammq(c.a, c.x), c.want, 3e-7 * c.want);
  }
}

TEST(Gammq, AgreesWithIndependentQ) {
  for (double a : {0.25, 0.5, 1.0, 1.5, 3.0, 7.5, 20.0, 50.0}) {
    for (double x : {0.01, 0.2, 0.9, 1.0, 2.0, 4.5, 8.0, 15.0, 30.0, 60.0}) {
      double want = static_cast<double>(PeerQ(a, x));
      SCOPED_TRACE(testing::Message() << "a = " << a << ", x = " << x << ", Q = " << want);
      // 3e-7 relative to Q where the continued fraction computes Q, and to
      // the larger of P and Q where the series computes P.
      double scale = x < a + 1 ? std::fmax(want, 1 - want) : want;
      EXPECT_NEAR(gammq(a, x), want, 3e-7 * scale);
    }
  }
}

TEST(Gammq, EvaluatorsStoreLnGamma) {
  double result = -1, lng = -1;
  gser(&result, 3.0, 0.0, &lng);
  EXPECT_EQ(result, 0.0);
  EXPECT_NEAR(lng, std::log(2.0), 1e-10);

  gser(&result, 2.0, 1.5, &lng);
  EXPECT_NEAR(result, static_cast<double>(1 - PeerQ(2.0L, 1.5L)), 3e-7);
  EXPECT_NEAR(lng, 0.0, 1e-10);

  gcf(&result, 2.0, 6.0, &lng);
  EXPECT_NEAR(result, 7 * std::exp(-6.0), 3e-7 * 7 * std::exp(-6.0));
  EXPECT_NEAR(lng, 0.0, 1e-10);
}

TEST(Gcf, LentzStartsFromTheLiteral1e30) {
  // h, the value of the continued fraction, to the last bit. Produced once by
  // a stand-alone C program (gcc -O0 -ffp-contract=off) running the modified
  // Lentz steps with b = x + 1 - a, c = 1e30, d = h = 1 / b. Where x = a - 3
  // the first step makes b 0, so c becomes m / 1e30 and its start value
  // shows in the result; starting from 1.0 / 1e-30 (one ulp below 1e30)
  // gives other last bits there. The other rows are ordinary cases.
  struct Case {
    double a, x, h;
  } cases[] = {
      {4.0, 1.0, 0x1.fffffffffffe2p+3}, {6.0, 3.0, 0x1.83afef24df57ap+1},
      {8.5, 5.5, 0x1.7f7826535de2ep+0}, {2.0, 6.0, 0x1.8e38e38e38e3ap-3},
      {10.0, 7.0, 0x1.2b845a67954ap+0}, {1.0, 3.0, 0x1.5555555555555p-2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a = " << c.a << ", x = " << c.x);
    double result = -1, lng = -1;
    gcf(&result, c.a, c.x, &lng);
    EXPECT_EQ(lng, gammln(c.a));
    EXPECT_EQ(result, std::exp(-c.x + c.a * std::log(c.x) - lng) * c.h);
  }
}

// An independent straight-line fit in long double, written for this test
// from the normal equations in their determinant form:
//   D = S Sxx - Sx^2, a = (Sxx Sy - Sx Sxy) / D, b = (S Sxy - Sx Sy) / D,
//   var a = Sxx / D, var b = S / D  (times chi2 / (n - 2) without errors),
// all sums weighted by 1 / sigma^2 (or 1).
struct PeerFit {
  long double a, b, siga, sigb, chi2, q;
};

PeerFit FitPeer(const std::vector<double>& x, const std::vector<double>& y,
                const std::vector<double>* sig) {
  long double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    long double w = sig ? 1 / ((long double)(*sig)[i] * (*sig)[i]) : 1;
    s += w;
    sx += w * x[i];
    sy += w * y[i];
    sxx += w * x[i] * x[i];
    sxy += w * x[i] * y[i];
  }
  long double d = s * sxx - sx * sx;
  PeerFit f;
  f.a = (sxx * sy - sx * sxy) / d;
  f.b = (s * sxy - sx * sy) / d;
  f.chi2 = 0;
  for (size_t i = 0; i < n; ++i) {
    long double r = (y[i] - f.a - f.b * x[i]) / (sig ? (*sig)[i] : 1);
    f.chi2 += r * r;
  }
  f.siga = std::sqrt(sxx / d);
  f.sigb = std::sqrt(s / d);
  f.q = 1;
  if (!sig) {
    long double scale = std::sqrt(f.chi2 / (n - 2));
    f.siga *= scale;
    f.sigb *= scale;
  } else if (n > 2) {
    f.q = PeerQ(0.5L * (n - 2), 0.5L * f.chi2);
  }
  return f;
}

struct FitOut {
  double a = -9, b = -9, siga = -9, sigb = -9, chi2 = -9, q = -9;
};

FitOut RunFit(std::vector<double> x, std::vector<double> y, std::vector<double>* sig) {
  // 1-based copies; element 0 holds a poison value that must not matter.
  x.insert(x.begin(), NAN);
  y.insert(y.begin(), NAN);
  std::vector<double> s(x.size(), NAN);
  if (sig) std::copy(sig->begin(), sig->end(), s.begin() + 1);
  FitOut o;
  fit(x.data(), y.data(), static_cast<int>(x.size()) - 1, s.data(), sig ? 1 : 0, &o.a, &o.b,
      &o.siga, &o.sigb, &o.chi2, &o.q);
  return o;
}

void ExpectClose(double got, long double want, double rel, const char* what) {
  EXPECT_NEAR(got, static_cast<double>(want), rel * (1e-12 + std::fabs((double)want))) << what;
}

TEST(Fit, AgreesWithIndependentRegression) {
  std::vector<double> x = {0.5, 1.0, 2.2, 3.1, 4.8, 5.0, 6.6, 7.9};
  std::vector<double> y = {2.9, 4.1, 8.0, 11.2, 15.3, 17.4, 21.0, 26.8};
  std::vector<double> sig = {0.3, 0.5, 0.4, 1.0, 0.8, 0.7, 1.2, 2.0};
  for (bool weighted : {false, true}) {
    SCOPED_TRACE(weighted ? "with errors" : "without errors");
    PeerFit p = FitPeer(x, y, weighted ? &sig : nullptr);
    FitOut o = RunFit(x, y, weighted ? &sig : nullptr);
    ExpectClose(o.a, p.a, 1e-12, "intercept");
    ExpectClose(o.b, p.b, 1e-12, "slope");
    ExpectClose(o.siga, p.siga, 1e-12, "intercept error");
    ExpectClose(o.sigb, p.sigb, 1e-12, "slope error");
    ExpectClose(o.chi2, p.chi2, 1e-10, "chi-square");
    ExpectClose(o.q, p.q, 3e-7, "goodness");
  }
}

TEST(Fit, EdgeCases) {
  // On the line y = 2 + 3x without errors: an exact fit.
  FitOut line = RunFit({0, 1, 2, 3, 4}, {2, 5, 8, 11, 14}, nullptr);
  EXPECT_NEAR(line.a, 2.0, 1e-14);
  EXPECT_NEAR(line.b, 3.0, 1e-14);
  EXPECT_NEAR(line.chi2, 0.0, 1e-24);
  EXPECT_NEAR(line.siga, 0.0, 1e-12);
  EXPECT_NEAR(line.sigb, 0.0, 1e-12);
  EXPECT_EQ(line.q, 1.0);

  // All sigma 1: the unweighted line, and the goodness of its chi-square.
  std::vector<double> x = {1, 2, 3, 4, 5, 6}, y = {1.2, 1.9, 3.4, 3.9, 5.3, 5.8};
  std::vector<double> ones(x.size(), 1.0);
  FitOut plain = RunFit(x, y, nullptr), unit = RunFit(x, y, &ones);
  EXPECT_NEAR(unit.a, plain.a, 1e-14);
  EXPECT_NEAR(unit.b, plain.b, 1e-14);
  EXPECT_DOUBLE_EQ(unit.q, gammq(0.5 * (x.size() - 2), 0.5 * unit.chi2));
  EXPECT_EQ(plain.q, 1.0);

  // A single point: Stt is raised to 1e-8, so the line is flat through it.
  FitOut one = RunFit({3.0}, {7.0}, nullptr);
  EXPECT_EQ(one.b, 0.0);
  EXPECT_EQ(one.a, 7.0);
  EXPECT_EQ(one.chi2, 0.0);
  EXPECT_EQ(one.siga, 0.0);
  EXPECT_EQ(one.sigb, 0.0);
  EXPECT_EQ(one.q, 1.0);
  std::vector<double> sigOne = {1.0};
  FitOut oneW = RunFit({3.0}, {7.0}, &sigOne);
  EXPECT_EQ(oneW.b, 0.0);
  EXPECT_EQ(oneW.a, 7.0);
  EXPECT_EQ(oneW.chi2, 0.0);
  EXPECT_DOUBLE_EQ(oneW.sigb, std::sqrt(1.0 / 1e-8));
  EXPECT_EQ(oneW.q, 1.0);

  // Two points without errors: chi-square divided by 1, not by 0.
  FitOut two = RunFit({1.0, 2.0}, {1.0, 3.0}, nullptr);
  EXPECT_NEAR(two.b, 2.0, 1e-14);
  EXPECT_NEAR(two.a, -1.0, 1e-14);
  EXPECT_TRUE(std::isfinite(two.siga));
  EXPECT_TRUE(std::isfinite(two.sigb));
}

// The three lines, nothing else, then exit status 1.
std::string ThreeLines(const std::string& escapedMessage) {
  return "^Numerical Recipes run-time error\\.\\.\\.\n" + escapedMessage +
         "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

TEST(NumrecDeathTest, HardErrors) {
  double r = 0, lng = 0;
  EXPECT_EXIT(gammq(0.0, 1.0), testing::ExitedWithCode(1),
              ThreeLines("Invalid arguments in routine gammp"));
  EXPECT_EXIT(gammq(1.0, -1.0), testing::ExitedWithCode(1),
              ThreeLines("Invalid arguments in routine gammp"));
  EXPECT_EXIT(gser(&r, 1.0, -0.5, &lng), testing::ExitedWithCode(1),
              ThreeLines("x less than 0 i routine gser"));
  // Far above a + 1 the series needs far more than 100 terms.
  EXPECT_EXIT(gser(&r, 1.0, 500.0, &lng), testing::ExitedWithCode(1),
              ThreeLines("a too large, ITMAX too  small in routine gser"));
  // Far below a + 1 (where gammq would use the series) the continued
  // fraction needs more than 100 steps.
  EXPECT_EXIT(gcf(&r, 0.5, 0.01, &lng), testing::ExitedWithCode(1),
              ThreeLines("a too lare, ITMAX too small in gcf"));
  // Through gammq the errors reach the caller's process the same way.
  EXPECT_EXIT(gammq(1e4, 1e4 - 1.0), testing::ExitedWithCode(1),
              ThreeLines("a too large, ITMAX too  small in routine gser"));
}

}  // namespace
