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

// Every sum of a kernel whose coefficients lie in -128..128 and whose sums
// lie in -32640..32640 (255 x 128), as the AVX2 row filter takes them.
constexpr int32_t kLargestSum = 255 * 128;

// How the AVX2 row filter turns a sum into a byte, chosen once per call.
struct QuotientPlan {
  enum Kind {
    kClamp,     // divisor 1 or -1: the (negated) sum clamped to 0..255
    kMultiply,  // |divisor| >= 2: (v * multiplier) >> (16 + shift), v the
                // (negated) sum clamped at 0, then clamped to 255
    kSign,      // divisor 0: 255 for a positive sum, else 0
  };
  Kind kind = kClamp;
  bool negate = false;
  uint16_t multiplier = 0;
  int shift = 0;
};

// The plan for a divisor: a multiply and shift for every |divisor| >= 2.
// Exactness is not claimed here: the caller checks Evaluate against its
// quotient rule for every sum the kernel can produce.
QuotientPlan PlanFor(int32_t divisor);

// The plan applied to one sum in scalar arithmetic, lane for lane what the
// AVX2 form does (|sum| <= kLargestSum).
uint8_t Evaluate(const QuotientPlan& plan, int32_t sum);

// A kernel as the AVX2 row filter takes it: taps in pairs, each pair weighed
// by one multiply-add of interleaved bytes (signed 8-bit weights; a weight
// of 128 is split into two taps of 64). An odd tap is paired with a zero
// weight.
struct PairedKernel {
  int tapCount = 0;  // after the split; the last pair is one tap when odd
  int pairCount = 0;
  int line[5][2];
  int offset[5][2];
  int8_t coef[5][2];
};

// Pairs the taps, each weight negated first when negate is set (a negative
// divisor: the quotient of -sum by -divisor is the same); false if a weight
// is outside -128..128 or there are more taps than five pairs hold.
bool PairTaps(const Tap* taps, int tapCount, bool negate, PairedKernel* kernel);

// Filters one row of n bytes in place, 32 samples a step, for processors
// that have AVX2 (CSharpAvx2.cpp). older and old are line buffers of the two
// source rows above (n + 10 bytes, the padding LoadLine gives); the row
// itself is read straight from row before each block is written over. The
// source row is kept in older as it is consumed (older is not read again
// after a block), padding included, so older holds the next row's "old"
// line afterwards. next (n bytes, the following row or row itself) is
// prefetched.
void FilterRowAvx2(uint8_t* older, const uint8_t* old, uint8_t* row, const uint8_t* next, size_t n,
                   const PairedKernel& kernel, const QuotientPlan& plan);

}  // namespace sharp_kernels
