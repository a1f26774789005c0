// Measuring a scanned negative for the density method: the film base (from
// the unexposed rebate around the frame, or else the frame's brightest
// region), the image area inside the rebate, and per channel the lowest and
// highest densities of that area, which are the scene's shadow and
// highlight. A roll combines the frames' measurements into one set of
// settings.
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
  std::string reason;
};

// Density of a sample level: log10(full scale / level), level 0 counted as
// half a level so that it stays finite.
double LevelDensity(uint32_t level, int bits);

FrameAnalysis AnalyseFrame(const FrameView& frame);

// The frame's own settings. An empty frame gets a highlight at least
// kMinRange above its shadow, so that its noise is not stretched to black
// and white.
constexpr double kMinRange = 0.3;
DensitySettings FrameSettings(const FrameAnalysis& analysis);

// One film base and one normalisation for a roll: the base is the median of
// the frames that show a rebate (of all frames when none does), shadow, highlight and
// middle the per-channel medians of the frames that are not empty. False,
// with the reason, when no frame was measured.
bool RollSettings(const std::vector<FrameAnalysis>& frames, DensitySettings& settings,
                  std::string& reason);

// The base a frame is converted from under `settings`: its own rebate when it
// has one (that cancels a different scanner exposure), else the settings'.
void FrameBase(const FrameAnalysis& analysis, const DensitySettings& settings, double base[3]);

}  // namespace negative_density
