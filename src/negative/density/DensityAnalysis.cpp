#include "negative/density/DensityAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "negative/density/DensityColour.h"

namespace negative_density {
namespace {

// Share of the image area left out at each end when the shadow and the
// highlight are read, so that a few noisy or dusty pixels do not set them.
constexpr double kClip = 0.002;
// A frame whose range is below this in any channel holds too little to be
// normalised on its own (an unexposed or nearly blank frame).
constexpr double kEmptyRange = 0.15;
// Summed (three-channel) density tolerance of the rebate against the film
// base: noise of the scan, not image content.
constexpr double kRebateTolerance = 0.06;
constexpr uint32_t kMinImagePixels = 64;

class FrameReader {
 public:
  explicit FrameReader(const FrameView& f) : f_(f), lut_((f.bits == 16 ? 65535u : 255u) + 1) {
    for (uint32_t i = 0; i < lut_.size(); ++i) lut_[i] = LevelDensity(i, f.bits);
  }
  uint32_t Level(uint32_t x, uint32_t y, int c) const {
    const uint64_t i = (uint64_t(y) * f_.width + x) * 3 + c;
    return f_.bits == 16 ? static_cast<const uint16_t*>(f_.pixels)[i]
                         : static_cast<const uint8_t*>(f_.pixels)[i];
  }
  double Density(uint32_t x, uint32_t y, int c) const { return lut_[Level(x, y, c)]; }
  double Sum(uint32_t x, uint32_t y) const {
    return Density(x, y, 0) + Density(x, y, 1) + Density(x, y, 2);
  }
  uint32_t Levels() const { return static_cast<uint32_t>(lut_.size()); }
  const FrameView& frame() const { return f_; }

 private:
  const FrameView& f_;
  std::vector<double> lut_;
};

// The lowest summed density of the frame, below which only the clipped
// share of pixels lies: the brightest region. Read from a histogram of
// thousandths, so that a large scan needs no copy of its densities.
double BrightestSum(const FrameReader& r) {
  constexpr double kStep = 0.001;
  const FrameView& f = r.frame();
  std::vector<uint64_t> hist(static_cast<size_t>(3 * LevelDensity(0, f.bits) / kStep) + 2, 0);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) ++hist[static_cast<size_t>(r.Sum(x, y) / kStep)];
  const uint64_t clip = static_cast<uint64_t>(kClip * (uint64_t(f.width) * f.height));
  uint64_t seen = 0;
  size_t k = 0;
  while (k + 1 < hist.size() && seen + hist[k] <= clip) seen += hist[k++];
  return (k + 1) * kStep;
}

// The four outer bands of the frame: top, bottom, left, right.
Rect Band(const FrameView& f, int side, uint32_t depth) {
  switch (side) {
    case 0:
      return {0, 0, f.width, depth};
    case 1:
      return {0, f.height - depth, f.width, depth};
    case 2:
      return {0, 0, depth, f.height};
    default:
      return {f.width - depth, 0, depth, f.height};
  }
}

// A side is rebate when its outer band is as bright as the brightest region
// and has no structure beyond noise.
bool IsRebate(const FrameReader& r, const Rect& band, double brightest, double mean[3]) {
  double sum = 0, sum2 = 0, ch[3] = {0, 0, 0};
  const double n = double(band.width) * band.height;
  for (uint32_t y = band.y; y < band.y + band.height; ++y)
    for (uint32_t x = band.x; x < band.x + band.width; ++x) {
      const double s = r.Sum(x, y);
      sum += s;
      sum2 += s * s;
      for (int c = 0; c < 3; ++c) ch[c] += r.Density(x, y, c);
    }
  const double m = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - m * m));
  for (int c = 0; c < 3; ++c) mean[c] = ch[c] / n;
  return m <= brightest + kRebateTolerance && sd <= kRebateTolerance;
}

double LineMean(const FrameReader& r, bool row, uint32_t index) {
  const FrameView& f = r.frame();
  double s = 0;
  const uint32_t n = row ? f.width : f.height;
  for (uint32_t i = 0; i < n; ++i) s += row ? r.Sum(i, index) : r.Sum(index, i);
  return s / n;
}

// Moves each rebate side inward past every row or column that is still
// film base, then a little further to leave the blurred edge out.
Rect ImageInside(const FrameReader& r, const bool rebate[4], double baseSum) {
  const FrameView& f = r.frame();
  uint32_t edge[4] = {0, 0, 0, 0};  // rows or columns taken off each side
  for (int side = 0; side < 4; ++side) {
    if (!rebate[side]) continue;
    const bool row = side < 2;
    const uint32_t size = row ? f.height : f.width;
    uint32_t k = 0;
    while (k < size / 2) {
      const uint32_t index = side % 2 == 0 ? k : size - 1 - k;
      if (LineMean(r, row, index) > baseSum + kRebateTolerance) break;
      ++k;
    }
    edge[side] = k + 1 + size / 200;
  }
  Rect in;
  in.x = std::min(edge[2], f.width);
  in.y = std::min(edge[0], f.height);
  in.width = f.width > edge[2] + edge[3] ? f.width - edge[2] - edge[3] : 0;
  in.height = f.height > edge[0] + edge[1] ? f.height - edge[0] - edge[1] : 0;
  return in;
}

// Mean levels of square blocks of the area, per channel: the shadow and the
// highlight are read from these, so that the scanner's noise (large against
// the few levels a dense highlight holds) does not set them, and neither do
// specks smaller than a block.
std::vector<double> BlockMeans(const FrameReader& r, const Rect& area, int c) {
  const uint32_t b = std::max(1u, std::min(area.width, area.height) / 40);
  std::vector<double> means;
  for (uint32_t by = area.y; by + b <= area.y + area.height; by += b)
    for (uint32_t bx = area.x; bx + b <= area.x + area.width; bx += b) {
      double sum = 0;
      for (uint32_t y = by; y < by + b; ++y)
        for (uint32_t x = bx; x < bx + b; ++x) sum += r.Level(x, y, c);
      means.push_back(sum / (double(b) * b));
    }
  return means;
}

double MeanLevelDensity(double level, int bits) {
  const double full = bits == 16 ? 65535.0 : 255.0;
  return std::log10(full / std::max(0.5, level));
}

// Per channel the shadow and highlight (the mean of the clipped share of the
// blocks at either end) and the median, each above the film base.
void ReadEnds(const FrameReader& r, const Rect& area, FrameAnalysis& a) {
  const int bits = r.frame().bits;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> blocks = BlockMeans(r, area, c);
    std::sort(blocks.begin(), blocks.end());
    const size_t clip = std::max<size_t>(1, static_cast<size_t>(kClip * blocks.size()));
    double dense = 0, light = 0;
    for (size_t i = 0; i < clip; ++i) {
      dense += blocks[i] / clip;
      light += blocks[blocks.size() - 1 - i] / clip;
    }
    a.shadow[c] = MeanLevelDensity(light, bits) - a.base[c];
    a.highlight[c] = MeanLevelDensity(dense, bits) - a.base[c];
    a.middle[c] = MeanLevelDensity(blocks[blocks.size() / 2], bits) - a.base[c];
  }
}

// Share of the image's blocks left out at each end of the meter's reading,
// so that a few specular or black blocks do not swing it.
constexpr double kMeterTrim = 0.02;
// A grey region must lie this far above the base (a mean density) for its
// direction to be told from the scanner's noise.
constexpr double kMinNeutral = 0.1;

double Projection(const double d[3], const double axis[3]) {
  const double aa = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  return (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]) / aa;
}

void SetAxis(const double d[3], double axis[3]) {
  // A density above the base is never below it: a channel that reads
  // thinner than its base (a base taken from pixels of an odd colour) counts
  // as none, so that the direction stays bounded (no component above 3)
  // instead of dividing by a mean near zero; nothing above the base at all
  // leaves the neutral direction.
  double above[3];
  for (int c = 0; c < 3; ++c) above[c] = std::max(0.0, d[c]);
  const double mean = (above[0] + above[1] + above[2]) / 3.0;
  for (int c = 0; c < 3; ++c) axis[c] = mean < 1e-6 ? 1.0 : std::max(1e-3, above[c] / mean);
}

// The neutral axis from the densest blocks, read on the same blocks in all
// three channels (so that a frame where one colour dominates does not take
// each channel's end from other pixels), and the meter. Both from one set
// of block means above the base.
void ReadAxis(const FrameReader& r, const Rect& area, FrameAnalysis& a) {
  const int bits = r.frame().bits;
  std::vector<double> blocks[3];
  for (int c = 0; c < 3; ++c) blocks[c] = BlockMeans(r, area, c);
  const size_t n = blocks[0].size();
  std::vector<std::array<double, 3>> d(n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) d[i][c] = MeanLevelDensity(blocks[c][i], bits) - a.base[c];
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  const auto sum = [&](size_t i) { return d[i][0] + d[i][1] + d[i][2]; };
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return sum(x) > sum(y); });
  const size_t clip = std::max<size_t>(1, static_cast<size_t>(kClip * n));
  for (size_t k = 0; k < clip; ++k)
    for (int c = 0; c < 3; ++c) a.dense[c] += d[order[k]][c] / clip;
  SetAxis(a.dense, a.axis);
  a.white = Projection(a.dense, a.axis);
  // The meter: blocks ordered along the axis, the ends trimmed.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return Projection(d[x].data(), a.axis) < Projection(d[y].data(), a.axis);
  });
  const size_t trim = static_cast<size_t>(kMeterTrim * n);
  const size_t kept = n - 2 * trim;
  for (size_t k = trim; k < n - trim; ++k)
    for (int c = 0; c < 3; ++c) a.meter[c] += d[order[k]][c] / kept;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

double LevelDensity(uint32_t level, int bits) {
  const double full = bits == 16 ? 65535.0 : 255.0;
  return std::log10(full / std::max(0.5, double(level)));
}

FrameAnalysis AnalyseFrame(const FrameView& f) {
  FrameAnalysis a;
  if (!f.pixels || (f.bits != 8 && f.bits != 16) ||
      uint64_t(f.width) * f.height < kMinImagePixels) {
    a.reason = "the frame is too small to measure (at least 64 pixels are needed)";
    return a;
  }
  const FrameReader r(f);
  const double brightest = BrightestSum(r);
  // The outermost rows and columns only: a rebate can be narrow, and the
  // edge of a large scan holds enough pixels to judge it.
  const uint32_t depthY = std::clamp(f.height / 100, 1u, 2u);
  const uint32_t depthX = std::clamp(f.width / 100, 1u, 2u);
  bool rebate[4] = {false, false, false, false};
  double sideBase[4][3];
  int sides = 0;
  for (int side = 0; side < 4; ++side) {
    rebate[side] =
        IsRebate(r, Band(f, side, side < 2 ? depthY : depthX), brightest, sideBase[side]);
    if (rebate[side]) ++sides;
  }
  a.rebate = sides > 0;
  if (a.rebate) {
    for (int c = 0; c < 3; ++c) {
      a.base[c] = 0;
      for (int side = 0; side < 4; ++side)
        if (rebate[side]) a.base[c] += sideBase[side][c] / sides;
    }
    a.image = ImageInside(r, rebate, a.base[0] + a.base[1] + a.base[2]);
  } else {
    a.image = {0, 0, f.width, f.height};
    // Without a rebate the brightest region stands in for the film base.
    double n = 0;
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x)
        if (r.Sum(x, y) <= brightest) {
          for (int c = 0; c < 3; ++c) a.base[c] += r.Density(x, y, c);
          n += 1;
        }
    for (int c = 0; c < 3; ++c) a.base[c] /= n;
  }
  if (uint64_t(a.image.width) * a.image.height < kMinImagePixels) {
    a.reason = "the frame is film base only: no image inside the rebate";
    return a;
  }
  ReadEnds(r, a.image, a);
  ReadAxis(r, a.image, a);
  for (int c = 0; c < 3; ++c) {
    if (a.highlight[c] - a.shadow[c] < kEmptyRange) a.empty = true;
  }
  a.ok = true;
  return a;
}

bool AreaDensities(const FrameView& f, const Rect& area, double density[3]) {
  if (!f.pixels || area.width == 0 || area.height == 0 || area.x > f.width || area.y > f.height ||
      area.width > f.width - area.x || area.height > f.height - area.y)
    return false;
  const FrameReader r(f);
  double sum[3] = {0, 0, 0};
  for (uint32_t y = area.y; y < area.y + area.height; ++y)
    for (uint32_t x = area.x; x < area.x + area.width; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += r.Level(x, y, c);
  // The density of the mean level, as the blocks are read: noise averages
  // out before the logarithm.
  const double n = double(area.width) * area.height;
  for (int c = 0; c < 3; ++c) density[c] = MeanLevelDensity(sum[c] / n, f.bits);
  return true;
}

bool PickNeutral(FrameAnalysis& a, const double density[3], std::string& reason) {
  double d[3];
  for (int c = 0; c < 3; ++c) d[c] = density[c] - a.base[c];
  if ((d[0] + d[1] + d[2]) / 3.0 < kMinNeutral || std::min({d[0], d[1], d[2]}) <= 0) {
    reason = "the grey region is as thin as the film base (a black); pick a lighter grey";
    return false;
  }
  SetAxis(d, a.axis);
  a.white = Projection(a.dense, a.axis);
  a.neutralPicked = true;
  return true;
}

namespace {

double FrameGamma(const FrameAnalysis& a, const FrameOptions& o) {
  if (o.filmGamma > 0) return o.filmGamma;
  const double white = Projection(a.dense, a.axis), meter = Projection(a.meter, a.axis);
  // A nearly empty frame has no highlight to measure; its one tone is taken
  // for the middle of an average scene.
  if (a.empty) return std::max(kMinRange / kLatitude, meter / (kLatitude - kMeterDecades));
  // The range from the base to the highlight spans kLatitude decades on a
  // normally exposed film; a frame exposed a stop under or over spans 0.3
  // less or more. The span from the meter to the highlight spans
  // kMeterDecades whatever the exposure, but only on an average scene: it
  // may move the first reading by kContentLimit either way, no more.
  const double byRange = std::max(kMinRange / kLatitude, white / kLatitude);
  if (o.nominalGamma > 0) {
    // A linear scan's range reads the film's gamma, an encoded one's that
    // over 2.2: more than a factor 1.5 apart at any exposure a film
    // holds, so the nearer one names the encoding.
    const double encoded = o.nominalGamma / kScanEncoding;
    return std::fabs(std::log(byRange / o.nominalGamma)) <= std::fabs(std::log(byRange / encoded))
               ? o.nominalGamma
               : encoded;
  }
  const double byContent = (white - meter) / kMeterDecades;
  return std::clamp(byContent, byRange / kContentLimit, byRange * kContentLimit);
}

// The frame's exposure: where its white lies on `axis` (above the base).
// The densest blocks are the scene's white when it has one; the meter, one
// integrated reading of the whole frame, bounds them to kMeterLimit either
// way, so that a frame without a white (a low-key scene) or with a
// specular glare is not printed by that alone, and stands in for them on a
// nearly empty frame.
double FrameWhite(const FrameAnalysis& a, const double axis[3], double gamma) {
  const double metered = Projection(a.meter, axis) + kMeterDecades * gamma;
  if (a.empty) return metered;
  return std::clamp(Projection(a.dense, axis), metered - kMeterLimit * gamma,
                    metered + kMeterLimit * gamma);
}

// Settings along `axis` with black at the base, `gamma` per decade, the
// meter `meter` and the white `white` (above the base).
DensitySettings AxisSettings(const double base[3], const double axis[3], double gamma, double meter,
                             double white) {
  DensitySettings s;
  white = std::max(white, kMinRange);
  for (int c = 0; c < 3; ++c) {
    s.base[c] = base[c];
    s.shadow[c] = 0;
    s.gamma[c] = axis[c] * gamma;
    s.middle[c] = axis[c] * std::clamp(meter, 0.0, white);
    s.highlight[c] = axis[c] * white;
  }
  return s;
}

}  // namespace

DensitySettings FrameSettings(const FrameAnalysis& a, const FrameOptions& o) {
  const double gamma = FrameGamma(a, o);
  DensitySettings s = AxisSettings(a.base, a.axis, gamma, Projection(a.meter, a.axis),
                                   FrameWhite(a, a.axis, gamma));
  SetColour(s, o.crosstalk, o.saturation);
  return s;
}

bool RollSettings(const std::vector<FrameAnalysis>& frames, DensitySettings& out,
                  std::string& reason, const FrameOptions& o) {
  std::vector<const FrameAnalysis*> measured, withRebate, full;
  for (const auto& f : frames) {
    if (!f.ok) continue;
    measured.push_back(&f);
    if (f.rebate) withRebate.push_back(&f);
    if (!f.empty) full.push_back(&f);
  }
  if (measured.empty()) {
    reason = "no frame of the roll could be measured";
    return false;
  }
  const auto& bases = withRebate.empty() ? measured : withRebate;
  const auto& ends = full.empty() ? measured : full;
  double base[3], axis[3], raw[3];
  for (int c = 0; c < 3; ++c) {
    std::vector<double> b, ax;
    for (const auto* f : bases) b.push_back(f->base[c]);
    for (const auto* f : ends) ax.push_back(f->axis[c]);
    base[c] = Median(b);
    raw[c] = Median(ax);
  }
  SetAxis(raw, axis);
  std::vector<double> gammas, meters, whites;
  for (const auto* f : ends) {
    gammas.push_back(FrameGamma(*f, o));
    meters.push_back(Projection(f->meter, axis));
  }
  const double gamma = Median(gammas);
  for (const auto* f : ends) whites.push_back(FrameWhite(*f, axis, gamma));
  out = AxisSettings(base, axis, gamma, Median(meters), Median(whites));
  SetColour(out, o.crosstalk, o.saturation);
  return true;
}

DensitySettings FrameExposure(const FrameAnalysis& a, const DensitySettings& s) {
  // A file without gamma lines was written with its exposure fixed.
  if (!a.ok || !(s.gamma[0] > 0 && s.gamma[1] > 0 && s.gamma[2] > 0)) return s;
  double axis[3], white[3];
  SetAxis(s.gamma, axis);
  const double gamma = (s.gamma[0] + s.gamma[1] + s.gamma[2]) / 3.0;
  for (int c = 0; c < 3; ++c) white[c] = s.highlight[c] - s.shadow[c];
  const double shift = FrameWhite(a, axis, gamma) - Projection(white, axis);
  DensitySettings out = s;
  for (int c = 0; c < 3; ++c) {
    out.middle[c] += axis[c] * shift;
    out.highlight[c] = std::max(s.highlight[c] + axis[c] * shift, s.shadow[c] + 1e-3);
  }
  return out;
}

void FrameBase(const FrameAnalysis& a, const DensitySettings& s, double base[3]) {
  for (int c = 0; c < 3; ++c) base[c] = a.ok && a.rebate ? a.base[c] : s.base[c];
}

}  // namespace negative_density
