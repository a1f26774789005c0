#include "support/CpuFeatures.h"
#include "tetra/TetraKernels.h"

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

namespace tetra_kernels {

namespace {

constexpr int kNodeI = 33 * 33;
constexpr int kNodeJ = 33;
constexpr int kNodeK = 1;

// Sixteen pixels are 48 bytes: a masked load reads exactly those, so
// nothing past the last pixel is touched, and a masked store writes them.
constexpr __mmask64 kGroupBytes = (__mmask64{1} << 48) - 1;
// Byte 0 of every 32-bit lane.
constexpr __mmask64 kLowBytes = 0x1111111111111111ull;

// Byte 4i of the result takes byte 3i + ch of the group (pixel i's channel
// ch); the other bytes are zeroed by the kLowBytes mask.
SCANCOLOR_TARGET_AVX512 __m512i PickChannel(int ch) {
  alignas(64) int8_t index[64];
  for (int i = 0; i < 64; ++i) index[i] = static_cast<int8_t>(i % 4 == 0 ? 3 * (i / 4) + ch : 0);
  return _mm512_load_si512(index);
}

// Pixel i's three levels sit in bytes 4i .. 4i + 2 of a word per pixel;
// byte 3i + n of the result takes level n (order 1) or level 2 - n (order
// 0, which writes the pixel's bytes backwards). Bytes 48 and up are not
// stored.
SCANCOLOR_TARGET_AVX512 __m512i PackPixels(bool forward) {
  alignas(64) int8_t index[64];
  for (int i = 0; i < 64; ++i) {
    const int pixel = i / 3 < 16 ? i / 3 : 15, n = i % 3;
    index[i] = static_cast<int8_t>(4 * pixel + (forward ? n : 2 - n));
  }
  return _mm512_load_si512(index);
}

// Two weights, as the byte pair (lo, hi) repeated in both halves of a word.
SCANCOLOR_TARGET_AVX512 inline __m512i WeightPair(__m512i lo, __m512i hi) {
  const __m512i pair = _mm512_or_si512(lo, _mm512_slli_epi32(hi, 8));
  return _mm512_or_si512(pair, _mm512_slli_epi32(pair, 16));
}

class Kernel {
 public:
  SCANCOLOR_TARGET_AVX512 Kernel(const NodeWord* nodes, const uint8_t* out8, bool forward)
      : table_(nodes),
        out0_(_mm512_loadu_si512(out8)),
        out1_(_mm512_loadu_si512(out8 + 64)),
        out2_(_mm512_loadu_si512(out8 + 128)),
        out3_(_mm512_loadu_si512(out8 + 192)),
        pickA_(PickChannel(forward ? 0 : 2)),
        pickB_(PickChannel(1)),
        pickC_(PickChannel(forward ? 2 : 0)),
        pack_(PackPixels(forward)) {}

  // The interpolated levels of the sixteen pixels at p (48 bytes), as
  // r | g << 8 | b << 16 per pixel in pixel order, before the output table.
  SCANCOLOR_TARGET_AVX512 __m512i Levels(const unsigned char* p) const {
    const __m512i bytes = _mm512_maskz_loadu_epi8(kGroupBytes, p);
    const __m512i a = _mm512_maskz_permutexvar_epi8(kLowBytes, pickA_, bytes);
    const __m512i b = _mm512_maskz_permutexvar_epi8(kLowBytes, pickB_, bytes);
    const __m512i c = _mm512_maskz_permutexvar_epi8(kLowBytes, pickC_, bytes);
    // Cells 0..31 (node 32 is only ever the upper corner of cell 31) and
    // the fractions in eighths.
    const __m512i ia = _mm512_srli_epi32(a, 3), ib = _mm512_srli_epi32(b, 3),
                  ic = _mm512_srli_epi32(c, 3);
    // 1089 ia + 33 ib + ic by shifts and adds, which are cheaper than a
    // 32-bit multiply.
    const __m512i base = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(ia, 10), _mm512_slli_epi32(ia, 6)),
                         _mm512_add_epi32(ia, _mm512_slli_epi32(ib, 5))),
        _mm512_add_epi32(ib, ic));
    const __m512i seven = _mm512_set1_epi32(7);
    const __m512i fa = _mm512_and_si512(a, seven), fb = _mm512_and_si512(b, seven),
                  fc = _mm512_and_si512(c, seven);

    // As in the AVX2 form: the path from C000 to C111 steps first along the
    // axis of the largest fraction and last along that of the smallest,
    // the weights are the differences of the sorted fractions, and where
    // fractions tie the corner between them has weight 0.
    const __m512i maxBC = _mm512_max_epi32(fb, fc), minAB = _mm512_min_epi32(fa, fb);
    const __m512i hi = _mm512_max_epi32(fa, maxBC), lo = _mm512_min_epi32(minAB, fc);
    const __m512i mid =
        _mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(fa, fb), fc), _mm512_add_epi32(hi, lo));
    const __m512i strideI = _mm512_set1_epi32(kNodeI), strideJ = _mm512_set1_epi32(kNodeJ),
                  strideK = _mm512_set1_epi32(kNodeK);
    __m512i first = _mm512_mask_mov_epi32(strideK, _mm512_cmpgt_epi32_mask(fb, fc), strideJ);
    first = _mm512_mask_mov_epi32(first, _mm512_cmpgt_epi32_mask(fa, maxBC), strideI);
    __m512i last = _mm512_mask_mov_epi32(strideI, _mm512_cmpgt_epi32_mask(fa, fb), strideJ);
    last = _mm512_mask_mov_epi32(last, _mm512_cmpgt_epi32_mask(minAB, fc), strideK);

    const __m512i far = _mm512_add_epi32(base, _mm512_set1_epi32(kNodeI + kNodeJ + kNodeK));
    const __m512i c000 = _mm512_i32gather_epi32(base, table_, 4);
    const __m512i p1 = _mm512_i32gather_epi32(_mm512_add_epi32(base, first), table_, 4);
    const __m512i p2 = _mm512_i32gather_epi32(_mm512_sub_epi32(far, last), table_, 4);
    const __m512i c111 = _mm512_i32gather_epi32(far, table_, 4);

    const __m512i w01 =
        WeightPair(_mm512_sub_epi32(_mm512_set1_epi32(8), hi), _mm512_sub_epi32(hi, mid));
    const __m512i w23 = WeightPair(_mm512_sub_epi32(mid, lo), lo);
    // Pixels 0, 1 of every 128-bit lane in the low unpacks, 2, 3 in the high.
    const __m512i sumLo = _mm512_add_epi16(
        _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c000, p1), _mm512_unpacklo_epi32(w01, w01)),
        _mm512_maddubs_epi16(_mm512_unpacklo_epi8(p2, c111), _mm512_unpacklo_epi32(w23, w23)));
    const __m512i sumHi = _mm512_add_epi16(
        _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c000, p1), _mm512_unpackhi_epi32(w01, w01)),
        _mm512_maddubs_epi16(_mm512_unpackhi_epi8(p2, c111), _mm512_unpackhi_epi32(w23, w23)));
    // Each sum is 8 x value < 2048; the shift truncates.
    return _mm512_packus_epi16(_mm512_srli_epi16(sumLo, 3), _mm512_srli_epi16(sumHi, 3));
  }

  // The output table on the levels, the bytes written back to p.
  SCANCOLOR_TARGET_AVX512 void Store(__m512i levels, unsigned char* p) const {
    // Two 128-entry permutes, one for each half of the table, and the
    // level's top bit picks between them.
    const __m512i low = _mm512_permutex2var_epi8(out0_, levels, out1_);
    const __m512i high = _mm512_permutex2var_epi8(out2_, levels, out3_);
    const __m512i mapped = _mm512_mask_mov_epi8(low, _mm512_movepi8_mask(levels), high);
    _mm512_mask_storeu_epi8(p, kGroupBytes, _mm512_permutexvar_epi8(pack_, mapped));
  }

 private:
  const NodeWord* table_;
  __m512i out0_, out1_, out2_, out3_;
  __m512i pickA_, pickB_, pickC_, pack_;
};

}  // namespace

SCANCOLOR_TARGET_AVX512 uint32_t MatchAvx512(const NodeWord* nodes, const uint8_t* out8,
                                             bool forward, unsigned char* pixels, uint32_t count) {
  const uint32_t groups = count / 16;
  if (groups == 0) return 0;
  const Kernel kernel(nodes, out8, forward);
  // One group behind, as in the AVX2 form: the next group's gathers are
  // issued before this group's table lookups and store.
  __m512i levels = kernel.Levels(pixels);
  for (uint32_t g = 1; g < groups; ++g) {
    const __m512i next = kernel.Levels(pixels + 48 * g);
    kernel.Store(levels, pixels + 48 * (g - 1));
    levels = next;
  }
  kernel.Store(levels, pixels + 48 * (groups - 1));
  return 16 * groups;
}

}  // namespace tetra_kernels

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
