#include "icc/engine/CIccEngineOutputTable.h"

#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"

namespace {

// Shared by every stage of the process, so that an edition never repeats,
// also for a new stage at the address of one gone.
std::atomic<uint64_t> g_nextEdition{1};

inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

}  // namespace

CIccEngineOutputTable33::CIccEngineOutputTable33() {
  for (int c = 0; c < 4; ++c) {
    for (int32_t k = 0; k < kCurveEntries; ++k) curves[c][k] = k;
    for (int32_t v = 0; v < kTableEntries; ++v) tables[c][v] = v;
  }
  MarkChanged();
}

CIccEngineOutputTable33::~CIccEngineOutputTable33() = default;

void CIccEngineOutputTable33::MarkChanged() {
  edition_.store(g_nextEdition.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
}

void CIccEngineOutputTable33::Convert(uint8_t* pixels, uint16_t* work, int32_t count) {
  if (work == nullptr) return;
  const int32_t* t0 = tables[0];
  const int32_t* t1 = tables[1];
  const int32_t* t2 = tables[2];
  const int32_t* t3 = tables[3];
  switch (outputMode) {
    case ICC_OUT_16_3:
      for (int32_t i = 0; i < count; ++i, work += 3) {
        work[0] = static_cast<uint16_t>(t0[work[0]]);
        work[1] = static_cast<uint16_t>(t1[work[1]]);
        work[2] = static_cast<uint16_t>(t2[work[2]]);
      }
      break;
    case ICC_OUT_8_3:
      if (pixels == nullptr) return;
      for (int32_t i = 0; i < count; ++i, work += 3, pixels += 3) {
        pixels[0] = static_cast<uint8_t>(t0[work[0]]);
        pixels[1] = static_cast<uint8_t>(t1[work[1]]);
        pixels[2] = static_cast<uint8_t>(t2[work[2]]);
      }
      break;
    case ICC_OUT_16_4:
      for (int32_t i = 0; i < count; ++i, work += 4) {
        work[0] = static_cast<uint16_t>(t0[work[0]]);
        work[1] = static_cast<uint16_t>(t1[work[1]]);
        work[2] = static_cast<uint16_t>(t2[work[2]]);
        work[3] = static_cast<uint16_t>(t3[work[3]]);
      }
      break;
    case ICC_OUT_8_4:
      if (pixels == nullptr) return;
      for (int32_t i = 0; i < count; ++i, work += 4, pixels += 4) {
        pixels[0] = static_cast<uint8_t>(t0[work[0]]);
        pixels[1] = static_cast<uint8_t>(t1[work[1]]);
        pixels[2] = static_cast<uint8_t>(t2[work[2]]);
        pixels[3] = static_cast<uint8_t>(t3[work[3]]);
      }
      break;
    default:
      break;
  }
}

void CIccEngineOutputTable33::Convert16(uint16_t* work, int32_t count) {
  if (work == nullptr) return;
  const int32_t samples = outputChannels == 3 ? 3 : 4;
  for (int32_t i = 0; i < count; ++i, work += samples) {
    for (int32_t c = 0; c < samples; ++c) work[c] = static_cast<uint16_t>(tables[c][work[c]]);
  }
}

void CIccEngineOutputTable33::EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t&) {
  // Values just outside the axis (curve overshoot in the destination join)
  // are read at the nearest end of the table.
  c0 = tables[0][ClampSample(c0)];
  c1 = tables[1][ClampSample(c1)];
  c2 = tables[2][ClampSample(c2)];
}

void CIccEngineOutputTable33::EvaluateCurves(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) {
  // An unbuilt stage has no spacing; it leaves the values as they are.
  if (!(step > 0.0) || !(stepDivisor > 0.0)) return;
  int32_t* values[4] = {&c0, &c1, &c2, &c3};
  const int32_t last = outputEntries - 1;
  for (int c = 0; c < 4; ++c) {
    const int32_t v = ClampSample(*values[c]);
    const int32_t idx = static_cast<int32_t>(v / step);
    if (idx >= last) {
      // Top of the axis: the neighbour lies past the curve with weight
      // (nearly) 0; the builders never get here.
      *values[c] = curves[c][last];
      continue;
    }
    // The fraction is measured against stepDivisor, not step: stored tables
    // were made with it, so f runs slightly past 1 at the top of a step.
    const double f = (v - idx * step) / stepDivisor;
    *values[c] = static_cast<int32_t>(curves[c][idx] * (1 - f) + curves[c][idx + 1] * f + 0.5);
  }
}

int32_t CIccEngineOutputTable33::BuildFromLut16(const CLut16Type* tag) {
  if (tag == nullptr || tag->inputChannels != 3) return 0;
  if (tag->outputChannels < 1 || tag->outputChannels > 4) return 0;
  if (tag->outputEntries > kCurveEntries) return 0;
  if (tag->outputEntries > 2 && tag->outputTables == nullptr) return 0;
  return BuildFromCurves(tag->outputTables, tag->outputChannels, tag->outputEntries);
}

int32_t CIccEngineOutputTable33::BuildFromLut8(const CLut8Type* tag) {
  if (tag == nullptr || tag->inputChannels != 3) return 0;
  if (tag->outputChannels < 1 || tag->outputChannels > 4 || tag->outputTables == nullptr) return 0;
  // x 257 puts 255 on 65535: the widened table is what the 16-bit builder
  // expects of a 256-entry curve.
  const int32_t o = tag->outputChannels;
  uint16_t wide[4 * 256];
  for (int32_t k = 0; k < o * 256; ++k) wide[k] = static_cast<uint16_t>(tag->outputTables[k] * 257);
  return BuildFromCurves(wide, o, 256);
}

int32_t CIccEngineOutputTable33::BuildFromCurves(const uint16_t* outputTables, int32_t o,
                                                 int32_t m) {
  outputChannels = o;
  outputEntries = m;
  if (m > 2) {
    step = 65535.0 / (m - 1);
    stepDivisor = 65536.0 / m;
    for (int32_t c = 0; c < o; ++c) {
      for (int32_t k = 0; k < m; ++k) curves[c][k] = outputTables[c * m + k];
    }
  } else {
    // Too short to be a curve: an identity, approximate because the divisor
    // is 65535 / 4096 taken in integers (15, not 16), as stored tables have.
    outputEntries = kCurveEntries;
    stepDivisor = 15.0;
    step = 65535.0 / 4095;
    for (int32_t c = 0; c < o; ++c) {
      for (int32_t k = 0; k < kCurveEntries; ++k) curves[c][k] = 16 * k;
    }
  }
  for (int32_t v = 0; v < 65535; ++v) {
    int32_t c0 = v, c1 = v, c2 = v, c3 = v;
    EvaluateCurves(c0, c1, c2, c3);
    tables[0][v] = c0;
    tables[1][v] = c1;
    tables[2][v] = c2;
    tables[3][v] = c3;
  }
  for (int c = 0; c < 4; ++c) tables[c][65535] = 65535;
  MarkChanged();
  return 1;
}

int32_t CIccEngineOutputTable33::BuildFromBytes(const uint8_t* table0, const uint8_t* table1,
                                                const uint8_t* table2, int32_t n) {
  // Decision: curves of 2 to 4096 entries (the room in curves); others, and
  // null curves, are refused with nothing stored.
  if (table0 == nullptr || table1 == nullptr || table2 == nullptr) return 0;
  if (n < 2 || n > kCurveEntries) return 0;
  for (int32_t k = 0; k < n; ++k) {
    curves[0][k] = table0[k] * 256;
    curves[1][k] = table1[k] * 256;
    curves[2][k] = table2[k] * 256;
  }
  if (n == 256) {
    step = 257.0;
    stepDivisor = 256.0;
  } else {
    // Decision: another length is spaced over the whole axis and its
    // fraction runs 0 to 1 within each step, so the last entry is reached
    // and never passed (256 keeps the stored tables' 257 and 256).
    step = 65535.0 / (n - 1);
    stepDivisor = step;
  }
  outputEntries = n;
  outputChannels = 3;
  for (int32_t v = 0; v < 65535; ++v) {
    int32_t c0 = v, c1 = v, c2 = v, c3 = 0;
    EvaluateCurves(c0, c1, c2, c3);
    tables[0][v] = c0;
    tables[1][v] = c1;
    tables[2][v] = c2;
    tables[3][v] = 0;
  }
  tables[0][65535] = tables[1][65535] = tables[2][65535] = 65535;
  tables[3][65535] = 0;
  MarkChanged();
  return 1;
}
