// The converter object itself: construction, the reset that opens every
// analysis, the curve tables, the adjustments and the exposure table that the
// two-pass exposure measurement searches.
#include <cmath>
#include <cstring>
#include <new>

#include "negative/CNegative.h"

void CNegative::NegativeStats::Reset(bool keepFilmClass) {
  bits = 8;
  for (int c = 0; c < 3; ++c) {
    brightLevel[c] = 0.0;
    darkLevel[c] = 255.0;
    meanDensity[c] = 0.0;
    selectedMeanDensity[c] = 0.0;
  }
  status = 0;
  std::memset(histogram, 0, sizeof histogram);
  selectedCount = 0;
  if (!keepFilmClass) filmClass = FilmNone;
}

CNegative::ExposureTable::ExposureTable() {
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) table[c][i] = static_cast<uint16_t>(10 * i);
}

int32_t CNegative::ExposureTable::SetTables(int32_t redCount, int32_t greenCount, int32_t blueCount,
                                            const uint16_t* redTable, const uint16_t* greenTable,
                                            const uint16_t* blueTable) {
  const int32_t counts[3] = {redCount, greenCount, blueCount};
  const uint16_t* tables[3] = {redTable, greenTable, blueTable};
  for (int c = 0; c < 3; ++c) {
    // The search must stay inside the 256 entries held: counts are cut to 0..256.
    count[c] = counts[c] < 0 ? 0 : (counts[c] > 256 ? 256 : counts[c]);
    // Compute reads only the first count entries, so only those are copied: a
    // caller's table needs to hold no more than its count. A missing table is
    // left out; the channel keeps the entries it has.
    if (tables[c] != nullptr && count[c] > 0)
      std::memcpy(table[c], tables[c], sizeof(uint16_t) * static_cast<size_t>(count[c]));
  }
  result[0] = 150;
  result[1] = 350;
  result[2] = 550;
  return 0;
}

int32_t CNegative::ExposureTable::Compute(double redScale, double greenScale, double blueScale) {
  const double scale[3] = {redScale, greenScale, blueScale};
  for (int c = 0; c < 3; ++c) {
    double target = static_cast<double>(static_cast<uint32_t>(base[c])) * scale[c];
    if (target > 2500.0) target = 2500.0;
    for (int32_t i = 0; i < count[c]; ++i) {
      if (table[c][i] > target) {
        result[c] = static_cast<int32_t>(table[c][i]) - 10;
        break;
      }
    }
  }
  // Compared unsigned, so that a result below 0 (an entry under 10) is cut too.
  for (int c = 0; c < 3; ++c)
    if (static_cast<uint32_t>(result[c]) > 800u) result[c] = 800;
  return 0;
}

CNegative::CNegative() {
  stats.Reset(false);
  for (int i = 0; i < 256; ++i) densityTable[i] = std::log10(255.0 / (i < 1 ? 1 : i));
  Reset();
  measureFlag = 0;
  for (int c = 0; c < 3; ++c) {
    curve8[c] = nullptr;
    curve16[c] = nullptr;
    exposureScale[c] = 1.0;
  }
}

CNegative::~CNegative() { ReleaseCurves(); }

void CNegative::Reset() {
  userGammaFlag = 0;
  curveSize = 256;
  for (int32_t& a : adjust) a = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) gammaTable[c][i] = static_cast<uint8_t>(i);
  // The class found in a measurement pass carries into the analysis after it.
  stats.Reset(measureFlag == 1);
}

void CNegative::ReleaseCurves() {
  for (int c = 0; c < 3; ++c) {
    curve8[c] = nullptr;
    delete[] curve16[c];
    curve16[c] = nullptr;
  }
}

int32_t CNegative::AllocCurves(int32_t size) {
  ReleaseCurves();
  curveSize = size;
  // Fresh curves, as the 16-bit ones below: a measuring pass does not build
  // them, and what it leaves must not be an earlier analysis or leftover
  // memory.
  std::memset(curve8Storage_, 0, sizeof curve8Storage_);
  for (int c = 0; c < 3; ++c) curve8[c] = curve8Storage_[c];
  if (size != 256) {
    for (int c = 0; c < 3; ++c) {
      // Every reader of the 16-bit curves indexes 65536 entries, so that is
      // what is held whatever size asked for more than 256. Zero-filled: a
      // measuring pass allocates the curves without building them, and the
      // table requests after it must not read indeterminate values.
      curve16[c] = new (std::nothrow) uint16_t[65536]();
      if (curve16[c] == nullptr) {
        // A size that cannot be held leaves no curves at all.
        ReleaseCurves();
        curveSize = 256;
        return -1;
      }
    }
  }
  return 1;
}

int32_t CNegative::SetAdjust(int32_t contrast, int32_t brightness, int32_t red, int32_t green,
                             int32_t blue) {
  const int32_t values[5] = {contrast, brightness, red, green, blue};
  for (int i = 0; i < 5; ++i)
    adjust[i] = values[i] < -100 ? -100 : (values[i] > 100 ? 100 : values[i]);
  return 1;
}

int32_t CNegative::ComputeExposureScales() {
  // The factor that would carry each channel's film base to level 168.
  for (int c = 0; c < 3; ++c) exposureScale[c] = 168.0 / stats.brightLevel[c];
  return 1;
}
