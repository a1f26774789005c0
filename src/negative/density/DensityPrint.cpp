#include "negative/density/DensityPrint.h"

#include <algorithm>
#include <cmath>

#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityColour.h"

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

// The corrected densities' paper tables: from kPaperLow to kPaperHigh above
// the base (a scan's densities reach 5.1; the correction moves them by a
// fraction), in steps fine enough that a linear reading between two
// entries stays well within half a 16-bit level of the curve.
constexpr double kPaperLow = -1.5, kPaperHigh = 6.5, kPaperStep = 1.0 / 4096;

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

DensityPrinter::DensityPrinter(const DensitySettings& s, const double base[3],
                               const PrintOptions& o, int inBits, int outBits)
    : inBits_(inBits), outBits_(outBits), tables_(MakePrintTables(s, base, o, inBits, outBits)) {
  double m[3][3];
  ColourMatrix(s, m);
  corrected_ = !IsIdentity(m);
  if (!corrected_) return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix_[r][c] = static_cast<float>(m[r][c]);
  const uint32_t levels = inBits == 16 ? 65536u : 256u;
  const size_t steps = static_cast<size_t>((kPaperHigh - kPaperLow) / kPaperStep) + 2;
  const double top = outBits == 16 ? 65535.0 : 255.0;
  for (int c = 0; c < 3; ++c) {
    density_[c].resize(levels);
    for (uint32_t i = 0; i < levels; ++i)
      density_[c][i] = static_cast<float>(LevelDensity(i, inBits) - base[c]);
    paper_[c].resize(steps);
    for (size_t i = 0; i < steps; ++i)
      paper_[c][i] = static_cast<float>(
          std::clamp(PrintValue(s, kPaperLow + i * kPaperStep, c, o), 0.0, 1.0) * top);
  }
}

void DensityPrinter::Print(const void* in, uint64_t pixels, void* out, uint16_t inStride) const {
  const bool in16 = inBits_ == 16, out16 = outBits_ == 16;
  const auto* in8 = static_cast<const uint8_t*>(in);
  const auto* inw = static_cast<const uint16_t*>(in);
  auto* out8 = static_cast<uint8_t*>(out);
  auto* outw = static_cast<uint16_t*>(out);
  const auto sample = [&](uint64_t p, int c) -> unsigned {
    const uint64_t i = p * inStride + uint64_t(c);
    return in16 ? inw[i] : in8[i];
  };
  const auto put = [&](uint64_t p, int c, uint16_t level) {
    if (out16)
      outw[3 * p + c] = level;
    else
      out8[3 * p + c] = static_cast<uint8_t>(level);
  };
  if (!corrected_) {
    for (uint64_t p = 0; p < pixels; ++p)
      for (int c = 0; c < 3; ++c) put(p, c, tables_.channel[c][sample(p, c)]);
    return;
  }
  const float last = static_cast<float>(paper_[0].size() - 2);
  const float scale = static_cast<float>(1.0 / kPaperStep), low = static_cast<float>(kPaperLow);
  for (uint64_t p = 0; p < pixels; ++p) {
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = density_[c][sample(p, c)];
    for (int c = 0; c < 3; ++c) {
      const float e = matrix_[c][0] * d[0] + matrix_[c][1] * d[1] + matrix_[c][2] * d[2];
      const float x = std::clamp((e - low) * scale, 0.0f, last);
      const auto k = static_cast<size_t>(x);
      const float f = x - static_cast<float>(k);
      const float v = paper_[c][k] + f * (paper_[c][k + 1] - paper_[c][k]);
      put(p, c, static_cast<uint16_t>(v + 0.5f));
    }
  }
}

void PrintFrame(const FrameView& f, const DensityPrinter& printer, int outBits,
                std::vector<uint8_t>& out) {
  const uint64_t pixels = uint64_t(f.width) * f.height;
  out.assign(pixels * 3 * (outBits == 16 ? 2 : 1), 0);
  printer.Print(f.pixels, pixels, out.data());
}

}  // namespace negative_density
