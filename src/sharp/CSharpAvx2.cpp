#include "sharp/SharpKernels.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>

namespace sharp_kernels {

// As the SSE2 form, 32 samples at a time. Integer lanes: the sums are exact
// in any order, and the saturating pack is exactly the clamp to 0..255.
SCANCOLOR_TARGET_AVX2 size_t SumBlocksAvx2(const uint8_t* const lines[3], const Tap* taps,
                                           int tapCount, size_t n, uint8_t* out, int16_t* sums) {
  __m256i coef[9];
  const uint8_t* src[9];
  for (int t = 0; t < tapCount; ++t) {
    coef[t] = _mm256_set1_epi16(taps[t].coef);
    src[t] = lines[taps[t].line] + taps[t].offset;
  }
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int t = 0; t < tapCount; ++t) {
      // Widened in memory order: lo holds samples i..i+15, hi i+16..i+31.
      const __m256i a =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[t] + i)));
      const __m256i b =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[t] + i + 16)));
      lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(a, coef[t]));
      hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(b, coef[t]));
    }
    if (out != nullptr) {
      // The pack works within 128-bit halves; the permute puts the four
      // quarters back in memory order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16), hi);
    }
  }
  return i;
}

}  // namespace sharp_kernels
#endif
