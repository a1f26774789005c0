// One colour as Lab, LCh and linear RGB, used to rewrite the nodes of a
// colour stage's grid (lightness, chroma and hue adjustment, and Lab to RGB
// through a fixed matrix).
#pragma once

#include <cstdint>

struct LabColor {
  double L = 0.0;  // lightness, 0 to 100
  double C = 0.0;  // chroma, sqrt(a^2 + b^2)
  double h = 0.0;  // hue angle in degrees, 0 to 360
  double a = 0.0;  // red-green
  double b = 0.0;  // yellow-blue
  double R = 0.0;  // 0 to 255, 0.5 already added for rounding
  double G = 0.0;
  double B = 0.0;

  void Clear();
  // Stores L, a, b; derives C and h; runs ToRgb.
  void SetLab(double L, double a, double b);
  // Shifts L, C, h with their limits; derives a, b; runs ToRgb.
  void AdjustLCh(double dL, double dC, double dh);
  // R, G, B from L, a, b (D50-relative XYZ, fixed matrix, no gamma).
  void ToRgb();
};

// The 16-bit Lab encoding of grid nodes. Decoders read the low 16 bits.
double DecodeL(int32_t v);   // 0..65535 -> 0..100
double DecodeAB(int32_t v);  // 0x8000 is 0; -128 to just under 128
// Results 0..0xFFFF.
int32_t EncodeL(double L);
int32_t EncodeAB(double a);
