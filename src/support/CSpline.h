// An interpolating cubic spline through caller-owned points, and the two
// free routines that build and evaluate it. Arrays of points are indexed
// from 1 to n: an array for n points has n + 1 elements and element 0 is
// never read or written.
#pragma once

#include <cstdint>

// Fills d2[1..n] with the second derivatives of the spline through
// (x[i], y[i]). A slope above 0.99e30 asks for a natural end (second
// derivative 0); any smaller value, 0.0 included, is the first derivative
// prescribed at that end. Needs n >= 2 and strictly increasing x.
void splcoef(const double* x, const double* y, int n, double s1, double sn, double* d2);

// Stores in *result the spline's value at x. A value below xa[1] or above
// xa[n] extrapolates the end piece; a value equal to an interior abscissa
// is evaluated in the interval to its right. Two equal abscissae around x
// (or fewer than two points) end the process through numerror.
void splint(const double* xa, const double* ya, const double* d2a, int n, double x, double* result);

class CSpline {
 public:
  CSpline();

  CSpline(const CSpline&) = delete;
  CSpline& operator=(const CSpline&) = delete;

  // Builds the spline with first derivative 0.0 at both ends (clamped flat,
  // not natural). x and y are kept, not copied: they must outlive every
  // evaluation. Returns 1.
  int SetPoints(const double* x, const double* y, int n);

  // Builds the spline with the given end slopes (above 0.99e30: natural
  // end). Note that n comes last. Returns 1.
  virtual int SetPointsWithSlopes(const double* x, const double* y, double slope1, double slopeN,
                                  int n);

  // The spline's value at x; needs a built spline whose arrays are alive.
  virtual double Evaluate(double x);

  // ys[i] = Evaluate(xs[i]) for i = 0 .. count - 1 (indexed from 0).
  // Returns 1.
  virtual int EvaluateArray(const double* xs, double* ys, int count);

  // Frees only the second derivatives; the points stay the caller's.
  virtual ~CSpline();

  int32_t n = 0;
  double* d2 = nullptr;       // owned, d2[0..n]
  const double* x = nullptr;  // the caller's abscissae x[1..n]
  const double* y = nullptr;  // the caller's ordinates y[1..n]

 private:
  void Build(const double* xs, const double* ys, double slope1, double slopeN, int count);
};
