// Analysis of a scanned negative: the frame copy, the film base and dark end
// of every channel, the mean densities, the film class and the mid-tone
// pixels whose densities lie in a window between the ends.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "negative/CNegative.h"
#include "negative/NegativeKernels.h"

namespace {

using scancolor::Failure;
using scancolor::FailureCode;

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
  } const want[] = {
      {KS_Tiff::kTagImageWidth, KS_Tiff::kTypeLong, 1, static_cast<uint32_t>(width)},
      {KS_Tiff::kTagImageLength, KS_Tiff::kTypeLong, 1, static_cast<uint32_t>(height)},
      {KS_Tiff::kTagRowsPerStrip, KS_Tiff::kTypeLong, 1, static_cast<uint32_t>(height)},
      {KS_Tiff::kTagXResolution, KS_Tiff::kTypeRational, 1, 300},
      {KS_Tiff::kTagYResolution, KS_Tiff::kTypeRational, 1, 300},
      {KS_Tiff::kTagSamplesPerPixel, KS_Tiff::kTypeShort, 1, static_cast<uint32_t>(channels)},
      {KS_Tiff::kTagBitsPerSample, KS_Tiff::kTypeShort, static_cast<uint32_t>(channels),
       static_cast<uint32_t>(bits)},
      {KS_Tiff::kTagStripByteCounts, KS_Tiff::kTypeLong, 1, static_cast<uint32_t>(frameBytes)}};
  for (const Want& w : want) {
    KS_Tiff::TiffEntry e;
    t.GetTag(w.tag, e);
    if (e.tag != w.tag || e.type != w.type || e.count != w.count || e.value != w.value)
      return false;
  }
  return true;
}

double DensityOfLevel(double level) { return std::log10(255.0 / (level == 0.0 ? 1.0 : level)); }

// The region less a tenth of its size at every edge, as one block of rows,
// so that the kernels set up once.
struct InnerRegion {
  negative_kernels::PixelRun run;
  double pixels;  // width x height of the inner region
  size_t top;     // the frame row of its first row
};

bool Refused(Failure& why, FailureCode code, std::string text) {
  scancolor::Refuse(why, code, std::move(text));
  return false;
}

bool FindInnerRegion(const CNegative::NegativeStats& s, const KS_Tiff::CTiff& image,
                     InnerRegion& region, Failure& why) {
  const int32_t marginX = static_cast<int32_t>(0.1 * s.regionWidth);
  const int32_t marginY = static_cast<int32_t>(0.1 * s.regionHeight);
  const int32_t innerWidth =
      s.regionWidth > 2 * marginX ? s.regionWidth - 2 * marginX : s.regionWidth;
  const int32_t innerHeight =
      s.regionHeight > 2 * marginY ? s.regionHeight - 2 * marginY : s.regionHeight;
  if (static_cast<int64_t>(innerWidth) * innerHeight < 200)
    return Refused(why, FailureCode::kNegativeRegionTooSmall,
                   "the region's inside of " + std::to_string(innerWidth) + " x " +
                       std::to_string(innerHeight) + " pixels is under the 200 measured");
  const int32_t left = s.x + marginX;
  const int32_t top = s.y + marginY;
  const bool wide = s.bits == 16;
  const uint64_t rowBytes = 3u * static_cast<uint64_t>(s.width) * (wide ? 2u : 1u);
  // The rows are read where the container holds them; the region was clipped
  // to the frame that fills it, and this keeps every read inside regardless.
  if (s.x < 0 || s.y < 0 || static_cast<int64_t>(s.x) + s.regionWidth > s.width ||
      static_cast<int64_t>(s.y) + s.regionHeight > s.height || image.Pixels() == nullptr ||
      image.PixelBytes() < rowBytes * static_cast<uint64_t>(s.height))
    return Refused(why, FailureCode::kNegativeRegionOutside,
                   "the region lies outside the frame the converter holds");
  // 16-bit samples are looked at through their bytes: the level of a sample
  // is its high byte, the second of each little-endian pair.
  const uint8_t* row = image.Pixels() + static_cast<size_t>(static_cast<uint64_t>(top) * rowBytes);
  const uint8_t* first =
      wide ? row + 6 * static_cast<size_t>(left) + 1 : row + 3 * static_cast<size_t>(left);
  const size_t step = wide ? 6 : 3;  // bytes from one pixel's sample to the next's
  const size_t lane = wide ? 2 : 1;  // bytes from one channel to the next
  region.run = {first, static_cast<size_t>(innerWidth),  lane,
                step,  static_cast<size_t>(innerHeight), static_cast<size_t>(rowBytes)};
  region.pixels = static_cast<double>(innerWidth) * static_cast<double>(innerHeight);
  region.top = static_cast<size_t>(top);
  return true;
}

// Copies the frame in blocks of rows and counts the inner region's rows of
// each block while they are still cached: the histogram pass then reads no
// memory of its own.
void CopyCounting(uint8_t* to, const uint8_t* from, size_t rowBytes, size_t rows,
                  const InnerRegion& region, uint32_t hist[3][256]) {
  constexpr size_t kBlockRows = 16;
  const size_t first = region.top, end = region.top + region.run.rows;
  negative_kernels::HistogramCounter counter(static_cast<uint64_t>(region.run.count) *
                                             region.run.rows);
  for (size_t y = 0; y < rows; y += kBlockRows) {
    const size_t n = rows - y < kBlockRows ? rows - y : kBlockRows;
    std::memcpy(to + y * rowBytes, from + y * rowBytes, n * rowBytes);
    const size_t a = y > first ? y : first, b = y + n < end ? y + n : end;
    if (a >= b) continue;
    negative_kernels::PixelRun run = region.run;
    run.p += (a - first) * run.stride;
    run.rows = b - a;
    counter.Add(run);
  }
  counter.AddTo(hist);
}

bool AddRegionHistograms(CNegative::NegativeStats& s, const InnerRegion& region,
                         const uint32_t (*counted)[256]) {
  uint32_t hist[3][256] = {};
  if (counted != nullptr) {
    std::memcpy(hist, counted, sizeof hist);
  } else {
    negative_kernels::Histogram(region.run, hist);
  }
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      s.histogram[c][k] =
          static_cast<int32_t>(static_cast<uint32_t>(s.histogram[c][k]) + hist[c][k]);
  return true;
}

// The film base (bright end) and dark end of every channel from the
// histograms' tails.
bool FindLevels(CNegative::NegativeStats& s, double n, Failure& why) {
  static const double kPercentile[3] = {0.02, 0.01, 0.01};
  static const double kMinBright[3] = {10.0, 5.0, 2.0};
  static const char* const kChannel[3] = {"red", "green", "blue"};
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
      char level[32];
      std::snprintf(level, sizeof level, "%.2f", s.brightLevel[c]);
      return Refused(why, FailureCode::kNegativeBaseTooDark,
                     std::string("the ") + kChannel[c] + " film base level " + level +
                         " is under " + std::to_string(static_cast<int>(kMinBright[c])));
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
  return true;
}

void MeanDensities(CNegative::NegativeStats& s, const double* densityTable, double n) {
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int k = 0; k < 256; ++k) sum += s.histogram[c][k] * densityTable[k];
    s.meanDensity[c] = sum / n;
  }
}

// The mid-tone pixels (sel) of the inner region and their mean densities.
bool AddSelection(CNegative::NegativeStats& s, const InnerRegion& region, const bool sel[3][256],
                  const double* densityTable, Failure& why) {
  uint32_t selHist[3][256] = {};
  const uint32_t selected = negative_kernels::SelectHistogram(region.run, sel, selHist);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      s.histogram[3 + c][k] =
          static_cast<int32_t>(static_cast<uint32_t>(s.histogram[3 + c][k]) + selHist[c][k]);
  s.selectedCount = static_cast<int32_t>(static_cast<uint32_t>(s.selectedCount) + selected);
  if (s.selectedCount == 0)
    return Refused(why, FailureCode::kNegativeNoMidTones,
                   "no pixel lies in the mid-tone window between the film base and the dark end");
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int k = 0; k < 256; ++k) sum += s.histogram[3 + c][k] * densityTable[k];
    s.selectedMeanDensity[c] = sum / s.selectedCount;
  }
  return true;
}

}  // namespace

int32_t CNegative::Input(const void* buffer, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t regionWidth, int32_t regionHeight, int32_t channels, int32_t bits,
                         int32_t mode) {
  // A negative size is refused like an empty one; only three channels of 8 or
  // 16 bits are analysed.
  scancolor::Clear(failure_);
  if (buffer == nullptr || width <= 0 || height <= 0 || channels != 3 ||
      (bits != 8 && bits != 16)) {
    stats.status = -1;
    scancolor::Refuse(failure_, FailureCode::kNegativeInput,
                      buffer == nullptr
                          ? std::string("no pixels")
                          : "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels, " + std::to_string(channels) + " channels of " +
                                std::to_string(bits) + " bits: the analysis takes 3 of 8 or 16");
    return -1;
  }
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u * static_cast<uint64_t>(bits / 8);
  const uint64_t frameBytes = rowBytes * static_cast<uint64_t>(height);
  if (rowBytes > kMaxRowBytes || frameBytes > kMaxFrameBytes) {
    stats.status = -1;
    scancolor::Refuse(failure_, FailureCode::kNegativeFrameTooLarge,
                      rowBytes > kMaxRowBytes
                          ? "a row of " + std::to_string(rowBytes) + " bytes is beyond 2 GiB"
                          : "a frame of " + std::to_string(frameBytes) + " bytes is beyond 4 GiB");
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
    scancolor::Refuse(failure_, FailureCode::kNegativeOutOfMemory, "no memory for the frame copy");
    return -1;
  }
  // The inner region is known before the copy; when it cannot be measured
  // the analysis below finds that again and says why.
  InnerRegion region;
  Failure unmeasured;
  uint32_t counted[3][256] = {};
  const bool counting = FindInnerRegion(stats, image, region, unmeasured);
  if (counting) {
    CopyCounting(image.Pixels(), static_cast<const uint8_t*>(buffer), static_cast<size_t>(rowBytes),
                 static_cast<size_t>(height), region, counted);
  } else {
    std::memcpy(image.Pixels(), buffer, static_cast<size_t>(frameBytes));
  }

  if (AllocCurves(bits == 16 ? 65536 : 256) != 1) {
    stats.status = -1;
    scancolor::Refuse(failure_, FailureCode::kNegativeOutOfMemory,
                      "no memory for the 16-bit curves");
    return -1;
  }
  measureFlag = mode == 1 ? static_cast<uint8_t>(measureFlag == 0 ? 1 : 0) : 0;

  // A failed analysis still leads on to the exposures or the curves.
  AnalyseCounted(counting ? counted : nullptr);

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

int32_t CNegative::Analyse() { return AnalyseCounted(nullptr); }

int32_t CNegative::AnalyseCounted(const uint32_t (*counted)[256]) {
  NegativeStats& s = stats;
  scancolor::Clear(failure_);
  InnerRegion region;
  if (!FindInnerRegion(s, image, region, failure_) || !AddRegionHistograms(s, region, counted) ||
      !FindLevels(s, region.pixels, failure_)) {
    s.status = -1;
    return -1;
  }
  MeanDensities(s, densityTable, region.pixels);
  Classify();
  if (measureFlag == 1) return 1;

  bool sel[3][256];
  BuildSelection(sel);
  if (!AddSelection(s, region, sel, densityTable, failure_)) {
    s.status = -1;
    return -1;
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
