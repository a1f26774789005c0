// The AVX2 instances of the colour stage's pass and the one-pass chain. Only
// these functions carry the AVX2 target; they run only where CpuFeatures
// found it.
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
// Defined ahead of the include, so that the shared kernel header sees this file's target when it
// is read.
#define SCANCOLOR_KERNEL_TARGET SCANCOLOR_TARGET_AVX2
#include "icc/engine/CIccEngineKernels.h"

namespace {

// Colour policy handed to FusedPixelsOf. Run works in blocks of at most kFusedSteps pixels: the
// cells, neighbour offsets and weights of a block go into st first, then each pixel is blended
// from them into work.
struct PairStepColours {
  template <int32_t kWork>
  SCANCOLOR_TARGET_AVX2 static void Run(const FusedPlan& ch, const uint8_t* b8, uint16_t* work,
                                        int32_t lo, int32_t hi) {
    StepPairs st;
    for (int32_t from = lo; from < hi; from += kFusedSteps) {
      // Compares the remainder, so from + kFusedSteps is formed only when it lies below hi.
      const int32_t to = hi - from > kFusedSteps ? from + kFusedSteps : hi;
      PairStepsOf<tetra_blend::Avx2>(ch, b8, from, to, st);
      // Blend16 stores four samples even when kWork is 3. The extra one lands on the next pixel's
      // first sample, which is written later; only the run's last pixel has no successor and is
      // left to the loop below.
      const int32_t wide = kWork == 4 || to < hi ? to : to - 1;
      int32_t p = from;
      for (; p < wide; ++p) {
        const int32_t q = p - from;
        const int32_t* c000 = ch.grid + st.cell[q];
        tetra_blend::Avx2::Blend16(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                                   st.w2[q], st.w3[q], work + static_cast<size_t>(kWork) * p);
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

// ColorPixelsInSteps with the steps two pixels at a time.
template <int32_t kSamples>
SCANCOLOR_TARGET_AVX2 void ColorPixelsInPairs(const ColorTable& s, uint16_t* work, int32_t count) {
  const int32_t* grid = &s.grid[0][0][0][0];
  StepPairs st;
  for (int32_t from = 0; from < count; from += kFusedSteps) {
    const int32_t to = count - from > kFusedSteps ? from + kFusedSteps : count;
    // Work is both input and output, so the whole block's steps are taken before its first result
    // is stored.
    StagePairStepsOf<tetra_blend::Avx2, kSamples>(s, work, from, to, st);
    const int32_t wide = kSamples == 4 || to < count ? to : to - 1;
    int32_t p = from;
    for (; p < wide; ++p) {
      const int32_t q = p - from;
      const int32_t* c000 = grid + st.cell[q];
      uint16_t* w = work + static_cast<size_t>(kSamples) * p;
      // The fourth sample here would overwrite the first input of the next block, which has not
      // been read yet; w[3] is passed so that it survives. Earlier pixels need no such care, as
      // their successors' inputs are already in st.
      if (kSamples == 3 && p + 1 == to)
        tetra_blend::Avx2::Blend16Keep(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                                       st.w2[q], st.w3[q], w, w[3]);
      else
        tetra_blend::Avx2::Blend16(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                                   st.w2[q], st.w3[q], w);
    }
    // At most one pixel, the last of a three-sample run, stored sample by sample so nothing past 3
    // * count is touched.
    for (; p < to; ++p) {
      const int32_t q = p - from;
      const int32_t* c000 = grid + st.cell[q];
      int32_t r[4];
      tetra_blend::Avx2::Blend(c000, c000 + st.a[q], c000 + st.b[q], c000 + kFar, st.w1[q],
                               st.w2[q], st.w3[q], r);
      uint16_t* w = work + static_cast<size_t>(kSamples) * p;
      for (int32_t o = 0; o < kSamples; ++o) w[o] = static_cast<uint16_t>(r[o]);
    }
  }
}

}  // namespace

SCANCOLOR_TARGET_AVX2 void ColorPixelsAvx2(const CIccEngineColorTable33& s, uint16_t* work,
                                           int32_t count, int32_t stride, int32_t outputs) {
  // Only tightly packed pixels take the pair form; a stride of 4 with 3 outputs, for example, goes
  // to the general pass.
  if (stride == 3 && outputs == 3)
    ColorPixelsInPairs<3>(s, work, count);
  else if (stride == 4 && outputs == 4)
    ColorPixelsInPairs<4>(s, work, count);
  else
    ColorPixels<tetra_blend::Avx2>(s, work, count, stride, outputs);
}

SCANCOLOR_TARGET_AVX2 void FusedPixelsAvx2(const FusedPlan& plan, uint8_t* b8, uint16_t* work,
                                           int32_t count) {
  FusedPixelsOf<tetra_blend::Avx2, PairStepColours>(plan, b8, work, count);
}
#endif
