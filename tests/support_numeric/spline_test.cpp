#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/CSpline.h"
#include "support/numerics.h"

namespace {

constexpr double kNatural = 1e30;

// An independent cubic spline, written for this test in long double. It
// solves for the first derivatives m[i] at the knots (not the second
// derivatives the library solves for), by dense Gaussian elimination with
// partial pivoting, and evaluates each piece in cubic Hermite form. The
// rows are the C2 continuity conditions
//   m[i-1]/h[i-1] + 2 (1/h[i-1] + 1/h[i]) m[i] + m[i+1]/h[i]
//     = 3 (d[i-1]/h[i-1] + d[i]/h[i]),  d[i] the secant slope,
// with m[1] = s1 (clamped) or 2 m[1] + m[2] = 3 d[1] (natural) at the
// lower end and the mirror image at the upper end.
class PeerSpline {
 public:
  PeerSpline(const std::vector<double>& x, const std::vector<double>& y, double s1, double sn)
      : x_(x.begin(), x.end()), y_(y.begin(), y.end()) {
    const size_t n = x.size();
    std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1, 0.0L));
    auto h = [&](size_t i) { return x_[i + 1] - x_[i]; };
    auto d = [&](size_t i) { return (y_[i + 1] - y_[i]) / h(i); };
    if (s1 > 0.99e30) {
      a[0][0] = 2;
      a[0][1] = 1;
      a[0][n] = 3 * d(0);
    } else {
      a[0][0] = 1;
      a[0][n] = s1;
    }
    for (size_t i = 1; i + 1 < n; ++i) {
      a[i][i - 1] = 1 / h(i - 1);
      a[i][i] = 2 * (1 / h(i - 1) + 1 / h(i));
      a[i][i + 1] = 1 / h(i);
      a[i][n] = 3 * (d(i - 1) / h(i - 1) + d(i) / h(i));
    }
    if (sn > 0.99e30) {
      a[n - 1][n - 2] = 1;
      a[n - 1][n - 1] = 2;
      a[n - 1][n] = 3 * d(n - 2);
    } else {
      a[n - 1][n - 1] = 1;
      a[n - 1][n] = sn;
    }
    for (size_t c = 0; c < n; ++c) {
      size_t piv = c;
      for (size_t r = c + 1; r < n; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
      std::swap(a[c], a[piv]);
      for (size_t r = 0; r < n; ++r) {
        if (r == c) continue;
        long double f = a[r][c] / a[c][c];
        for (size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
      }
    }
    m_.resize(n);
    for (size_t i = 0; i < n; ++i) m_[i] = a[i][n] / a[i][i];
  }

  long double operator()(long double at) const {
    size_t i = 0;
    while (i + 2 < x_.size() && at >= x_[i + 1]) ++i;
    long double h = x_[i + 1] - x_[i];
    long double t = (at - x_[i]) / h;
    long double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
    long double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
    return h00 * y_[i] + h10 * h * m_[i] + h01 * y_[i + 1] + h11 * h * m_[i + 1];
  }

 private:
  std::vector<long double> x_, y_, m_;
};

// 1-based copies of the points, as the spline wants them.
struct Points {
  std::vector<double> x{0.0}, y{0.0};
  void Add(double px, double py) {
    x.push_back(px);
    y.push_back(py);
  }
  int n() const { return static_cast<int>(x.size()) - 1; }
  std::vector<double> X() const { return {x.begin() + 1, x.end()}; }
  std::vector<double> Y() const { return {y.begin() + 1, y.end()}; }
};

Points Parabola() {
  Points p;
  p.Add(1, 1);
  p.Add(2, 4);
  p.Add(3, 9);
  return p;
}

TEST(Spline, ParabolaExamples) {
  Points p = Parabola();
  struct Case {
    const char* what;
    double s1, sn, at, want;
  } cases[] = {
      {"flat ends at 1.5", 0.0, 0.0, 1.5, 1.75},
      {"flat ends at 2.5", 0.0, 0.0, 2.5, 7.25},
      {"natural ends at 1.5", kNatural, kNatural, 1.5, 2.3125},
      {"slopes 2 and 6 reproduce the parabola", 2.0, 6.0, 1.5, 2.25},
      {"slopes 2 and 6 reproduce the parabola", 2.0, 6.0, 2.75, 7.5625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSpline s;
    EXPECT_EQ(s.SetPointsWithSlopes(p.x.data(), p.y.data(), c.s1, c.sn, p.n()), 1);
    EXPECT_NEAR(s.Evaluate(c.at), c.want, 1e-13);
  }
  // SetPoints is the flat-ended spline, not the natural one.
  CSpline flat;
  EXPECT_EQ(flat.SetPoints(p.x.data(), p.y.data(), p.n()), 1);
  EXPECT_NEAR(flat.Evaluate(1.5), 1.75, 1e-13);
  EXPECT_NEAR(flat.Evaluate(2.5), 7.25, 1e-13);

  CSpline natural;
  natural.SetPointsWithSlopes(p.x.data(), p.y.data(), kNatural, kNatural, p.n());
  EXPECT_EQ(natural.n, 3);
  EXPECT_EQ(natural.d2[1], 0.0);
  EXPECT_NEAR(natural.d2[2], 3.0, 1e-14);
  EXPECT_EQ(natural.d2[3], 0.0);
}

// A clamped spline given a cubic's exact end slopes is that cubic, in every
// piece and in its extension past both ends.
TEST(Spline, ReproducesCubicWithExactEndSlopes) {
  auto f = [](double t) { return ((0.5 * t - 1.0) * t - 2.0) * t + 1.0; };
  auto df = [](double t) { return (1.5 * t - 2.0) * t - 2.0; };
  Points p;
  for (double t : {-1.0, -0.25, 0.5, 2.0, 2.5, 4.0}) p.Add(t, f(t));
  CSpline s;
  s.SetPointsWithSlopes(p.x.data(), p.y.data(), df(-1.0), df(4.0), p.n());
  for (double t = -2.0; t <= 5.0; t += 0.125) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(s.Evaluate(t), f(t), 1e-11 * (1 + std::fabs(f(t))));
  }
}

TEST(Spline, AgreesWithIndependentSpline) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> step(0.05, 3.0), value(-50.0, 50.0);
  struct Ends {
    const char* what;
    double s1, sn;
  } ends[] = {{"flat", 0.0, 0.0},
              {"natural", kNatural, kNatural},
              {"prescribed", 2.5, -7.0},
              {"natural below, prescribed above", kNatural, 1.0},
              {"prescribed below, natural above", -3.0, kNatural}};
  for (int n : {2, 3, 4, 7, 20}) {
    for (const Ends& e : ends) {
      SCOPED_TRACE(testing::Message() << e.what << ", n = " << n);
      Points p;
      double at = value(rng) / 10;
      for (int i = 0; i < n; ++i) {
        p.Add(at, value(rng));
        at += step(rng);
      }
      PeerSpline peer(p.X(), p.Y(), e.s1, e.sn);
      CSpline s;
      s.SetPointsWithSlopes(p.x.data(), p.y.data(), e.s1, e.sn, n);
      double lo = p.x[1] - 2.0, hi = p.x[n] + 2.0;
      for (int k = 0; k <= 400; ++k) {
        double t = lo + (hi - lo) * k / 400;
        long double want = peer(t);
        EXPECT_NEAR(s.Evaluate(t), static_cast<double>(want),
                    1e-11 * (1 + std::fabs(static_cast<double>(want))))
            << "at " << t;
      }
    }
  }
}

TEST(Spline, KnotsGiveTheirOrdinates) {
  Points p;
  for (double t : {0.0, 0.3, 1.1, 1.7, 4.0}) p.Add(t, std::sin(t) * 10);
  CSpline s;
  s.SetPoints(p.x.data(), p.y.data(), p.n());
  // At a knot one weight is exactly 1 and the other exactly 0.
  for (int i = 1; i <= p.n(); ++i) EXPECT_EQ(s.Evaluate(p.x[i]), p.y[i]) << "knot " << i;
}

// An interior abscissa takes the interval to its right: with a poisoned
// second derivative left of knot 3, only the left interval would see it.
TEST(Spline, InteriorAbscissaUsesIntervalToItsRight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double xa[] = {0, 1, 2, 3, 4};
  double ya[] = {0, 5, 6, 7, 8};
  double d2a[] = {0, 0, nan, 1, 1};
  double r = 0;
  splint(xa, ya, d2a, 4, 3.0, &r);
  EXPECT_EQ(r, 7.0);
  splint(xa, ya, d2a, 4, 2.999, &r);
  EXPECT_TRUE(std::isnan(r));
}

TEST(Spline, TwoPoints) {
  Points p;
  p.Add(1.0, 2.0);
  p.Add(3.0, -1.0);
  CSpline natural;
  natural.SetPointsWithSlopes(p.x.data(), p.y.data(), kNatural, kNatural, 2);
  for (double t : {0.0, 1.5, 2.0, 4.0})
    EXPECT_NEAR(natural.Evaluate(t), 2.0 - 1.5 * (t - 1.0), 1e-14) << t;
  // With slopes: the cubic Hermite piece through both points.
  CSpline hermite;
  hermite.SetPointsWithSlopes(p.x.data(), p.y.data(), 4.0, 1.0, 2);
  PeerSpline peer(p.X(), p.Y(), 4.0, 1.0);
  for (double t : {-1.0, 1.0, 1.7, 2.2, 3.0, 5.0})
    EXPECT_NEAR(hermite.Evaluate(t), static_cast<double>(peer(t)), 1e-12) << t;
}

TEST(Spline, EvaluateArrayAndRebuild) {
  Points p = Parabola();
  CSpline s;
  s.SetPoints(p.x.data(), p.y.data(), p.n());
  double xs[] = {1.5, 2.5, 0.0};
  double ys[] = {-1, -1, -1, -99};
  EXPECT_EQ(s.EvaluateArray(xs, ys, 3), 1);
  EXPECT_EQ(ys[0], s.Evaluate(1.5));
  EXPECT_EQ(ys[1], s.Evaluate(2.5));
  EXPECT_EQ(ys[2], s.Evaluate(0.0));
  EXPECT_EQ(ys[3], -99);  // nothing past count
  double untouched = 42;
  EXPECT_EQ(s.EvaluateArray(xs, &untouched, 0), 1);
  EXPECT_EQ(untouched, 42);

  // Building again replaces the points and the second derivatives.
  Points q;
  q.Add(0, 0);
  q.Add(10, 10);
  EXPECT_EQ(s.SetPointsWithSlopes(q.x.data(), q.y.data(), kNatural, kNatural, q.n()), 1);
  EXPECT_EQ(s.n, 2);
  EXPECT_NEAR(s.Evaluate(5.0), 5.0, 1e-14);
}

TEST(Numerics, DvectorCoversItsRange) {
  struct Case {
    int32_t lo, hi;
  } cases[] = {{1, 1}, {1, 10}, {0, 5}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
    double* v = dvector(c.lo, c.hi);
    ASSERT_NE(v, nullptr);
    // The address sanitizer run checks that every index is inside the block.
    for (int32_t i = c.lo; i <= c.hi; ++i) v[i] = i;
    for (int32_t i = c.lo; i <= c.hi; ++i) EXPECT_EQ(v[i], i);
    dvector_free(v, c.lo, c.hi);
  }
}

// The three lines, nothing else, then exit status 1.
std::string ThreeLines(const char* escapedMessage) {
  return std::string("^Numerical Recipes run-time error\\.\\.\\.\n") + escapedMessage +
         "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

TEST(NumericsDeathTest, NumerrorWritesThreeLinesAndExits) {
  EXPECT_EXIT(numerror("some message"), testing::ExitedWithCode(1), ThreeLines("some message"));
}

TEST(NumericsDeathTest, EqualAbscissaeAroundValue) {
  double xa[] = {0, 1, 1, 2};
  double ya[] = {0, 1, 2, 3};
  double d2a[] = {0, 0, 0, 0};
  double r = 0;
  EXPECT_EXIT(splint(xa, ya, d2a, 3, 0.5, &r), testing::ExitedWithCode(1),
              ThreeLines("Bad xa input to routine splint"));
}

// Decision: evaluating an empty (or one-point) spline is the same hard error
// as a zero-width interval, so no unset array is read.
TEST(NumericsDeathTest, EmptySplineIsBadInput) {
  CSpline empty;
  EXPECT_EXIT(empty.Evaluate(1.0), testing::ExitedWithCode(1),
              ThreeLines("Bad xa input to routine splint"));
  Points one;
  one.Add(1.0, 2.0);
  CSpline single;
  single.SetPoints(one.x.data(), one.y.data(), 1);
  EXPECT_EQ(single.d2[1], 0.0);
  EXPECT_EXIT(single.Evaluate(1.0), testing::ExitedWithCode(1),
              ThreeLines("Bad xa input to routine splint"));
}

}  // namespace
