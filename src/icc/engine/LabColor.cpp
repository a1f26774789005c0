#include "icc/engine/LabColor.h"

#include <cmath>

void LabColor::Clear() { L = C = h = a = b = R = G = B = 0.0; }

void LabColor::SetLab(double lightness, double redGreen, double yellowBlue) {
  L = lightness;
  a = redGreen;
  b = yellowBlue;
  C = std::sqrt(a * a + b * b);
  // 57.2958 rather than 180 / pi: stored adjustments were made with it.
  h = std::atan2(b, a) * 57.2958;
  if (h < 0) h += 360;
  ToRgb();
}

void LabColor::AdjustLCh(double dL, double dC, double dh) {
  L = L + dL;
  if (L > 100) L = 100.0;
  if (L < 0) L = 0.0;
  C = C + dC;
  if (C > 100) C = 100.0;
  if (C < 0) C = 0.0;
  // One wrap in each direction: shifts are within a turn.
  h = h + dh;
  if (h > 360) h = h - 360;
  if (h < 0) h = h + 360;
  a = C * std::cos(h * 0.0174533);
  b = C * std::sin(h * 0.0174533);
  ToRgb();
}

void LabColor::ToRgb() {
  double fy, Y;
  if (L > 7.9996) {
    fy = (L + 16) * 0.008620689655172414;
    Y = fy * fy * fy;
  } else {
    Y = L * 0.0011070519207350825;
    fy = 7.787 * Y + 0.137931;
  }
  const double fx = fy + 0.002 * a;
  double X = fx > 0.2069 ? fx * fx * fx : (fx - 0.137931) * 0.1284191601386927;
  const double fz = fy - 0.005 * b;
  double Z = fz > 0.2069 ? fz * fz * fz : (fz - 0.137931) * 0.1284191601386927;
  X = X * 0.9643;
  Z = Z * 0.8251;
  // Each product and sum in this order, rounded to double at every step:
  // the stored grids were computed so.
  R = ((3.1336 * X - 1.6168 * Y) - 0.4907 * Z) * 255 + 0.5;
  G = ((1.9161 * Y - 0.9787 * X) + 0.0335 * Z) * 255 + 0.5;
  B = ((0.0721 * X - 0.2291 * Y) + 1.4054 * Z) * 255 + 0.5;
  if (R > 255) R = 255.0;
  if (G > 255) G = 255.0;
  if (B > 255) B = 255.0;
  if (R < 0) R = 0.0;
  if (G < 0) G = 0.0;
  if (B < 0) B = 0.0;
}

double DecodeL(int32_t v) { return (v & 0xFFFF) * 0.0015259021896696422; }

double DecodeAB(int32_t v) { return ((v & 0xFFFF) - 0x8000) / 256.0; }

int32_t EncodeL(double L) {
  if (!(L >= 0)) return 0;  // below 0, or not a number
  // Decision: above 100 encodes as 100, so the high byte stays a byte.
  if (L > 100) L = 100.0;
  const int32_t n = static_cast<int32_t>(L);
  const int32_t high = (n * 255) / 100;
  const int32_t low = static_cast<int32_t>((L - n) * 256 + 0.5) % 256;
  return (high << 8) | low;
}

int32_t EncodeAB(double a) {
  if (a > 127) return 0xFF00;
  if (a > 0) return 0x8000 + static_cast<int32_t>(256 * a);
  if (a >= -128) return 0x8000 - static_cast<int32_t>(-256 * a);
  if (a < -128) return 0;
  return 0x8000;  // Decision: not a number encodes as a = 0.
}
