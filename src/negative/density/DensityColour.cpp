#include "negative/density/DensityColour.h"

#include <cmath>

namespace negative_density {
namespace {

// Rec. 709 luminance weights: the grey a colour fades to as the
// saturation falls keeps (about) its lightness.
constexpr double kLuminance[3] = {0.2126, 0.7152, 0.0722};

// Measured by bench/film_report.cpp on the film model's three stocks.
const FilmPreset kPresets[kFilmPresets] = {
    {"none", "no correction; contrast from the range", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0},
    {"low-contrast",
     "soft film, weak crosstalk",
     {{1, 0.09, 0.06}, {0.09, 1, 0.09}, {0.06, 0.09, 1}},
     0.605},
    {"normal",
     "general-purpose film, medium crosstalk",
     {{1, 0.105, 0.07}, {0.105, 1, 0.105}, {0.07, 0.105, 1}},
     0.741},
    {"high-contrast",
     "hard film, strong crosstalk",
     {{1, 0.12, 0.08}, {0.12, 1, 0.12}, {0.08, 0.12, 1}},
     0.921},
};

bool Invert(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-6)) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), transposed.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return true;
}

}  // namespace

const FilmPreset* FilmPresets() { return kPresets; }

const FilmPreset* FindFilm(const std::string& name) {
  for (const FilmPreset& p : kPresets)
    if (name == p.name) return &p;
  return nullptr;
}

const FilmPreset& DefaultFilm() { return kPresets[2]; }

void SetColour(DensitySettings& s, const double crosstalk[3][3], double saturation) {
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) s.crosstalk[c][k] = crosstalk[c][k];
  s.saturation = saturation;
  s.colour = true;
}

bool IsIdentity(const double m[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(m[r][c] - (r == c ? 1.0 : 0.0)) > 1e-12) return false;
  return true;
}

void ColourMatrix(const DensitySettings& s, double out[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = r == c ? 1.0 : 0.0;
  // The neutral axis: a grey's densities rise in the gamma's proportions.
  double axis[3];
  ChannelGamma(s, axis);
  double inverse[3][3];
  if (!Invert(s.crosstalk, inverse)) return;
  // A grey's layer densities, per unit along the axis.
  double layer[3];
  for (int k = 0; k < 3; ++k)
    layer[k] = inverse[k][0] * axis[0] + inverse[k][1] * axis[1] + inverse[k][2] * axis[2];
  if (layer[0] <= 0 || layer[1] <= 0 || layer[2] <= 0) return;
  // Corrected: the layers, each scaled back onto the axis, so that a grey's
  // densities come out as they went in.
  double corrected[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) corrected[r][c] = axis[r] / layer[r] * inverse[r][c];
  // Grey: each channel the axis times the luminance-weighted position of
  // the corrected densities along it.
  double grey[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double w = 0;
      for (int k = 0; k < 3; ++k) w += kLuminance[k] / axis[k] * corrected[k][c];
      grey[r][c] = axis[r] * w;
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r][c] = grey[r][c] + s.saturation * (corrected[r][c] - grey[r][c]);
}

}  // namespace negative_density
