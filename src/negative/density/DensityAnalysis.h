// Measuring a scanned negative for the density method: the film base (from
// the unexposed rebate around the frame, or else the frame's brightest
// region), the image area inside the rebate, and the film's neutral axis:
// the direction in which a grey's densities rise above the base, from the
// base (unexposed film is black in every channel at once) to the densest
// area measured on the same pixels in all three channels (or to a region
// the user knows is grey). The axis gives the balance; its length to the
// highlight the film's contrast; the frame's integrated density the
// exposure. A roll combines the frames' balance and contrast into one set
// of settings and leaves each frame its own exposure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "negative/density/DensitySettings.h"

namespace negative_density {

// An interleaved RGB scan (3 samples per pixel, no padding); 16-bit samples
// in host order.
struct FrameView {
  const void* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 8;  // 8 or 16
};

struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct FrameAnalysis {
  bool ok = false;             // false: `reason` says why nothing was measured
  bool rebate = false;         // the base came from a rebate, not the brightest region
  bool empty = false;          // too little density range for a normalisation of its own
  Rect image;                  // the image area (the whole frame without a rebate)
  double base[3] = {0, 0, 0};  // absolute densities
  double shadow[3] = {0, 0, 0};
  double highlight[3] = {0, 0, 0};  // above the base, as in DensitySettings
  double middle[3] = {0, 0, 0};
  // The neutral axis (mean 1 over the channels), the densest blocks' and
  // the grey region's place on it, and the meter: the mean density of the
  // image's blocks (the extreme blocks left out), each above the base.
  double axis[3] = {1, 1, 1};
  double dense[3] = {0, 0, 0};  // the densest blocks, the same ones in every channel
  double white = 0;             // their place on the axis (a mean density)
  double meter[3] = {0, 0, 0};
  bool neutralPicked = false;  // the axis came from a region known to be grey
  std::string reason;
};

// Density of a sample level: log10(full scale / level), level 0 counted as
// half a level so that it stays finite.
double LevelDensity(uint32_t level, int bits);

FrameAnalysis AnalyseFrame(const FrameView& frame);

// The mean densities of `area` of the frame (inside it), absolute.
bool AreaDensities(const FrameView& frame, const Rect& area, double density[3]);

// Takes the neutral axis from a region known to be grey (its absolute mean
// densities): false, with the reason, when the region lies too close to the
// film base to tell a direction.
bool PickNeutral(FrameAnalysis& analysis, const double density[3], std::string& reason);

// How the print's contrast and exposure are found.
struct FrameOptions {
  // The film's density per decade of light on the axis (a mean over the
  // channels, in the scan's own densities); 0: from the density range, as
  // kLatitude decades from the base to the highlight, refined within
  // kContentLimit by the span from the meter to the highlight.
  double filmGamma = 0;
  // A film preset's nominal gamma (DensityColour.h, on a linear scan): used
  // when filmGamma is 0, read as the scan's own densities or as those of a
  // scan encoded at 2.2, whichever puts the frame's density range nearer
  // kLatitude decades. 0: none.
  double nominalGamma = 0;
  // The colour the settings carry (DensitySettings::crosstalk, saturation).
  double crosstalk[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double saturation = 1;
};
// How much flatter a gamma-encoded scan's densities are than a linear one's.
constexpr double kScanEncoding = 2.2;
// Decades of scene light a normally exposed film records between its
// threshold (the base) and the scene's white.
constexpr double kLatitude = 3.0;
// Decades the meter's reading (the log-mean light of an average scene) lies
// below white, and how far from there the measured highlight may set the
// white.
constexpr double kMeterDecades = 0.83, kMeterLimit = 0.5;
// How far the frame's content (its meter against its highlight) may move
// the contrast read from its density range, as a factor either way.
constexpr double kContentLimit = 1.2;

// The frame's own settings: black at the base, gamma along the axis, white
// at the measured highlight within the meter's bounds. An empty frame gets a highlight at least
// kMinRange above its shadow, so that its noise is not stretched to black
// and white.
constexpr double kMinRange = 0.3;
DensitySettings FrameSettings(const FrameAnalysis& analysis,
                              const FrameOptions& options = FrameOptions());

// One film base, balance and contrast for a roll: the base is the median of
// the frames that show a rebate (of all frames when none does), the axis,
// the gamma, the meter and the exposure the medians of the frames that are
// not empty. False, with the reason, when no frame was measured.
bool RollSettings(const std::vector<FrameAnalysis>& frames, DensitySettings& settings,
                  std::string& reason, const FrameOptions& options = FrameOptions());

// A frame printed with its own exposure under a roll's (or a file's)
// settings: the highlight moved along the settings' axis to the frame's own
// white (its measured highlight within its meter's bounds), while balance
// and contrast stay the roll's. Settings without gamma lines (an older
// file) keep their exposure.
DensitySettings FrameExposure(const FrameAnalysis& analysis, const DensitySettings& settings);

// The base a frame is converted from under `settings`: its own rebate when it
// has one (that cancels a different scanner exposure), else the settings'.
void FrameBase(const FrameAnalysis& analysis, const DensitySettings& settings, double base[3]);

}  // namespace negative_density
