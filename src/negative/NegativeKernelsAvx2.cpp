#include "negative/NegativeKernelsInternal.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>

namespace negative_kernels {
namespace detail {

namespace {

// The 96 test bits of a block (bit b for byte b of the block's levels) as
// two words, bits 0..63 and 64..95.
struct Bits96 {
  uint64_t lo, hi;
};

// Bit 3j stays set when pixel j passes in all three channels: bits 3j,
// 3j + 1 and 3j + 2 are all set.
Bits96 AllThree(Bits96 m) {
  constexpr uint64_t kEveryLo = 0x9249249249249249ull;  // pixels 0..21
  constexpr uint64_t kEveryHi = 0x24924924ull;          // pixels 22..31
  const uint64_t lo1 = (m.lo >> 1) | (m.hi << 63), lo2 = (m.lo >> 2) | (m.hi << 62);
  return {m.lo & lo1 & lo2 & kEveryLo, m.hi & (m.hi >> 1) & (m.hi >> 2) & kEveryHi};
}

SCANCOLOR_TARGET_AVX2 __m256i Levels(const uint8_t* q, int k, bool wide) {
  if (!wide) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * k));
  // The high bytes of 32 samples; the pack works within 128-bit halves, the
  // permute puts the quarters back in memory order.
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64 * k));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64 * k + 32));
  const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// The shuffles that take one channel's levels out of 48 interleaved bytes (16
// pixels) held in three 16-byte chunks a, b, c: mask[ch][x] picks from chunk
// x the bytes of channel ch, zero elsewhere. Both 128-bit halves alike.
struct Deinterleave {
  __m256i mask[3][3];
};

SCANCOLOR_TARGET_AVX2 Deinterleave MakeDeinterleave() {
  Deinterleave d;
  for (int ch = 0; ch < 3; ++ch) {
    for (int x = 0; x < 3; ++x) {
      uint8_t t[32];
      for (int i = 0; i < 16; ++i) {
        const int s = 3 * i + ch;
        t[i] = t[i + 16] = s / 16 == x ? static_cast<uint8_t>(s % 16) : 0x80;
      }
      d.mask[ch][x] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    }
  }
  return d;
}

// The levels of 32 pixels as one vector per channel, in no particular pixel
// order (a histogram needs none): pixels 0..15 and 16..31 go to the two
// halves, each taken apart by the 48-byte shuffles.
SCANCOLOR_TARGET_AVX2 void Planes(const uint8_t* q, bool wide, const Deinterleave& d,
                                  __m256i out[3]) {
  const __m256i v0 = Levels(q, 0, wide), v1 = Levels(q, 1, wide), v2 = Levels(q, 2, wide);
  const __m256i a = _mm256_permute2x128_si256(v0, v1, 0x30);
  const __m256i b = _mm256_permute2x128_si256(v0, v2, 0x21);
  const __m256i c = _mm256_permute2x128_si256(v1, v2, 0x30);
  for (int ch = 0; ch < 3; ++ch) {
    const __m256i ab = _mm256_or_si256(_mm256_shuffle_epi8(a, d.mask[ch][0]),
                                       _mm256_shuffle_epi8(b, d.mask[ch][1]));
    out[ch] = _mm256_or_si256(ab, _mm256_shuffle_epi8(c, d.mask[ch][2]));
  }
}

SCANCOLOR_TARGET_AVX2 int LowestLevel(__m256i v) {
  __m128i m = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
  return _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(m))) & 0xffff;
}

SCANCOLOR_TARGET_AVX2 int HighestLevel(__m256i v) {
  return 255 - LowestLevel(_mm256_xor_si256(v, _mm256_set1_epi8(-1)));
}

// Pixels a histogram segment counts at once, and the levels it may span.
constexpr size_t kSegmentBlocks = 4;
constexpr size_t kSegment = 32 * kSegmentBlocks;
constexpr int kSpan = 8;

// One channel's counts of levels lo..lo+7 held in per-byte counters while
// segment after segment starts at the same level (flat patches do), so that
// the counters are summed once for them all.
struct HeldSpan {
  int lo = -1;
  int segments = 0;
  __m256i acc[kSpan];
};

// A counter byte gains at most kSegmentBlocks a segment.
constexpr int kMaxHeld = 255 / kSegmentBlocks;

// Adds the held counts to h and empties them.
SCANCOLOR_TARGET_AVX2 void Release(HeldSpan& held, uint32_t h[256]) {
  if (held.segments == 0) return;
  const __m256i z = _mm256_setzero_si256();
  for (int j = 0; j < kSpan; j += 4) {
    // Each sum is at most kMaxHeld * kSegment, so four fit a 64-bit word.
    const __m256i* acc = held.acc;
    const __m256i w =
        _mm256_or_si256(_mm256_or_si256(_mm256_sad_epu8(acc[j], z),
                                        _mm256_slli_epi64(_mm256_sad_epu8(acc[j + 1], z), 16)),
                        _mm256_or_si256(_mm256_slli_epi64(_mm256_sad_epu8(acc[j + 2], z), 32),
                                        _mm256_slli_epi64(_mm256_sad_epu8(acc[j + 3], z), 48)));
    __m128i x = _mm_add_epi64(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    x = _mm_add_epi64(x, _mm_unpackhi_epi64(x, x));
    // Through memory, not a 64-bit move: the i686 build has none.
    uint16_t n[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n), x);
    // Levels past 255 are never counted.
    for (int t = 0; t < 4 && held.lo + j + t < 256; ++t) h[held.lo + j + t] += n[t];
  }
  held.segments = 0;
}

// Counts one channel of a segment whose levels all lie in lo..lo+7: eight
// compares a vector, the matches summed per byte.
SCANCOLOR_TARGET_AVX2 void CountSpan(const __m256i (*v)[3], int c, int lo, HeldSpan& held,
                                     uint32_t h[256]) {
  if (held.lo != lo || held.segments == kMaxHeld) {
    Release(held, h);
    held.lo = lo;
    for (__m256i& a : held.acc) a = _mm256_setzero_si256();
  }
  ++held.segments;
  const __m256i base = _mm256_set1_epi8(static_cast<char>(lo));
  __m256i acc[kSpan];
  for (int j = 0; j < kSpan; ++j) acc[j] = held.acc[j];
  for (size_t s = 0; s < kSegmentBlocks; ++s) {
    const __m256i d = _mm256_sub_epi8(v[s][c], base);
    for (int j = 0; j < kSpan; ++j)
      acc[j] =
          _mm256_sub_epi8(acc[j], _mm256_cmpeq_epi8(d, _mm256_set1_epi8(static_cast<char>(j))));
  }
  for (int j = 0; j < kSpan; ++j) held.acc[j] = acc[j];
}

// Counts the kSegment pixels at q (the low byte of the first sample when
// wide) in vector registers when every channel's levels lie within kSpan;
// false, counting nothing, when they do not.
SCANCOLOR_TARGET_AVX2 bool CountCloseSegment(const uint8_t* q, bool wide, const Deinterleave& d,
                                             HeldSpan held[3], uint32_t hist[3][256]) {
  const size_t step = wide ? 6 : 3;
  __m256i v[kSegmentBlocks][3];
  for (size_t s = 0; s < kSegmentBlocks; ++s) Planes(q + 32 * s * step, wide, d, v[s]);
  int lo[3];
  for (int c = 0; c < 3; ++c) {
    __m256i mn = v[0][c], mx = v[0][c];
    for (size_t s = 1; s < kSegmentBlocks; ++s) {
      mn = _mm256_min_epu8(mn, v[s][c]);
      mx = _mm256_max_epu8(mx, v[s][c]);
    }
    lo[c] = LowestLevel(mn);
    if (HighestLevel(mx) - lo[c] >= kSpan) return false;
  }
  for (int c = 0; c < 3; ++c) CountSpan(v, c, lo[c], held[c], hist[c]);
  return true;
}

}  // namespace

SCANCOLOR_TARGET_AVX2 void HistogramRowAvx2(const uint8_t* p, size_t count, bool wide, Ways ways,
                                            uint32_t* pairs, uint32_t hist[3][256]) {
  const Deinterleave d = MakeDeinterleave();
  const size_t lane = wide ? 2 : 1, step = 3 * lane;
  // A 16-bit run starts at the low byte of its first sample, one before p.
  const uint8_t* base = wide ? p - 1 : p;
  // Noisy stretches would pay for the test and then count in the tables
  // anyway (a fifth slower than the tables alone on noise): after each miss
  // the next test waits twice as many segments, up to kMaxWait (8 left a
  // grainy scan's tests costing 7 % of its histogram).
  constexpr size_t kMaxWait = 32;
  size_t wait = 0, backoff = 0;
  HeldSpan held[3];
  size_t i = 0;
  for (; i + kSegment <= count; i += kSegment) {
    if (wait > 0) {
      --wait;
    } else {
      if (CountCloseSegment(base + i * step, wide, d, held, hist)) {
        backoff = 0;
        continue;
      }
      backoff = backoff == 0 ? 1 : (2 * backoff < kMaxWait ? 2 * backoff : kMaxWait);
      wait = backoff;
    }
    if (pairs != nullptr) {
      if (wide) {
        CountPairs<2>(p + i * step, kSegment, pairs);
      } else {
        CountPairs<1>(p + i * step, kSegment, pairs);
      }
    } else if (wide) {
      CountPixels<2>(p + i * step, kSegment, ways);
    } else {
      CountPixels<1>(p + i * step, kSegment, ways);
    }
  }
  for (int c = 0; c < 3; ++c) Release(held[c], hist[c]);
  for (const uint8_t* s = p + i * step; i < count; ++i, s += step) CountPixel(ways[0], s, lane);
}

// As SelectRowSse2, 32 pixels at a time.
SCANCOLOR_TARGET_AVX2 uint32_t SelectRowAvx2(const uint8_t* p, size_t count, bool wide,
                                             const uint8_t* next, const int lo[3], const int hi[3],
                                             const bool sel[3][256], Ways ways) {
  __m256i lov[3], hiv[3];
  for (int k = 0; k < 3; ++k) {
    uint8_t l[32], h[32];
    for (int b = 0; b < 32; ++b) {
      const int c = (32 * k + b) % 3;
      l[b] = static_cast<uint8_t>(lo[c]);
      h[b] = static_cast<uint8_t>(hi[c]);
    }
    lov[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l));
    hiv[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  }
  const size_t lane = wide ? 2 : 1, step = 3 * lane;
  // A 16-bit run starts at the low byte of its first sample, one before p.
  const uint8_t* base = wide ? p - 1 : p;
  if (next != nullptr && wide) --next;
  const size_t bytes = count * step;
  uint32_t n = 0;
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint8_t* q = base + i * step;
    PrefetchAhead(base, i * step, bytes, next);
    uint32_t m[3];
    for (int k = 0; k < 3; ++k) {
      const __m256i v = Levels(q, k, wide);
      const __m256i in = _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(v, lov[k]), hiv[k]), v);
      m[k] = static_cast<uint32_t>(_mm256_movemask_epi8(in));
    }
    Bits96 all = AllThree({m[0] | static_cast<uint64_t>(m[1]) << 32, m[2]});
    if ((all.lo | all.hi) == 0) continue;
    const uint8_t* s = p + i * step;
    if (all.lo == 0x9249249249249249ull && all.hi == 0x24924924ull) {
      for (size_t j = 0; j < 32; ++j, s += step) CountPixel(ways[j % kWays], s, lane);
      n += 32;
      continue;
    }
    for (; all.lo != 0; all.lo &= all.lo - 1, ++n) {
      const size_t j = static_cast<size_t>(LowestBit(all.lo)) / 3;
      CountPixel(ways[j % kWays], s + j * step, lane);
    }
    for (; all.hi != 0; all.hi &= all.hi - 1, ++n) {
      const size_t j = (64 + static_cast<size_t>(LowestBit(all.hi))) / 3;
      CountPixel(ways[j % kWays], s + j * step, lane);
    }
  }
  return n + SelectPixelsReference(p + i * step, count - i, lane, step, sel, ways[0]);
}

}  // namespace detail
}  // namespace negative_kernels
#endif
