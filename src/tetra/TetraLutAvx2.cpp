#include "support/CpuFeatures.h"
#include "tetra/TetraKernels.h"

#if defined(SCANCOLOR_AVX2)
#include <immintrin.h>

namespace tetra_kernels {

namespace {

constexpr int kNodeI = 33 * 33;
constexpr int kNodeJ = 33;
constexpr int kNodeK = 1;

// Eight pixels come in as two 16-byte loads, bytes 0..15 and 8..23, so
// that each 128-bit half holds four whole pixels (the upper half from its
// byte 4) and nothing past the 24 bytes is read.
constexpr int kHalfStart[2] = {0, 4};

// Picks channel ch of each of the half's four pixels into the low byte of
// a 32-bit lane.
SCANCOLOR_TARGET_AVX2 __m256i PickChannel(int ch) {
  alignas(32) int8_t mask[32];
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 16; ++i) {
      const int pixel = i / 4;
      mask[16 * half + i] =
          static_cast<int8_t>(i % 4 == 0 ? kHalfStart[half] + 3 * pixel + ch : -128);
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Drops the zero byte of every word: each half's twelve bytes at its start.
SCANCOLOR_TARGET_AVX2 __m256i DropFourthBytes() {
  alignas(32) int8_t mask[32];
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 16; ++i) {
      mask[16 * half + i] = static_cast<int8_t>(i < 12 ? 4 * (i / 3) + i % 3 : -128);
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Two weights, as the byte pair (lo, hi) repeated in both halves of a word.
SCANCOLOR_TARGET_AVX2 inline __m256i WeightPair(__m256i lo, __m256i hi) {
  const __m256i pair = _mm256_or_si256(lo, _mm256_slli_epi32(hi, 8));
  return _mm256_or_si256(pair, _mm256_slli_epi32(pair, 16));
}

// The constants of one call: the channel order decides which byte feeds
// which grid axis and where the results go back.
class Kernel {
 public:
  SCANCOLOR_TARGET_AVX2 Kernel(const NodeWord* nodes, const ShiftedOutput& out, bool forward)
      : table_(reinterpret_cast<const int*>(nodes)),
        out0_(reinterpret_cast<const int*>(out.at[forward ? 0 : 2])),
        out1_(reinterpret_cast<const int*>(out.at[1])),
        out2_(reinterpret_cast<const int*>(out.at[forward ? 2 : 0])),
        pickA_(PickChannel(forward ? 0 : 2)),
        pickB_(PickChannel(1)),
        pickC_(PickChannel(forward ? 2 : 0)),
        drop_(DropFourthBytes()) {}

  // The interpolated levels of the eight pixels at p (24 bytes), as
  // r | g << 8 | b << 16 per pixel in pixel order, before the output table.
  SCANCOLOR_TARGET_AVX2 __m256i Levels(const unsigned char* p) const {
    const __m256i bytes =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
    const __m256i a = _mm256_shuffle_epi8(bytes, pickA_);
    const __m256i b = _mm256_shuffle_epi8(bytes, pickB_);
    const __m256i c = _mm256_shuffle_epi8(bytes, pickC_);
    // Cells 0..31 (node 32 is only ever the upper corner of cell 31) and
    // the fractions in eighths.
    const __m256i ia = _mm256_srli_epi32(a, 3), ib = _mm256_srli_epi32(b, 3),
                  ic = _mm256_srli_epi32(c, 3);
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(ia, 10), _mm256_slli_epi32(ia, 6)),
                         _mm256_add_epi32(ia, _mm256_slli_epi32(ib, 5))),
        _mm256_add_epi32(ib, ic));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i fa = _mm256_and_si256(a, seven), fb = _mm256_and_si256(b, seven),
                  fc = _mm256_and_si256(c, seven);

    // The path from C000 to C111 steps first along the axis of the largest
    // fraction and last along that of the smallest; the weights are the
    // differences of the sorted fractions. Where fractions tie, the corner
    // between them has weight 0, so either axis gives the same value.
    const __m256i maxBC = _mm256_max_epi32(fb, fc), minAB = _mm256_min_epi32(fa, fb);
    const __m256i hi = _mm256_max_epi32(fa, maxBC), lo = _mm256_min_epi32(minAB, fc);
    const __m256i mid =
        _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(fa, fb), fc), _mm256_add_epi32(hi, lo));
    const __m256i strideI = _mm256_set1_epi32(kNodeI), strideJ = _mm256_set1_epi32(kNodeJ),
                  strideK = _mm256_set1_epi32(kNodeK);
    __m256i first = _mm256_blendv_epi8(strideK, strideJ, _mm256_cmpgt_epi32(fb, fc));
    first = _mm256_blendv_epi8(first, strideI, _mm256_cmpgt_epi32(fa, maxBC));
    __m256i last = _mm256_blendv_epi8(strideI, strideJ, _mm256_cmpgt_epi32(fa, fb));
    last = _mm256_blendv_epi8(last, strideK, _mm256_cmpgt_epi32(minAB, fc));

    const __m256i far = _mm256_add_epi32(base, _mm256_set1_epi32(kNodeI + kNodeJ + kNodeK));
    const __m256i c000 = _mm256_i32gather_epi32(table_, base, 4);
    const __m256i p1 = _mm256_i32gather_epi32(table_, _mm256_add_epi32(base, first), 4);
    const __m256i p2 = _mm256_i32gather_epi32(table_, _mm256_sub_epi32(far, last), 4);
    const __m256i c111 = _mm256_i32gather_epi32(table_, far, 4);

    const __m256i w01 =
        WeightPair(_mm256_sub_epi32(_mm256_set1_epi32(8), hi), _mm256_sub_epi32(hi, mid));
    const __m256i w23 = WeightPair(_mm256_sub_epi32(mid, lo), lo);
    // Pixels 0, 1 (and 4, 5) in the low unpacks, 2, 3 (6, 7) in the high.
    const __m256i sumLo = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c000, p1), _mm256_unpacklo_epi32(w01, w01)),
        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(p2, c111), _mm256_unpacklo_epi32(w23, w23)));
    const __m256i sumHi = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c000, p1), _mm256_unpackhi_epi32(w01, w01)),
        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p2, c111), _mm256_unpackhi_epi32(w23, w23)));
    // Each sum is 8 x value < 2048; the shift truncates.
    return _mm256_packus_epi16(_mm256_srli_epi16(sumLo, 3), _mm256_srli_epi16(sumHi, 3));
  }

  // The output table on the levels, the bytes written back to p.
  SCANCOLOR_TARGET_AVX2 void Store(__m256i levels, unsigned char* p) const {
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    const __m256i r = _mm256_i32gather_epi32(out0_, _mm256_and_si256(levels, lowByte), 4);
    const __m256i g =
        _mm256_i32gather_epi32(out1_, _mm256_and_si256(_mm256_srli_epi32(levels, 8), lowByte), 4);
    const __m256i b = _mm256_i32gather_epi32(out2_, _mm256_srli_epi32(levels, 16), 4);
    const __m256i words = _mm256_or_si256(_mm256_or_si256(r, g), b);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, drop_),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
  }

 private:
  const int* table_;
  const int* out0_;
  const int* out1_;
  const int* out2_;
  __m256i pickA_, pickB_, pickC_, drop_;
};

}  // namespace

SCANCOLOR_TARGET_AVX2 uint32_t MatchAvx2(const NodeWord* nodes, const ShiftedOutput& out,
                                         bool forward, unsigned char* pixels, uint32_t count) {
  const uint32_t groups = count / 8;
  if (groups == 0) return 0;
  const Kernel kernel(nodes, out, forward);
  // One group behind: the next group's corner gathers are issued before
  // this group's output lookups, which would otherwise wait on them.
  __m256i levels = kernel.Levels(pixels);
  for (uint32_t g = 1; g < groups; ++g) {
    const __m256i next = kernel.Levels(pixels + 24 * g);
    kernel.Store(levels, pixels + 24 * (g - 1));
    levels = next;
  }
  kernel.Store(levels, pixels + 24 * (groups - 1));
  return 8 * groups;
}

}  // namespace tetra_kernels

#endif
