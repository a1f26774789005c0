// The density method's print curve: a channel's density, normalised between
// the shadow and the highlight of DensitySettings (so that the orange mask
// and the different contrasts of the dye layers cancel and a grey has the
// same value in every channel), read as the log exposure of a scene spanning
// SceneRange decades and printed with a true black (the shadow) and a true
// white (the highlight), encoded for display at `gamma`.
#pragma once

#include <cstdint>
#include <vector>

#include "negative/density/DensitySettings.h"

namespace negative_density {

struct PrintOptions {
  // -100..100 each, as the library's method takes them: positive contrast
  // steepens (more decades of scene light between black and white), positive brightness and colour
  // values brighten (up to two stops overall, one stop per channel).
  int adjust[5] = {0, 0, 0, 0, 0};  // contrast, brightness, red, green, blue
  double gamma = 2.2;               // of the output encoding
  // Decades of scene light from black to white; 0: from the settings, which
  // place the image's median kMiddleDecades below white (an average scene,
  // as a printer's integrating exposure assumes).
  double sceneRange = 0;
};

constexpr double kMiddleDecades = 0.7;
double SceneRange(const DensitySettings& settings, const PrintOptions& options);

// Output value in 0..1 for a normalised density (0 at the shadow, 1 at the
// highlight) of `channel`.
double PrintValue(double normalised, int channel, double range, const PrintOptions& options);

// One channel's lookup table: an entry per input level (256 or 65536) giving
// the output level at `outBits` (8 or 16). `base` is the frame's film base.
std::vector<uint16_t> PrintTable(const DensitySettings& settings, const double base[3], int channel,
                                 const PrintOptions& options, int inBits, int outBits);

struct FrameView;

// The three tables of a frame, and the frame converted through them into
// `out` (interleaved RGB at `outBits`, 16-bit in host order; resized).
struct PrintTables {
  std::vector<uint16_t> channel[3];
};
PrintTables MakePrintTables(const DensitySettings& settings, const double base[3],
                            const PrintOptions& options, int inBits, int outBits);
void PrintFrame(const FrameView& frame, const PrintTables& tables, int outBits,
                std::vector<uint8_t>& out);

}  // namespace negative_density
