#include "negative/density/DensityPrint.h"

#include <algorithm>
#include <cmath>

#include "negative/density/DensityAnalysis.h"

namespace negative_density {
namespace {

constexpr double kStopDecades = 0.30103;  // log10(2)
// The paper's shoulder starts at this display value and approaches full
// white as tanh does: the print's white (light 1) comes out near 250 of 255
// and 255 is reached only about 0.15 decades beyond it.
constexpr double kShoulder = 0.92;
// The paper's toe: below this display value the curve bends to zero
// exponentially instead of cutting off, so that noise just above the base
// is not clipped on one side; black itself prints at about 1 of 255.
constexpr double kToe = 0.012;

double ContrastScale(const PrintOptions& o) { return 1.0 + o.adjust[0] / 200.0; }

}  // namespace

double SceneRange(const DensitySettings& s, const PrintOptions& o) {
  double gamma[3], range = 0;
  ChannelGamma(s, gamma);
  for (int c = 0; c < 3; ++c) range += (s.highlight[c] - s.shadow[c]) / gamma[c] / 3.0;
  return range * ContrastScale(o);
}

double PaperValue(double light, double gamma) {
  // Light under black (noise below the base) is kept signed into the
  // display encoding, so that the toe treats it like light above.
  const double v = light >= 0 ? std::pow(light, 1.0 / gamma) : -std::pow(-light, 1.0 / gamma);
  if (v < kToe) return kToe * std::exp((v - kToe) / kToe);
  if (v > kShoulder)
    return kShoulder + (1.0 - kShoulder) * std::tanh((v - kShoulder) / (1.0 - kShoulder));
  return v;
}

double PrintValue(const DensitySettings& s, double density, int channel, const PrintOptions& o) {
  double gamma[3];
  ChannelGamma(s, gamma);
  const double scale = ContrastScale(o) / gamma[channel];
  const double shift = (2.0 * o.adjust[1] + o.adjust[2 + channel]) / 100.0 * kStopDecades;
  // Scene light relative to the white, with the shadow's own light taken
  // off so that the shadow prints as black and not as a grey floor.
  const double floor = std::pow(10.0, (s.shadow[channel] - s.highlight[channel]) * scale);
  const double light = std::pow(10.0, (density - s.highlight[channel]) * scale + shift);
  return PaperValue((light - floor) / (1.0 - floor), o.gamma);
}

std::vector<uint16_t> PrintTable(const DensitySettings& s, const double base[3], int channel,
                                 const PrintOptions& o, int inBits, int outBits) {
  const uint32_t entries = inBits == 16 ? 65536u : 256u;
  const double top = outBits == 16 ? 65535.0 : 255.0;
  std::vector<uint16_t> table(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const double v = PrintValue(s, LevelDensity(i, inBits) - base[channel], channel, o);
    table[i] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * top));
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
