#include "icc/engine/CIccEngineInputTable.h"

#include <cstring>
#include <new>

#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"

namespace {

inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// 8-bit pixels through the three byte tables into the working buffer, which
// holds kSamples samples per pixel (a fourth one is set to 0).
template <int kSamples>
void LookUpBytes(const int32_t (*tables)[CIccEngineInputTable33::kTableEntries],
                 const uint8_t* pixels, uint16_t* work, int32_t count) {
  const int32_t* t0 = tables[0];
  const int32_t* t1 = tables[1];
  const int32_t* t2 = tables[2];
  for (int32_t i = 0; i < count; ++i) {
    work[0] = static_cast<uint16_t>(t0[pixels[0]]);
    work[1] = static_cast<uint16_t>(t1[pixels[1]]);
    work[2] = static_cast<uint16_t>(t2[pixels[2]]);
    if (kSamples == 4) work[3] = 0;
    pixels += 3;
    work += kSamples;
  }
}

}  // namespace

CIccEngineInputTable33::~CIccEngineInputTable33() = default;

void CIccEngineInputTable33::Convert(uint8_t* pixels, uint16_t* work, int32_t count) {
  if (sampleDepth == 16) {
    Convert16(work, count);
    return;
  }
  if (pixels == nullptr || work == nullptr) return;
  LookUpBytes<3>(tables, pixels, work, count);
}

void CIccEngineInputTable33::Convert16(uint16_t* work, int32_t count) {
  if (work == nullptr) return;
  const int32_t* t0 = tables[0];
  const int32_t* t1 = tables[1];
  const int32_t* t2 = tables[2];
  for (int32_t i = 0; i < count; ++i) {
    work[0] = static_cast<uint16_t>(t0[work[0]]);
    work[1] = static_cast<uint16_t>(t1[work[1]]);
    work[2] = static_cast<uint16_t>(t2[work[2]]);
    work += 3;
  }
}

void CIccEngineInputTable33::EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t&) {
  // An unbuilt stage has no spacing; it leaves the colour as it is.
  if (!(step > 0.0)) return;
  int32_t* values[3] = {&c0, &c1, &c2};
  const int32_t last = curveEntries - 1;
  for (int c = 0; c < 3; ++c) {
    // The engine's destination join can hand over values just outside the
    // axis (curve overshoot); they are read at the nearest end.
    const int32_t v = ClampSample(*values[c]);
    const int32_t idx = static_cast<int32_t>(v / step);
    if (idx >= last) {
      // Top of the axis: the neighbour would lie past the curve (past the
      // room in curves for 4096 entries) and has weight 0, so the entry
      // alone gives the same number.
      *values[c] = curves[c][last];
      continue;
    }
    const double f = (v - idx * step) / step;
    *values[c] = static_cast<int32_t>(curves[c][idx] * (1 - f) + curves[c][idx + 1] * f + 0.5);
  }
}

int32_t CIccEngineInputTable33::BuildFromLut16(const CLut16Type* tag, int32_t mode) {
  if (tag == nullptr || tag->inputChannels != 3 || tag->inputEntries > kCurveEntries) return 0;
  if (tag->inputEntries > 2 && tag->inputTables == nullptr) return 0;
  return BuildFromCurves(tag->inputTables, tag->inputEntries, mode);
}

int32_t CIccEngineInputTable33::BuildFromLut8(const CLut8Type* tag, int32_t mode) {
  if (tag == nullptr || tag->inputChannels != 3 || tag->inputTables == nullptr) return 0;
  // x 257 puts 255 on 65535, so an identity byte curve stays an exact
  // identity on the 16-bit axis (entries 257 apart).
  uint16_t wide[3 * 256];
  for (int k = 0; k < 3 * 256; ++k) wide[k] = static_cast<uint16_t>(tag->inputTables[k] * 257);
  return BuildFromCurves(wide, 256, mode);
}

int32_t CIccEngineInputTable33::BuildFromCurves(const uint16_t* inputTables, int32_t n,
                                                int32_t mode) {
  if (n > 2) {
    step = 65535.0 / (n - 1);
    curveEntries = n;
    for (int c = 0; c < 3; ++c) {
      for (int32_t k = 0; k < n; ++k) curves[c][k] = inputTables[c * n + k];
    }
    for (int32_t v = 0; v < 65535; ++v) {
      int32_t c0 = v, c1 = v, c2 = v, c3 = 0;
      EvaluatePixel(c0, c1, c2, c3);
      tables[0][v] = c0;
      tables[1][v] = c1;
      tables[2][v] = c2;
    }
    // The top sample stays white whatever the curve's last value.
    tables[0][65535] = tables[1][65535] = tables[2][65535] = 65535;
  } else {
    // Too short to be a curve: the identity.
    step = 65535.0 / 4095;
    curveEntries = kCurveEntries;
    for (int c = 0; c < 3; ++c) {
      for (int32_t k = 0; k < kCurveEntries; ++k) curves[c][k] = 16 * k;
      for (int32_t v = 0; v < kTableEntries; ++v) tables[c][v] = v;
    }
  }

  switch (mode) {
    case ICC_SRC_DEVICE16:
      sampleDepth = 16;
      break;
    case ICC_SRC_LAB16:
      // Signed a and b: samples 0..255 are the small positive values, held
      // by the unsigned table at 32768 + k. Only these 256 entries move,
      // which is what stored Lab conversions were made with.
      for (int c = 1; c < 3; ++c) {
        for (int k = 0; k < 256; ++k) tables[c][k] = tables[c][32768 + k];
      }
      sampleDepth = 16;
      break;
    case ICC_SRC_LAB8:
      SignedByteTables();
      sampleDepth = 8;
      break;
    default:
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 255; ++k) tables[c][k] = tables[c][256 * k];
        tables[c][255] = tables[c][65535];
      }
      sampleDepth = 8;
      break;
  }
  return 1;
}

void CIccEngineInputTable33::SignedByteTables() {
  // Read every entry the byte tables need before the first is overwritten:
  // the negative bytes of channels 1 and 2 read entry 0.
  int32_t old[3][256];
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 256; ++k) old[c][k] = tables[c][256 * k];
  }
  for (int k = 0; k < 256; ++k) tables[0][k] = old[0][k];
  for (int c = 1; c < 3; ++c) {
    for (int k = 0; k < 128; ++k) tables[c][k] = old[c][k + 128] - 1;
    for (int k = 128; k < 256; ++k) tables[c][k] = old[c][k - 128] + 1;
  }
}

CIccEngineInputTable34::~CIccEngineInputTable34() { delete[] scratch; }

void CIccEngineInputTable34::Convert(uint8_t* pixels, uint16_t* work, int32_t count) {
  if (sampleDepth == 16) {
    Convert16(work, count);
    return;
  }
  if (pixels == nullptr || work == nullptr) return;
  LookUpBytes<4>(tables, pixels, work, count);
}

void CIccEngineInputTable34::Convert16(uint16_t* work, int32_t count) {
  if (work == nullptr || count <= 0) return;
  const int32_t* t0 = tables[0];
  const int32_t* t1 = tables[1];
  const int32_t* t2 = tables[2];
  const int32_t block = count < kBlockPixels ? count : kBlockPixels;
  if (block > scratchPixels) {
    // Decision: scratch grows to the largest block seen (three samples per
    // pixel plus 20 bytes, at most kBlockPixels pixels), so a later, larger
    // call never overruns it.
    const size_t samples = static_cast<size_t>(block) * 3 + 10;
    uint16_t* bigger = new (std::nothrow) uint16_t[samples];
    if (bigger != nullptr) {
      delete[] scratch;
      scratch = bigger;
      scratchPixels = block;
    }
  }
  if (block > scratchPixels) {
    // No memory for scratch: widen in place from the last pixel down, which
    // never overwrites a sample before it is read (4i >= 3i) and gives the
    // same samples.
    for (int32_t i = count - 1; i >= 0; --i) {
      const uint16_t* in = work + 3 * static_cast<size_t>(i);
      const uint16_t s0 = in[0], s1 = in[1], s2 = in[2];
      uint16_t* out = work + 4 * static_cast<size_t>(i);
      out[0] = static_cast<uint16_t>(t0[s0]);
      out[1] = static_cast<uint16_t>(t1[s1]);
      out[2] = static_cast<uint16_t>(t2[s2]);
      out[3] = 0;
    }
    return;
  }
  // Blocks from the last one down: the four-sample results of a block
  // starting at pixel f begin at sample 4f, past the three-sample pixels of
  // the blocks before it (which end at sample 3f), and the blocks after it
  // are already done; so every block is copied out before it is overwritten.
  for (int32_t first = (count - 1) / block * block; first >= 0; first -= block) {
    const int32_t n = count - first < block ? count - first : block;
    std::memcpy(scratch, work + 3 * static_cast<size_t>(first),
                static_cast<size_t>(n) * 3 * sizeof(uint16_t));
    const uint16_t* in = scratch;
    uint16_t* out = work + 4 * static_cast<size_t>(first);
    for (int32_t i = 0; i < n; ++i) {
      out[0] = static_cast<uint16_t>(t0[in[0]]);
      out[1] = static_cast<uint16_t>(t1[in[1]]);
      out[2] = static_cast<uint16_t>(t2[in[2]]);
      out[3] = 0;
      in += 3;
      out += 4;
    }
  }
}
