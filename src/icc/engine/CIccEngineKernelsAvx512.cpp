// The colour stage's four-result pass and the one-pass chain's four-sample
// interpolations in AVX-512: two pixels per operation, eight double lanes
// holding both pixels' four channels. Only these functions
// carry the AVX-512 target; they run only where CpuFeatures found it.
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX512)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's 512-bit intrinsics pass an unset "undefined" vector as the
// merge operand of every unmasked operation, and inlined with target
// attributes that reads as a use of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#define SCANCOLOR_KERNEL_TARGET SCANCOLOR_TARGET_AVX512
#include "icc/engine/CIccEngineKernels.h"

namespace {

// The four channels of a node for pixel 0 in lanes 0..3 and for pixel 1 in
// lanes 4..7.
SCANCOLOR_TARGET_AVX512 inline __m512d Load4x2(const int32_t* p0, const int32_t* p1) {
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
  return _mm512_cvtepi32_pd(both);
}

// (Steps made sixteen pixels at a time, the bytes spread by byte permutes
// and the cells and fractions gathered, ran 12 % slower than the pairs of
// PairStepsOf: six gathered loads a pixel cost more than six plain ones.)

// Lanes 0..3 take w[0], lanes 4..7 w[1].
SCANCOLOR_TARGET_AVX512 inline __m512d PairWeight(const double* w) {
  return _mm512_permutexvar_pd(_mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0),
                               _mm512_castpd128_pd512(_mm_load_pd(w)));
}

// The four results' low halves of steps q and q + 1: pixel q's in the low
// 64 bits, q + 1's in bits 128..191.
SCANCOLOR_TARGET_AVX512 inline __m256i PairResults(const int32_t* grid, const StepPairs& st,
                                                   int32_t q) {
  const int32_t* c0 = grid + st.cell[q];
  const int32_t* c1 = grid + st.cell[q + 1];
  const __m512d base = Load4x2(c0, c1), va = Load4x2(c0 + st.a[q], c1 + st.a[q + 1]),
                vb = Load4x2(c0 + st.b[q], c1 + st.b[q + 1]), vc = Load4x2(c0 + kFar, c1 + kFar);
  // The tetrahedral sum of tetra_blend, in the same order; no fused
  // multiply-add.
  __m512d sum = _mm512_add_pd(base, _mm512_mul_pd(_mm512_sub_pd(va, base), PairWeight(st.w1 + q)));
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_sub_pd(vb, va), PairWeight(st.w2 + q)));
  sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_sub_pd(vc, vb), PairWeight(st.w3 + q)));
  const __m256i low16 = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                         0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm256_shuffle_epi8(_mm512_cvttpd_epi32(sum), low16);
}

// FusedColours with two pixels an interpolation: the steps by field, then
// pairs of pixels in eight double lanes, stored as the AVX2 form stores them.
struct PairColours {
  template <int32_t kWork>
  SCANCOLOR_TARGET_AVX512 static void Run(const FusedPlan& ch, const uint8_t* b8, uint16_t* work,
                                          int32_t lo, int32_t hi) {
    StepPairs st;
    for (int32_t from = lo; from < hi; from += kFusedSteps) {
      const int32_t to = hi - from > kFusedSteps ? from + kFusedSteps : hi;
      PairStepsOf<tetra_blend::Avx2>(ch, b8, from, to, st);
      // Pairs whose second pixel's fourth stored sample is not the next
      // block's (or past the run).
      const int32_t wide = kWork == 4 || to < hi ? to : to - 1;
      int32_t p = from;
      for (; p + 2 <= wide; p += 2) {
        const __m256i r = PairResults(ch.grid, st, p - from);
        uint16_t* w = work + static_cast<size_t>(kWork) * p;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w + kWork), _mm256_extracti128_si256(r, 1));
      }
      for (; p < to; ++p) {
        const int32_t q = p - from;
        const int32_t* c000 = ch.grid + st.cell[q];
        int32_t r[4];
        tetra_blend::Avx2::Blend(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                                 st.w2[q], st.w3[q], r);
        uint16_t* w = work + static_cast<size_t>(kWork) * p;
        for (int32_t o = 0; o < kWork; ++o) w[o] = static_cast<uint16_t>(r[o]);
      }
    }
  }
};

// The colour stage's four-sample pass with the steps of StagePairStepsOf
// and two pixels an interpolation; every input of a run is read before its
// first result is stored.
SCANCOLOR_TARGET_AVX512 void ColorStepPairs4(const ColorTable& s, uint16_t* work, int32_t count) {
  const int32_t* grid = &s.grid[0][0][0][0];
  StepPairs st;
  for (int32_t from = 0; from < count; from += kFusedSteps) {
    const int32_t to = count - from > kFusedSteps ? from + kFusedSteps : count;
    StagePairStepsOf<tetra_blend::Avx2, 4>(s, work, from, to, st);
    int32_t p = from;
    for (; p + 2 <= to; p += 2) {
      const __m256i r = PairResults(grid, st, p - from);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(work + static_cast<size_t>(4) * p),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(r, 0x08)));
    }
    if (p < to) {
      const int32_t q = p - from;
      const int32_t* c000 = grid + st.cell[q];
      tetra_blend::Avx2::Blend16(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                                 st.w2[q], st.w3[q], work + static_cast<size_t>(4) * p);
    }
  }
}

}  // namespace

// Four results a pixel only: there the pairs run level with the AVX2 form
// (268-287 against 277-280 MPix/s, 33-point grid, load 4-5; the one-pass
// chain's four-sample pairs 1-4 % ahead); with three they ran 7-9 % slower
// (kind 1: 149-151 against 162-167), so that shape keeps the AVX2 form.
SCANCOLOR_TARGET_AVX512 bool ColorPixelsAvx512(const CIccEngineColorTable33& s, uint16_t* work,
                                               int32_t count, int32_t stride, int32_t outputs) {
  if (stride != 4 || outputs != 4) return false;
  ColorStepPairs4(s, work, count);
  return true;
}

// Four samples a pixel only, as for the colour stage; with three the pairs
// ran 1 % slower than the AVX2 form (kind 0, best of five, load 4-6).
SCANCOLOR_TARGET_AVX512 bool FusedPixelsAvx512(const FusedPlan& plan, uint8_t* b8, uint16_t* work,
                                               int32_t count) {
  if (!plan.four) return false;
  plan.out8 ? FusedPixels<4, true, PairColours>(plan, b8, work, count)
            : FusedPixels<4, false, PairColours>(plan, b8, work, count);
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
