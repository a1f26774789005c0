// The AVX2 instances of the colour stage's pass and the one-pass chain. Only
// these functions carry the AVX2 target; they run only where CpuFeatures
// found it.
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_AVX2)
#define SCANCOLOR_KERNEL_TARGET SCANCOLOR_TARGET_AVX2
#include "icc/engine/CIccEngineKernels.h"

SCANCOLOR_TARGET_AVX2 void ColorPixelsAvx2(const CIccEngineColorTable33& s, uint16_t* work,
                                           int32_t count, int32_t stride, int32_t outputs) {
  ColorPixels<tetra_blend::Avx2>(s, work, count, stride, outputs);
}

SCANCOLOR_TARGET_AVX2 void FusedPixelsAvx2(const FusedPlan& plan, uint8_t* b8, uint16_t* work,
                                           int32_t count) {
  FusedPixelsOf<tetra_blend::Avx2>(plan, b8, work, count);
}
#endif
