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

}  // namespace

// As SelectRowSse2, 32 pixels at a time.
SCANCOLOR_TARGET_AVX2 uint32_t SelectRowAvx2(const uint8_t* p, size_t count, bool wide,
                                             const uint8_t* next, const int lo[3], const int hi[3],
                                             const bool sel[3][256], Ways ways) {
  __m256i lov[3], hiv[3];
  for (int k = 0; k < 3; ++k) {
    alignas(32) uint8_t l[32], h[32];
    for (int b = 0; b < 32; ++b) {
      const int c = (32 * k + b) % 3;
      l[b] = static_cast<uint8_t>(lo[c]);
      h[b] = static_cast<uint8_t>(hi[c]);
    }
    lov[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l));
    hiv[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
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
    const size_t ahead = i * step + kSelectAhead;
    if (ahead < bytes) {
      Prefetch(base + ahead);
    } else if (next != nullptr && ahead - bytes < bytes) {
      Prefetch(next + (ahead - bytes));
    }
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
