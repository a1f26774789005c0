// The density method's colour: a film's dye layers each absorb a little in
// the other layers' colours (crosstalk), so every channel's density reads a
// mix of the three layers and the print's colours come out washed. The
// correction undoes the mix with the inverse of the film's crosstalk
// matrix, in densities above the base, scaled so that a grey on the
// settings' neutral axis stays where it is (the balance and the contrast
// measured on the uncorrected densities hold), and then sets the
// colourfulness between grey (0) and as corrected (1).
//
// Film presets hold what a film family fixes: its crosstalk and its
// nominal contrast. Their numbers are measured on the project's film model
// (bench/film_report.cpp: exposures through one colour at a time give the
// matrix's columns, a grey wedge the contrast).
#pragma once

#include <string>

#include "negative/density/DensitySettings.h"

namespace negative_density {

struct FilmPreset {
  const char* name;
  const char* character;  // a few words for the help (at most 43 characters)
  // As DensitySettings::crosstalk: row c, the layers channel c reads.
  double crosstalk[3][3];
  // Density per decade of light on the neutral axis (a mean over the
  // channels) on a linear scan of a normally developed film; 0: none (the
  // contrast is then read from the frame's density range).
  double gamma;
};

// The presets, "none" (no correction, contrast from the range) first.
constexpr int kFilmPresets = 4;
const FilmPreset* FilmPresets();
// The preset of that name; null when there is none.
const FilmPreset* FindFilm(const std::string& name);
// What a run without a film preset corrects with: a crosstalk of the
// middle family (the usual strength of colour negative film), with the
// contrast read from the frame.
const FilmPreset& DefaultFilm();

// The film's crosstalk and the saturation set into `settings` (colour).
void SetColour(DensitySettings& settings, const double crosstalk[3][3], double saturation);

// The 3 x 3 matrix the print applies to a pixel's densities above the base
// under `settings` (its crosstalk, saturation and neutral axis): the
// identity when there is nothing to correct.
void ColourMatrix(const DensitySettings& settings, double matrix[3][3]);
bool IsIdentity(const double matrix[3][3]);

}  // namespace negative_density
