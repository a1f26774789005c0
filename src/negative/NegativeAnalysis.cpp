// Analysis of a scanned negative: the frame copy, the film base and dark end
// of every channel, the mean densities, the film class and the mid-tone
// pixels whose densities lie in a window between the ends.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "negative/CNegative.h"
#include "negative/NegativeKernels.h"

namespace {

// The container holds strips below 4 GiB and its row operations take 32-bit
// counts: larger frames or rows cannot be analysed.
constexpr uint64_t kMaxFrameBytes = 0xffffffffu;
constexpr uint64_t kMaxRowBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// One axis of the region: the clipping callers rely on, then what keeps the
// region inside the image.
void ClipAxis(int32_t size, int32_t& start, int32_t& extent) {
  // A negative extent counts as an empty region.
  if (extent < 0) extent = 0;
  if (start < 0) {
    start = 0;
    extent = size;
  }
  if (start > size) {
    start = size;
    extent = 0;
  }
  if (extent > size) {
    extent = size;
    start = 0;
  }
  // A region still reaching past the far edge is cut at that edge.
  if (static_cast<int64_t>(start) + extent > size) extent = size - start;
}

// True when the container already has exactly the entries and the buffer that
// SetFormat(width, height, 300, channels, bits) would give it: then the copy
// can go straight into the buffer it has, sparing a fresh allocation (and its
// page faults) for every frame of the same size.
bool HoldsFormat(const KS_Tiff::CTiff& t, int32_t width, int32_t height, int32_t channels,
                 int32_t bits, uint64_t frameBytes) {
  if (t.Pixels() == nullptr || t.PixelBytes() != frameBytes) return false;
  struct Want {
    uint32_t tag, type, count, value;
  } const want[] = {{256, 4, 1, static_cast<uint32_t>(width)},
                    {257, 4, 1, static_cast<uint32_t>(height)},
                    {278, 4, 1, static_cast<uint32_t>(height)},
                    {282, 5, 1, 300},
                    {283, 5, 1, 300},
                    {277, 3, 1, static_cast<uint32_t>(channels)},
                    {258, 3, static_cast<uint32_t>(channels), static_cast<uint32_t>(bits)},
                    {279, 4, 1, static_cast<uint32_t>(frameBytes)}};
  for (const Want& w : want) {
    KS_Tiff::TiffEntry e;
    t.GetTag(w.tag, e);
    if (e.tag != w.tag || e.type != w.type || e.count != w.count || e.value != w.value)
      return false;
  }
  return true;
}

double DensityOfLevel(double level) { return std::log10(255.0 / (level == 0.0 ? 1.0 : level)); }

}  // namespace

int32_t CNegative::Input(const void* buffer, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t regionWidth, int32_t regionHeight, int32_t channels, int32_t bits,
                         int32_t mode) {
  // A negative size is refused like an empty one; only three channels of 8 or
  // 16 bits are analysed.
  if (buffer == nullptr || width <= 0 || height <= 0 || channels != 3 ||
      (bits != 8 && bits != 16)) {
    stats.status = -1;
    return -1;
  }
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u * static_cast<uint64_t>(bits / 8);
  const uint64_t frameBytes = rowBytes * static_cast<uint64_t>(height);
  if (rowBytes > kMaxRowBytes || frameBytes > kMaxFrameBytes) {
    stats.status = -1;
    return -1;
  }
  ClipAxis(width, x, regionWidth);
  ClipAxis(height, y, regionHeight);

  stats.width = width;
  stats.height = height;
  stats.channels = channels;
  stats.bits = bits;
  stats.x = x;
  stats.y = y;
  stats.regionWidth = regionWidth;
  stats.regionHeight = regionHeight;

  // The frame copy cannot be allocated: nothing to analyse.
  if ((!HoldsFormat(image, width, height, channels, bits, frameBytes) &&
       image.SetFormat(width, height, 300, channels, bits) != 1) ||
      image.Pixels() == nullptr || image.PixelBytes() < frameBytes) {
    stats.status = -1;
    return -1;
  }
  std::memcpy(image.Pixels(), buffer, static_cast<size_t>(frameBytes));

  if (AllocCurves(bits == 16 ? 65536 : 256) != 1) {
    stats.status = -1;
    return -1;
  }
  measureFlag = mode == 1 ? static_cast<uint8_t>(measureFlag == 0 ? 1 : 0) : 0;

  // A failed analysis still leads on to the exposures or the curves.
  Analyse();

  if (measureFlag == 1) {
    ComputeExposureScales();
    exposure.Compute(exposureScale[0], exposureScale[1], exposureScale[2]);
    for (double& s : exposureScale) s = 1.0;
    return -1;
  }
  BuildCurves(100);
  return 1;
}

void CNegative::BuildSelection(bool sel[3][256]) const {
  double f = 0.55, a = 0.1;
  if (stats.filmClass == FilmVeryThin) {
    f = 0.40;
  } else if (stats.filmClass == FilmVeryDense) {
    a = 0.2;
  }
  for (int c = 0; c < 3; ++c) {
    const double dmin = DensityOfLevel(stats.brightLevel[c]);
    const double dmax = DensityOfLevel(stats.darkLevel[c]);
    const double upper = dmin + f * (dmax - dmin) + a;
    const double lower = upper - 2.0 * a;
    if (stats.bits == 16) {
      for (int k = 0; k < 256; ++k) sel[c][k] = lower < densityTable[k] && densityTable[k] < upper;
    } else {
      // Integer bounds of the window, made once so that no pixel needs a
      // logarithm; kept as doubles so that no bound can overflow an integer.
      const double lo = std::trunc(255.0 / std::pow(10.0, upper));
      const double hi = std::trunc(255.0 / std::pow(10.0, lower) + 0.5);
      for (int k = 0; k < 256; ++k) sel[c][k] = lo <= k && k <= hi;
    }
  }
}

int32_t CNegative::Analyse() {
  NegativeStats& s = stats;
  const int32_t marginX = static_cast<int32_t>(0.1 * s.regionWidth);
  const int32_t marginY = static_cast<int32_t>(0.1 * s.regionHeight);
  const int32_t innerWidth =
      s.regionWidth > 2 * marginX ? s.regionWidth - 2 * marginX : s.regionWidth;
  const int32_t innerHeight =
      s.regionHeight > 2 * marginY ? s.regionHeight - 2 * marginY : s.regionHeight;
  if (static_cast<int64_t>(innerWidth) * innerHeight < 200) {
    s.status = -1;
    return -1;
  }
  const int32_t left = s.x + marginX;
  const int32_t top = s.y + marginY;
  const bool wide = s.bits == 16;
  const uint64_t rowBytes = 3u * static_cast<uint64_t>(s.width) * (wide ? 2u : 1u);
  // The rows are read where the container holds them; the region was clipped
  // to the frame that fills it, and this keeps every read inside regardless.
  if (s.x < 0 || s.y < 0 || static_cast<int64_t>(s.x) + s.regionWidth > s.width ||
      static_cast<int64_t>(s.y) + s.regionHeight > s.height || image.Pixels() == nullptr ||
      image.PixelBytes() < rowBytes * static_cast<uint64_t>(s.height)) {
    s.status = -1;
    return -1;
  }
  // 16-bit samples are looked at through their bytes: the level of a sample
  // is its high byte, the second of each little-endian pair.
  const uint8_t* pixels = image.Pixels();
  auto readRow = [&](int32_t r) -> const uint8_t* {
    const uint8_t* row = pixels + static_cast<size_t>(static_cast<uint64_t>(r) * rowBytes);
    return wide ? row + 6 * static_cast<size_t>(left) + 1 : row + 3 * static_cast<size_t>(left);
  };
  const size_t step = wide ? 6 : 3;  // bytes from one pixel's sample to the next's
  const size_t lane = wide ? 2 : 1;  // bytes from one channel to the next

  // The inner region as one block of rows, so that the kernels set up once.
  const negative_kernels::PixelRun inner{
      readRow(top), static_cast<size_t>(innerWidth),  lane,
      step,         static_cast<size_t>(innerHeight), static_cast<size_t>(rowBytes)};
  uint32_t hist[3][256] = {};
  negative_kernels::Histogram(inner, hist);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      s.histogram[c][k] =
          static_cast<int32_t>(static_cast<uint32_t>(s.histogram[c][k]) + hist[c][k]);
  const double n = static_cast<double>(innerWidth) * static_cast<double>(innerHeight);

  static const double kPercentile[3] = {0.02, 0.01, 0.01};
  static const double kMinBright[3] = {10.0, 5.0, 2.0};
  for (int c = 0; c < 3; ++c) {
    const int32_t* h = s.histogram[c];
    double a = 0.0, b = 0.0;
    s.brightLevel[c] = 0.0;
    for (int k = 255; k >= 1; --k) {
      a += h[k];
      b += static_cast<double>(k) * h[k];
      // Strict: a level whose cumulative share is exactly p does not pass.
      if (a / n > kPercentile[c]) {
        s.brightLevel[c] = b / a;
        if (s.brightLevel[c] > 254.0) s.brightLevel[c] = 254.0;
        break;
      }
    }
    if (s.brightLevel[c] < kMinBright[c]) {
      s.status = -1;
      return -1;
    }
    a = 0.0;
    int k = 0;
    for (; k < 256; ++k) {
      a += h[k];
      if (a / n > kPercentile[c]) break;
    }
    // Level 0 stands for density 3 (255 / 10^3).
    s.darkLevel[c] = k == 0 ? 0.255 : (k == 256 ? 254.0 : static_cast<double>(k));
  }

  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int k = 0; k < 256; ++k) sum += s.histogram[c][k] * densityTable[k];
    s.meanDensity[c] = sum / n;
  }
  Classify();
  if (measureFlag == 1) return 1;

  bool sel[3][256];
  BuildSelection(sel);
  uint32_t selHist[3][256] = {};
  const uint32_t selected = negative_kernels::SelectHistogram(inner, sel, selHist);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      s.histogram[3 + c][k] =
          static_cast<int32_t>(static_cast<uint32_t>(s.histogram[3 + c][k]) + selHist[c][k]);
  s.selectedCount = static_cast<int32_t>(static_cast<uint32_t>(s.selectedCount) + selected);
  if (s.selectedCount == 0) {
    s.status = -1;
    return -1;
  }
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int k = 0; k < 256; ++k) sum += s.histogram[3 + c][k] * densityTable[k];
    s.selectedMeanDensity[c] = sum / s.selectedCount;
  }
  s.status = 1;
  return 1;
}

int32_t CNegative::Classify() {
  if (stats.filmClass != FilmNone) return 1;
  const double dmax = DensityOfLevel(stats.darkLevel[kRed]);
  const double dmin = DensityOfLevel(stats.brightLevel[kRed]);
  const double range = dmax - dmin;
  if (range < 0.75) {
    const double t = dmax + 0.201;
    if (t >= 1.29) {
      stats.filmClass = FilmNormal;
      return 0;
    }
    if (t >= 1.137) {
      stats.filmClass = FilmThin;
      return -1;
    }
    stats.filmClass = FilmVeryThin;
    return -2;
  }
  const double t = dmin + 0.201;
  if (t >= 0.8101) {
    stats.filmClass = FilmVeryDense;
    return 2;
  }
  if (t >= 0.601) {
    stats.filmClass = FilmDense;
    return 1;
  }
  stats.filmClass = FilmNormal;
  return 0;
}
