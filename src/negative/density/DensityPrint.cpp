/*
 * Turns densities into output levels through lookup tables, so the costly logarithms and powers
 * run once per input level and not once per sample. Settings and options first give one scene
 * range, then a table per channel maps each input level through density and print curve, and the
 * frame conversion only looks values up. The tables therefore have to be built for the same bit
 * depths as the frame and the output they are used with.
 */
#include "negative/density/DensityPrint.h"

#include <algorithm>
#include <cmath>

#include "negative/density/DensityAnalysis.h"

namespace negative_density {
namespace {

constexpr double kStopDecades = 0.30103;  // log10(2)
// Scenes outside this are rare; an odd median must not make the print flat
// or harsh.
constexpr double kFewestDecades = 1.5, kMostDecades = 4.5;

}  // namespace

double SceneRange(const DensitySettings& s, const PrintOptions& o) {
  if (o.sceneRange > 0) return o.sceneRange;
  double middle = 0;
  // Needs highlight above shadow in each channel, or this divides by zero.
  for (int c = 0; c < 3; ++c)
    middle += (s.middle[c] - s.shadow[c]) / (s.highlight[c] - s.shadow[c]) / 3.0;
  // A median at 0.75 gives 0.7 / 0.25 = 2.8 decades; one at 0.5 gives 1.4, raised to 1.5. The 1e-6
  // guards against a median at or above the highlight.
  return std::clamp(kMiddleDecades / std::max(1e-6, 1.0 - middle), kFewestDecades, kMostDecades);
}

double PrintValue(double n, int channel, double sceneRange, const PrintOptions& o) {
  const double range = sceneRange * (1.0 + o.adjust[0] / 200.0);
  const double shift = (2.0 * o.adjust[1] + o.adjust[2 + channel]) / 100.0 * kStopDecades;
  // Scene light relative to the highlight, with the shadow's own light taken
  // off so that the shadow prints as black and not as a grey floor.
  const double floor = std::pow(10.0, -range);
  const double light = std::pow(10.0, (n - 1.0) * range + shift);
  // Unshifted, n = 0 gives exactly 0 and n = 1 exactly 1. Clamping also keeps negative values out
  // of the fractional power below, which would yield NaN.
  const double linear = std::clamp((light - floor) / (1.0 - floor), 0.0, 1.0);
  return std::pow(linear, 1.0 / o.gamma);
}

std::vector<uint16_t> PrintTable(const DensitySettings& s, const double base[3], int channel,
                                 const PrintOptions& o, int inBits, int outBits) {
  const uint32_t entries = inBits == 16 ? 65536u : 256u;
  const double top = outBits == 16 ? 65535.0 : 255.0;
  const double lo = base[channel] + s.shadow[channel];
  const double span = s.highlight[channel] - s.shadow[channel];
  const double range = SceneRange(s, o);
  std::vector<uint16_t> table(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    // May fall outside 0..1, as for bare film base below the shadow; PrintValue clamps the result.
    const double n = (LevelDensity(i, inBits) - lo) / span;
    table[i] = static_cast<uint16_t>(std::lround(PrintValue(n, channel, range, o) * top));
  }
  return table;
}

PrintTables MakePrintTables(const DensitySettings& s, const double base[3], const PrintOptions& o,
                            int inBits, int outBits) {
  PrintTables t;
  for (int c = 0; c < 3; ++c) t.channel[c] = PrintTable(s, base, c, o, inBits, outBits);
  return t;
}

void PrintFrame(const FrameView& f, const PrintTables& t, int outBits, std::vector<uint8_t>& out) {
  const uint64_t samples = uint64_t(f.width) * f.height * 3;
  out.assign(samples * (outBits == 16 ? 2 : 1), 0);
  for (uint64_t i = 0; i < samples; ++i) {
    const uint32_t level = f.bits == 16 ? static_cast<const uint16_t*>(f.pixels)[i]
                                        : static_cast<const uint8_t*>(f.pixels)[i];
    const uint16_t v = t.channel[i % 3][level];
    if (outBits == 16)
      reinterpret_cast<uint16_t*>(out.data())[i] = v;
    else
      out[i] = static_cast<uint8_t>(v);
  }
}

}  // namespace negative_density
