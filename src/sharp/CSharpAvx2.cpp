#include <cstring>

#include "sharp/SharpKernels.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>

namespace sharp_kernels {

namespace {

// One block reads up to 6 bytes (two pixels) past its 32 samples.
constexpr size_t kBlock = 32;
constexpr size_t kReach = 6;

// The source lines of one block, each pair's two taps already offset.
struct Sources {
  const uint8_t* tap[5][2];
};

// Sums of samples i .. i + 31 in 16-bit lanes: lo holds samples 0-7 and
// 16-23, hi 8-15 and 24-31 (the byte unpacks work within 128-bit halves),
// which the final pack puts back in order. vpmaddubsw saturates, but no pair
// and no partial sum can leave -32640..32640 (PairTaps and the caller's range
// check), so every lane is exact and the order of the additions is free.
template <int kTaps>
SCANCOLOR_TARGET_AVX2 inline void Sums(const Sources& s, const __m256i* coef, size_t i, __m256i* lo,
                                       __m256i* hi) {
  constexpr int kPairs = (kTaps + 1) / 2;
  __m256i l = _mm256_setzero_si256(), h = _mm256_setzero_si256();
  for (int k = 0; k < kPairs; ++k) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.tap[k][0] + i));
    __m256i b = _mm256_setzero_si256();
    // Each load in a register: the compiler would otherwise make it once for
    // each unpack, and loads bound this loop. A tap left alone pairs with
    // zeros, not with a second read.
    if (2 * k + 1 < kTaps) {
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.tap[k][1] + i));
      __asm__("" : "+x"(a), "+x"(b));
    } else {
      __asm__("" : "+x"(a));
    }
    l = _mm256_add_epi16(l, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), coef[k]));
    h = _mm256_add_epi16(h, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), coef[k]));
  }
  *lo = l;
  *hi = h;
}

// The quotient of every lane as Evaluate has it; the pack's unsigned
// saturation is the clamp to 0..255.
template <QuotientPlan::Kind kKind>
SCANCOLOR_TARGET_AVX2 inline __m256i Quotients(__m256i lo, __m256i hi, __m256i multiplier,
                                               __m128i shift) {
  const __m256i zero = _mm256_setzero_si256();
  if (kKind == QuotientPlan::kMultiply) {
    lo = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_max_epi16(lo, zero), multiplier), shift);
    hi = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_max_epi16(hi, zero), multiplier), shift);
  } else if (kKind == QuotientPlan::kSign) {
    // All ones for a positive sum, shifted down to 255.
    lo = _mm256_srli_epi16(_mm256_cmpgt_epi16(lo, zero), 8);
    hi = _mm256_srli_epi16(_mm256_cmpgt_epi16(hi, zero), 8);
  }
  return _mm256_packus_epi16(lo, hi);
}

template <int kTaps, QuotientPlan::Kind kKind>
SCANCOLOR_TARGET_AVX2 void FilterRow(uint8_t* older, const uint8_t* old, uint8_t* row,
                                     const uint8_t* next, size_t n, const PairedKernel& kernel,
                                     const QuotientPlan& plan) {
  constexpr int kPairs = (kTaps + 1) / 2;
  __m256i coef[5];
  for (int k = 0; k < kPairs; ++k) {
    const uint16_t low = static_cast<uint8_t>(kernel.coef[k][0]);
    const uint16_t high = static_cast<uint8_t>(kernel.coef[k][1]);
    coef[k] = _mm256_set1_epi16(static_cast<int16_t>(low | high << 8));
  }
  const __m256i multiplier = _mm256_set1_epi16(static_cast<int16_t>(plan.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(plan.shift);

  const uint8_t* direct[3] = {older, old, row};
  Sources s;
  for (int k = 0; k < kPairs; ++k)
    for (int j = 0; j < 2; ++j) s.tap[k][j] = direct[kernel.line[k][j]] + kernel.offset[k][j];

  // Straight from the three rows while every read stays inside the row:
  // each block's loads come before its two stores, and no later block reads
  // the bytes they write (later blocks start 32 bytes on).
  size_t i = 0;
  for (; i + kBlock + kReach <= n; i += kBlock) {
    __m256i lo, hi;
    // The next row asked for while this one is worked on: with the loop
    // near the memory's pace, the processor's own prefetch of the stream
    // falls behind (twice the speed on a large image).
    _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
    Sums<kTaps>(s, coef, i, &lo, &hi);
    const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(older + i), source);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i),
                        Quotients<kKind>(lo, hi, multiplier, shift));
  }

  // The last bytes (at most 37) from copies padded as LoadLine pads (two
  // copies of the last pixel, then zeros), so that full blocks can be read.
  const size_t rest = n - i;
  alignas(32) uint8_t tail[3][kBlock * 2 + kReach + 2] = {};
  alignas(32) uint8_t out[kBlock * 2];
  std::memcpy(tail[0], older + i, rest + kReach);
  std::memcpy(tail[1], old + i, rest + kReach);
  std::memcpy(tail[2], row + i, rest);
  for (size_t k = 0; k < kReach; ++k) tail[2][rest + k] = row[n - 3 + k % 3];
  const uint8_t* padded[3] = {tail[0], tail[1], tail[2]};
  for (int k = 0; k < kPairs; ++k)
    for (int j = 0; j < 2; ++j) s.tap[k][j] = padded[kernel.line[k][j]] + kernel.offset[k][j];
  for (size_t j = 0; j < rest; j += kBlock) {
    __m256i lo, hi;
    Sums<kTaps>(s, coef, j, &lo, &hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + j),
                       Quotients<kKind>(lo, hi, multiplier, shift));
  }
  std::memcpy(older + i, tail[2], rest + kReach);
  std::memcpy(row + i, out, rest);
}

using RowFilter = void (*)(uint8_t*, const uint8_t*, uint8_t*, const uint8_t*, size_t,
                           const PairedKernel&, const QuotientPlan&);

template <QuotientPlan::Kind kKind>
RowFilter ForTaps(int taps) {
  static const RowFilter filters[11] = {
      FilterRow<0, kKind>, FilterRow<1, kKind>, FilterRow<2, kKind>,  FilterRow<3, kKind>,
      FilterRow<4, kKind>, FilterRow<5, kKind>, FilterRow<6, kKind>,  FilterRow<7, kKind>,
      FilterRow<8, kKind>, FilterRow<9, kKind>, FilterRow<10, kKind>,
  };
  return filters[taps];
}

}  // namespace

void FilterRowAvx2(uint8_t* older, const uint8_t* old, uint8_t* row, const uint8_t* next, size_t n,
                   const PairedKernel& kernel, const QuotientPlan& plan) {
  RowFilter filter =
      plan.kind == QuotientPlan::kMultiply ? ForTaps<QuotientPlan::kMultiply>(kernel.tapCount)
      : plan.kind == QuotientPlan::kSign   ? ForTaps<QuotientPlan::kSign>(kernel.tapCount)
                                           : ForTaps<QuotientPlan::kClamp>(kernel.tapCount);
  filter(older, old, row, next, n, kernel, plan);
}

}  // namespace sharp_kernels
#endif
