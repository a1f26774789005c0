// The colour stage's tetrahedral sum in each instruction-set form, for four
// output channels at once (the node array holds four values per node):
//   c000 + (A - c000) w1 + (B - A) w2 + (c111 - B) w3, left to right,
// truncated toward zero. Double lanes are independent IEEE operations, so
// every form gives the plain form's results bit for bit. No form may use a
// fused multiply-add (the AVX2 processors have one): the products are
// rounded before the sums, as in the plain form, and the build keeps
// -ffp-contract=off so that the compiler does not fuse them either.
#pragma once

#include <cstdint>

#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_SSE2)
#include <emmintrin.h>
#endif
#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>
#endif

namespace tetra_blend {

struct Plain {
  static void Blend(const int32_t* c000, const int32_t* a, const int32_t* b, const int32_t* c111,
                    double w1, double w2, double w3, int32_t r[4]) {
    for (int32_t o = 0; o < 4; ++o) {
      const double base = c000[o];
      const double v =
          base + (a[o] - base) * w1 + (double(b[o]) - a[o]) * w2 + (double(c111[o]) - b[o]) * w3;
      r[o] = static_cast<int32_t>(v);
    }
  }
  // The four results' low 16 bits in d[0..3].
  static void Blend16(const int32_t* c000, const int32_t* a, const int32_t* b, const int32_t* c111,
                      double w1, double w2, double w3, uint16_t* d) {
    int32_t r[4];
    Blend(c000, a, b, c111, w1, w2, w3, r);
    for (int32_t o = 0; o < 4; ++o) d[o] = static_cast<uint16_t>(r[o]);
  }
  // The first three results' low 16 bits in d[0..2] and keep in d[3].
  static void Blend16Keep(const int32_t* c000, const int32_t* a, const int32_t* b,
                          const int32_t* c111, double w1, double w2, double w3, uint16_t* d,
                          uint16_t keep) {
    int32_t r[4];
    Blend(c000, a, b, c111, w1, w2, w3, r);
    for (int32_t o = 0; o < 3; ++o) d[o] = static_cast<uint16_t>(r[o]);
    d[3] = keep;
  }
};

#if defined(SCANCOLOR_SSE2)
// Two channels per operation.
struct Sse2 {
  static void Blend(const int32_t* c000, const int32_t* a, const int32_t* b, const int32_t* c111,
                    double w1, double w2, double w3, int32_t r[4]) {
    const __m128d v1 = _mm_set1_pd(w1), v2 = _mm_set1_pd(w2), v3 = _mm_set1_pd(w3);
    for (int32_t o = 0; o < 4; o += 2) {
      const __m128d base = Load2(c000 + o), va = Load2(a + o), vb = Load2(b + o),
                    vc = Load2(c111 + o);
      __m128d sum = _mm_add_pd(base, _mm_mul_pd(_mm_sub_pd(va, base), v1));
      sum = _mm_add_pd(sum, _mm_mul_pd(_mm_sub_pd(vb, va), v2));
      sum = _mm_add_pd(sum, _mm_mul_pd(_mm_sub_pd(vc, vb), v3));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r + o), _mm_cvttpd_epi32(sum));
    }
  }
  static void Blend16(const int32_t* c000, const int32_t* a, const int32_t* b, const int32_t* c111,
                      double w1, double w2, double w3, uint16_t* d) {
    int32_t r[4];
    Blend(c000, a, b, c111, w1, w2, w3, r);
    for (int32_t o = 0; o < 4; ++o) d[o] = static_cast<uint16_t>(r[o]);
  }
  static void Blend16Keep(const int32_t* c000, const int32_t* a, const int32_t* b,
                          const int32_t* c111, double w1, double w2, double w3, uint16_t* d,
                          uint16_t keep) {
    int32_t r[4];
    Blend(c000, a, b, c111, w1, w2, w3, r);
    for (int32_t o = 0; o < 3; ++o) d[o] = static_cast<uint16_t>(r[o]);
    d[3] = keep;
  }
  static __m128d Load2(const int32_t* p) {
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
};
#endif

#if defined(SCANCOLOR_AVX2)
// All four channels per operation. _mm256_fmadd_pd would save three
// instructions and change results: it is not used.
struct Avx2 {
  SCANCOLOR_TARGET_AVX2 static void Blend(const int32_t* c000, const int32_t* a, const int32_t* b,
                                          const int32_t* c111, double w1, double w2, double w3,
                                          int32_t r[4]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), Sum(c000, a, b, c111, w1, w2, w3));
  }
  // The results' low halves gathered by a byte shuffle (a truncation like
  // the plain form's cast, where a saturating pack would clamp) and stored
  // at once: one store instead of an extract and a store per sample.
  SCANCOLOR_TARGET_AVX2 static void Blend16(const int32_t* c000, const int32_t* a, const int32_t* b,
                                            const int32_t* c111, double w1, double w2, double w3,
                                            uint16_t* d) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), Low16(Sum(c000, a, b, c111, w1, w2, w3)));
  }
  SCANCOLOR_TARGET_AVX2 static void Blend16Keep(const int32_t* c000, const int32_t* a,
                                                const int32_t* b, const int32_t* c111, double w1,
                                                double w2, double w3, uint16_t* d, uint16_t keep) {
    const __m128i v = _mm_insert_epi16(Low16(Sum(c000, a, b, c111, w1, w2, w3)), keep, 3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  }
  // The four results, truncated, as Blend writes them.
  SCANCOLOR_TARGET_AVX2 static __m128i Sum(const int32_t* c000, const int32_t* a, const int32_t* b,
                                           const int32_t* c111, double w1, double w2, double w3) {
    const __m256d base = Load4(c000), va = Load4(a), vb = Load4(b), vc = Load4(c111);
    __m256d sum = _mm256_add_pd(base, _mm256_mul_pd(_mm256_sub_pd(va, base), _mm256_set1_pd(w1)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_sub_pd(vb, va), _mm256_set1_pd(w2)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_sub_pd(vc, vb), _mm256_set1_pd(w3)));
    return _mm256_cvttpd_epi32(sum);
  }
  SCANCOLOR_TARGET_AVX2 static __m128i Low16(__m128i v) {
    return _mm_shuffle_epi8(
        v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
  }
  SCANCOLOR_TARGET_AVX2 static __m256d Load4(const int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
};
#endif

}  // namespace tetra_blend
