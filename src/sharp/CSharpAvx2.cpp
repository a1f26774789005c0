#include "sharp/SharpKernels.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>

namespace sharp_kernels {

// 32 samples at a time, split into the even and the odd samples of the
// block (a mask and a shift of each 16-bit lane), which widens the bytes
// without the shuffles that would otherwise bound the loop. Integer lanes:
// the sums are exact in any order. The clamp to 0..255 is a min and a max
// per lane, and the bytes go back in place by a shift and an or.
SCANCOLOR_TARGET_AVX2 size_t SumBlocksAvx2(const uint8_t* const lines[3], const Tap* taps,
                                           int tapCount, size_t n, uint8_t* out, int16_t* sums) {
  __m256i coef[9];
  const uint8_t* src[9];
  for (int t = 0; t < tapCount; ++t) {
    coef[t] = _mm256_set1_epi16(taps[t].coef);
    src[t] = lines[taps[t].line] + taps[t].offset;
  }
  const __m256i lowBytes = _mm256_set1_epi16(0x00ff);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int t = 0; t < tapCount; ++t) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[t] + i));
      even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v, lowBytes), coef[t]));
      odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), coef[t]));
    }
    if (out != nullptr) {
      const __m256i zero = _mm256_setzero_si256();
      even = _mm256_max_epi16(_mm256_min_epi16(even, lowBytes), zero);
      odd = _mm256_max_epi16(_mm256_min_epi16(odd, lowBytes), zero);
      const __m256i bytes = _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    } else {
      // Interleaved back into memory order: the unpacks work within 128-bit
      // halves, so the halves are put together after them.
      const __m256i a = _mm256_unpacklo_epi16(even, odd);  // samples 0-7, 16-23
      const __m256i b = _mm256_unpackhi_epi16(even, odd);  // samples 8-15, 24-31
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i),
                          _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16),
                          _mm256_permute2x128_si256(a, b, 0x31));
    }
  }
  return i;
}

}  // namespace sharp_kernels
#endif
