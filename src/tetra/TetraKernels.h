// The wide forms of TetraLut::Match. Each converts whole groups of pixels
// and returns how many it converted; the plain loop does the rest, so the
// bytes past the last pixel are never read or written.
#pragma once

#include <cstdint>

#include "support/CpuFeatures.h"

namespace tetra_kernels {

// Node n's three bytes as one word (r | g << 8 | b << 16), so that one
// gather fetches a corner for every lane.
using NodeWord = uint32_t;

// The output table three times, its values shifted to byte 0, 1 and 2 of
// a word, so that looking up the three channels and putting them in place
// is three gathers and two ors.
struct ShiftedOutput {
  uint32_t at[3][256];
};

#if defined(SCANCOLOR_AVX2)
// Eight pixels at a time; count / 8 * 8 are converted. The same integer
// sums as the plain loop (weights in eighths, corners 0..255, truncated by a
// shift), so the results are the same bit for bit.
uint32_t MatchAvx2(const NodeWord* nodes, const ShiftedOutput& out, bool forward,
                   unsigned char* pixels, uint32_t count);
#endif

#if defined(SCANCOLOR_AVX512)
// Sixteen pixels at a time; count / 16 * 16 are converted. The corners by
// 16-lane gathers and the same integer sums as the AVX2 form; the output
// table (out8, its 256 low bytes) held in four registers and looked up by
// byte permutes, 64 levels at once.
uint32_t MatchAvx512(const NodeWord* nodes, const uint8_t* out8, bool forward,
                     unsigned char* pixels, uint32_t count);
#endif

}  // namespace tetra_kernels
