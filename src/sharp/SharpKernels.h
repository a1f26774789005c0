// The 16-bit-lane sums of the sharpening filter in the wide forms; CSharp
// picks one by the active instruction-set form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sharp_kernels {

// One non-zero kernel coefficient: which line buffer (0 oldest), which byte
// offset in it (3 per window column), and its weight.
struct Tap {
  int line;
  int offset;
  int16_t coef;
};

// Weighted sums of samples [0, n) of one row in 16-bit lanes; the caller has
// checked that no sum or partial sum can leave the 16-bit range. With out
// set (divisor 1) the sums are clamped to 0..255 and stored there, else they
// are stored in sums. Returns how many samples it did (a multiple of the
// block); the caller finishes the rest.
size_t SumBlocksSse2(const uint8_t* const lines[3], const Tap* taps, int tapCount, size_t n,
                     uint8_t* out, int16_t* sums);
// 32 samples a block (CSharpAvx2.cpp, for processors that have AVX2).
size_t SumBlocksAvx2(const uint8_t* const lines[3], const Tap* taps, int tapCount, size_t n,
                     uint8_t* out, int16_t* sums);

}  // namespace sharp_kernels
