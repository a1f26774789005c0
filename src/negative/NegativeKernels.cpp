#include "negative/NegativeKernels.h"

#include <cstring>
#include <memory>
#include <new>

namespace negative_kernels {

namespace {

// Neighbouring pixels of a scan mostly share their levels; counting them in
// four separate tables keeps the increments of one bin from waiting on each
// other.
constexpr int kWays = 4;

}  // namespace

void HistogramReference(const PixelRun& run, uint32_t hist[3][256]) {
  const uint8_t* p = run.p;
  for (size_t i = 0; i < run.count; ++i, p += run.step) {
    ++hist[0][p[0]];
    ++hist[1][p[run.lane]];
    ++hist[2][p[2 * run.lane]];
  }
}

void Histogram(const PixelRun& run, uint32_t hist[3][256]) {
  uint32_t ways[kWays][3][256] = {};
  const uint8_t* p = run.p;
  const size_t lane = run.lane, step = run.step;
  size_t i = 0;
  for (; i + kWays <= run.count; i += kWays) {
    for (int w = 0; w < kWays; ++w, p += step) {
      ++ways[w][0][p[0]];
      ++ways[w][1][p[lane]];
      ++ways[w][2][p[2 * lane]];
    }
  }
  for (; i < run.count; ++i, p += step) {
    ++ways[0][0][p[0]];
    ++ways[0][1][p[lane]];
    ++ways[0][2][p[2 * lane]];
  }
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      hist[c][k] += ways[0][c][k] + ways[1][c][k] + ways[2][c][k] + ways[3][c][k];
}

uint32_t SelectHistogramReference(const PixelRun& run, const bool sel[3][256],
                                  uint32_t hist[3][256]) {
  uint32_t n = 0;
  const uint8_t* p = run.p;
  for (size_t i = 0; i < run.count; ++i, p += run.step) {
    const uint8_t r = p[0], g = p[run.lane], b = p[2 * run.lane];
    if (sel[0][r] && sel[1][g] && sel[2][b]) {
      ++hist[0][r];
      ++hist[1][g];
      ++hist[2][b];
      ++n;
    }
  }
  return n;
}

uint32_t SelectHistogram(const PixelRun& run, const bool sel[3][256], uint32_t hist[3][256]) {
  // One branch per pixel on the three tests together: the selected pixels of
  // a scan come in runs, so it is well predicted, and only they are counted.
  uint32_t n = 0;
  const uint8_t* p = run.p;
  const size_t lane = run.lane, step = run.step;
  for (size_t i = 0; i < run.count; ++i, p += step) {
    const uint8_t r = p[0], g = p[lane], b = p[2 * lane];
    if (static_cast<unsigned>(sel[0][r]) & sel[1][g] & sel[2][b]) {
      ++hist[0][r];
      ++hist[1][g];
      ++hist[2][b];
      ++n;
    }
  }
  return n;
}

void ApplyTablesReference(uint8_t* p, size_t pixels, const uint8_t table[3][256]) {
  for (size_t i = 0; i < pixels; ++i, p += 3) {
    p[0] = table[0][p[0]];
    p[1] = table[1][p[1]];
    p[2] = table[2][p[2]];
  }
}

void ApplyTables(uint8_t* p, size_t pixels, const uint8_t table[3][256]) {
  // Two bytes per lookup: three tables of byte pairs, one for each way a pair
  // of neighbouring samples can fall on the channels (red-green, blue-red,
  // green-blue), halve the loads and stores per byte. Building them costs
  // about as much as 200000 bytes converted, so small runs take the plain loop.
  if (pixels < 200000) return ApplyTablesReference(p, pixels, table);
  std::unique_ptr<uint16_t[]> pairs(new (std::nothrow) uint16_t[3 * 65536]);
  if (!pairs) return ApplyTablesReference(p, pixels, table);
  for (int phase = 0; phase < 3; ++phase) {
    const uint8_t* first = table[phase];
    const uint8_t* second = table[(phase + 1) % 3];
    uint16_t* q = pairs.get() + phase * 65536;
    // A pair is read as a little-endian number whatever the host's order, so
    // its first byte is the low one.
    for (int hi = 0; hi < 256; ++hi)
      for (int lo = 0; lo < 256; ++lo)
        q[hi << 8 | lo] = static_cast<uint16_t>(first[lo] | second[hi] << 8);
  }
  const uint16_t* rg = pairs.get();
  const uint16_t* gb = rg + 65536;
  const uint16_t* br = rg + 2 * 65536;
  auto get = [](const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); };
  auto put = [](uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  };
  size_t i = 0;
  for (; i + 2 <= pixels; i += 2, p += 6) {
    const uint16_t a = rg[get(p)], b = br[get(p + 2)], c = gb[get(p + 4)];
    put(p, a);
    put(p + 2, b);
    put(p + 4, c);
  }
  ApplyTablesReference(p, pixels - i, table);
}

}  // namespace negative_kernels
