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
  // The frame's (or the roll's) integrated density on the neutral axis: what
  // a printer's meter reads. A frame of a roll printed with its own exposure
  // moves the highlight by the difference of its meter from this one.
  double middle[3] = {0.5, 0.5, 0.5};
  // Density per decade of scene light (the film's contrast) per channel;
  // together with the highlight it says which density prints as which
  // light. Zero when not given (a file written before it was kept): then
  // the span from shadow to highlight is read as the decades that an
  // average scene with this middle spans (LegacyGamma).
  double gamma[3] = {0, 0, 0};
  // The film's dye crosstalk: row c holds how much of each dye layer's
  // density (red, green and blue layers) channel c reads, 1 on the
  // diagonal; the print undoes it (DensityColour.h). The identity: none.
  double crosstalk[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The print's colourfulness after the correction: 1 as corrected, 0
  // grey, up to kMaxSaturation.
  double saturation = 1;
  // Whether the crosstalk and saturation were set (measured, or read from a
  // file that has their lines); a file written before they were kept has
  // neither, and is printed with what the run asks for.
  bool colour = false;

  // False, with the reason, when a channel's highlight does not lie above
  // its shadow or a value is not a finite density.
  bool Check(std::string& reason) const;
};

// Each channel's gamma: the settings' own, or LegacyGamma's when not given.
void ChannelGamma(const DensitySettings& settings, double gamma[3]);

// Beyond twice the corrected colour a print's colours clip more than they
// gain.
constexpr double kMaxSaturation = 2.0;

// The text form: a header line, then "base", "shadow", "highlight", "middle"
// and (optional, so that older files still read) "gamma", "crosstalk-red",
// "crosstalk-green" and "crosstalk-blue" lines of three numbers each, and a
// "saturation" line of one (the crosstalk lines all three or none, the
// saturation only with them). Lines starting with '#' and blank lines are
// skipped.
std::string FormatSettings(const DensitySettings& settings);
bool ParseSettings(const std::string& text, DensitySettings& settings, std::string& reason);
// The settings as their text form holds them (each value rounded as it is
// written): a conversion printed with these is reproduced exactly by one
// that reads the file back.
DensitySettings AsWritten(const DensitySettings& settings);

}  // namespace negative_density
