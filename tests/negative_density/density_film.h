// Small film-model frames for the density method's tests.
#pragma once

#include <vector>

#include "fixtures/film_model.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityColour.h"
#include "negative/density/DensityPrint.h"

namespace density_test {

// Takes a modelled scan through the density method. View lends the scan's pixels without copying
// them, so the scan must outlive it; Form fixes how a scan is made; Positive turns scan, analysis
// and settings into output pixels.
inline negative_density::FrameView View(const fixtures::Scan& s) {
  return {s.pixels.data(), s.width, s.height, s.bits};
}

inline fixtures::ScanOptions Form(int bits, bool linear, uint32_t rebate = 8) {
  fixtures::ScanOptions o;
  o.bits = bits;
  o.linear = linear;
  o.rebate = rebate;
  return o;
}

// The positive of `scan` at 8 bits under `settings` (their colour included).
inline std::vector<uint8_t> Positive(const fixtures::Scan& scan,
                                     const negative_density::FrameAnalysis& a,
                                     const negative_density::DensitySettings& settings) {
  double base[3];
  negative_density::FrameBase(a, settings, base);
  const negative_density::DensityPrinter printer(settings, base, negative_density::PrintOptions(),
                                                 scan.bits, 8);
  std::vector<uint8_t> out;
  negative_density::PrintFrame(View(scan), printer, 8, out);
  return out;
}

// Frame options with a film preset's crosstalk (and its nominal gamma when
// `contrast`), as the program sets them.
inline negative_density::FrameOptions FilmOptions(const negative_density::FilmPreset& film,
                                                  bool contrast, double saturation = 1) {
  negative_density::FrameOptions o;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) o.crosstalk[r][c] = film.crosstalk[r][c];
  o.saturation = saturation;
  if (contrast) o.nominalGamma = film.gamma;
  return o;
}

}  // namespace density_test
