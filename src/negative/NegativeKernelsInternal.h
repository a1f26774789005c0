// What the histogram kernels of every instruction-set form share: the padded
// counting tables, the per-pixel count and the plain selection loop that
// finishes a row's tail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace negative_kernels {
namespace detail {

// Neighbouring pixels of a scan mostly share their levels; counting them in
// four separate tables keeps the increments of one bin from waiting on each
// other.
constexpr int kWays = 4;
// Each table is padded by 64 bytes so that the counters of one level in the
// twelve tables never lie a multiple of 4 KiB apart, which the processor
// takes for a dependence between their stores and loads (a flat image ran at
// half speed without it).
constexpr int kPaddedLevels = 256 + 16;

inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

inline int LowestBit(uint64_t v) {
#if defined(__GNUC__)
  return __builtin_ctzll(v);
#else
  int n = 0;
  for (; (v & 1) == 0; v >>= 1) ++n;
  return n;
#endif
}

// The counters of one channel's levels: a caller's histogram or one of the
// padded tables.
template <int Levels>
inline uint32_t SelectPixelsReference(const uint8_t* p, size_t count, size_t lane, size_t step,
                                      const bool sel[3][256], uint32_t (*hist)[Levels]) {
  uint32_t n = 0;
  for (size_t i = 0; i < count; ++i, p += step) {
    const uint8_t r = p[0], g = p[lane], b = p[2 * lane];
    if (sel[0][r] && sel[1][g] && sel[2][b]) {
      ++hist[0][r];
      ++hist[1][g];
      ++hist[2][b];
      ++n;
    }
  }
  return n;
}

using Ways = uint32_t (*)[3][kPaddedLevels];

inline void CountPixel(uint32_t (*h)[kPaddedLevels], const uint8_t* s, size_t lane) {
  ++h[0][s[0]];
  ++h[1][s[lane]];
  ++h[2][s[2 * lane]];
}

// Counts n pixels from s into the tables by turns (n a multiple of kWays),
// the channel spacing fixed so that the addresses cost nothing.
template <size_t Lane>
inline void CountPixels(const uint8_t* s, size_t n, Ways ways) {
  for (size_t j = 0; j < n; j += kWays)
    for (int w = 0; w < kWays; ++w, s += 3 * Lane) CountPixel(ways[w], s, Lane);
}

// The tables of level pairs (HistogramCounter): a pixel pair's six levels
// r0 g0 b0 r1 g1 b1 as the pairs (r0, g0), (b0, r1) and (g1, b1), each the
// index first | second << 8 into its own table of 65536 counters. In an 8-bit
// run each pair is two neighbouring bytes.
constexpr size_t kPairTable = 65536;
// The channels of each table's first and second level.
constexpr int kPairFirst[3] = {0, 2, 1};
constexpr int kPairSecond[3] = {1, 0, 2};

// One set of tables: copies of them, taken by turns, only slowed grainy
// scans (their counters no longer fit the second-level cache).
constexpr size_t kPairCounters = 3 * kPairTable;

// Counts n pixels from s (n even) into the tables of pairs.
template <size_t Lane>
inline void CountPairs(const uint8_t* s, size_t n, uint32_t* pairs) {
  uint32_t* const t0 = pairs;
  uint32_t* const t1 = pairs + kPairTable;
  uint32_t* const t2 = pairs + 2 * kPairTable;
  for (size_t j = 0; j < n; j += 2, s += 6 * Lane) {
    ++t0[s[0] | s[Lane] << 8];
    ++t1[s[2 * Lane] | s[3 * Lane] << 8];
    ++t2[s[4 * Lane] | s[5 * Lane] << 8];
  }
}

// Bytes ahead of the selection test that a row is asked for.
constexpr size_t kSelectAhead = 2048;

// The selection test keeps up with memory only when its row, of `bytes`
// bytes from base, is asked for kSelectAhead past the offset `at` it tests,
// reaching into the start of the next row (if any) near the end of this one.
inline void PrefetchAhead(const uint8_t* base, size_t at, size_t bytes, const uint8_t* next) {
  const size_t ahead = at + kSelectAhead;
  if (ahead < bytes) {
    Prefetch(base + ahead);
  } else if (next != nullptr && ahead - bytes < bytes) {
    Prefetch(next + (ahead - bytes));
  }
}

// The selection of one row in AVX2, 32 pixels a block
// (NegativeKernelsAvx2.cpp): as the SSE2 form, with the bounds of channel c
// in lo[c]..hi[c].
uint32_t SelectRowAvx2(const uint8_t* p, size_t count, bool wide, const uint8_t* next,
                       const int lo[3], const int hi[3], const bool sel[3][256], Ways ways);

// The histogram of one row in AVX2 (NegativeKernelsAvx2.cpp): blocks whose
// levels lie close together are counted in vector registers straight into
// hist, the others into the tables of pairs when there are any
// (CountPairs), otherwise one pixel at a time into the four tables.
void HistogramRowAvx2(const uint8_t* p, size_t count, bool wide, Ways ways, uint32_t* pairs,
                      uint32_t hist[3][256]);

}  // namespace detail
}  // namespace negative_kernels
