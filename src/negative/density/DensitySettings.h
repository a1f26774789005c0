// The density method's settings: where a film's densities start (the film
// base) and the two neutral points (the scene's shadow and highlight) that the
// per-channel normalisation maps to black and white. One frame gives them, or
// a whole roll (DensityAnalysis.h); they are kept as a small text file so that
// a later batch converts with the same values.
#pragma once

#include <string>

namespace negative_density {

struct DensitySettings {
  // Decimal optical densities per channel (red, green, blue), measured as
  // log10(full scale / level) on the scan as it was given.
  // The film base: a frame without a rebate of its own is measured from it.
  double base[3] = {0, 0, 0};
  // Densities above the film base, so that frames scanned at different
  // exposures share them.
  double shadow[3] = {0, 0, 0};     // lowest image density: maps to black
  double highlight[3] = {1, 1, 1};  // densest image area: maps to white
  // The median density of the image: where the scene's middle lies between
  // shadow and highlight sets how many decades of light the print spans.
  double middle[3] = {0.5, 0.5, 0.5};

  // False, with the reason, when a channel's highlight does not lie above
  // its shadow or a value is not a finite density.
  bool Check(std::string& reason) const;
};

// The text form: a header line, then "base", "shadow", "highlight" and "middle"
// lines
// of three numbers each. Lines starting with '#' and blank lines are skipped.
std::string FormatSettings(const DensitySettings& settings);
bool ParseSettings(const std::string& text, DensitySettings& settings, std::string& reason);

}  // namespace negative_density
