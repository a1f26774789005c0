// The loops of the colour stage's pass and of the one-pass chain, written
// once for every instruction-set form (tetra_blend::Plain, Sse2, Avx2), and
// the two-pixel steps the AVX2 and AVX-512 files use. A file that includes
// this defines SCANCOLOR_KERNEL_TARGET first when its instances need a
// target attribute (the AVX2 and AVX-512 files); the loops have internal
// linkage, so forms compiled for different targets never mix.
#pragma once

#include <cstdint>
#include <cstring>

#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineFusedChain.h"
#include "icc/engine/TetraBlend.h"

#if defined(SCANCOLOR_SSE2)
#include <emmintrin.h>
#endif

#ifndef SCANCOLOR_KERNEL_TARGET
#define SCANCOLOR_KERNEL_TARGET
#endif

namespace {

using ColorTable = CIccEngineColorTable33;
inline constexpr int32_t kFar = ColorTable::kPlane + ColorTable::kRow + ColorTable::kNode;

// The two inner corners of each outcome of RowFor's three comparisons, in
// one lookup (the row's order of weights is not needed: see SortedWeights).
struct InnerCorners {
  int32_t a, b;
};
constexpr InnerCorners CornersOf(int32_t outcome) {
  return {ColorTable::kTetraRows[ColorTable::kTetraRowOf[outcome]].a,
          ColorTable::kTetraRows[ColorTable::kTetraRowOf[outcome]].b};
}
inline constexpr InnerCorners kInnerCorners[8] = {CornersOf(0), CornersOf(1), CornersOf(2),
                                                  CornersOf(3), CornersOf(4), CornersOf(5),
                                                  CornersOf(6), CornersOf(7)};

// Every tetrahedron of the rule weighs its path by the fractions from the
// largest to the smallest, ties in either order being the same value; so
// the weights are the sorted fractions, picked by min and max (which select
// a value, never round one) instead of through the row's indices, a chain
// of dependent loads.
struct Weights {
  double w1, w2, w3;
};
SCANCOLOR_KERNEL_TARGET inline double Larger(double a, double b) { return a > b ? a : b; }
SCANCOLOR_KERNEL_TARGET inline double Smaller(double a, double b) { return a < b ? a : b; }
SCANCOLOR_KERNEL_TARGET inline Weights SortedWeights(double fx, double fy, double fz) {
  const double hi = Larger(fx, fy), lo = Smaller(fx, fy);
  return {Larger(hi, fz), Larger(lo, Smaller(hi, fz)), Smaller(lo, fz)};
}

SCANCOLOR_KERNEL_TARGET inline const InnerCorners& CornersFor(double fx, double fy, double fz) {
  return kInnerCorners[4 * (fx > fy) + 2 * (fx > fz) + (fy > fz)];
}

// The colour stage's pass: count pixels whose input samples are stride
// apart in work; the first `outputs` results of each are written back. x, y,
// z are 0..65535: the shift keeps every cell at most g - 2, so all corners
// lie inside the grid.
template <typename Form, typename Width>
SCANCOLOR_KERNEL_TARGET void ColorPixelsAt(const ColorTable& s, uint16_t* work, int32_t count,
                                           Width stride, Width outputs) {
  const int32_t shift = s.cellShift;
  const int32_t* pos = s.nodePositions;
  const double* fractions = s.FractionTable();
  const int32_t* grid = &s.grid[0][0][0][0];
  // The next pixel's inputs are read before this one's results are stored,
  // so that a load never waits on the store just made over part of it.
  int32_t x = work[0], y = work[1], z = work[2];
  for (int32_t p = 0; p < count; ++p, work += stride) {
    const bool last = p + 1 == count;
    const int32_t nx = last ? 0 : work[stride], ny = last ? 0 : work[stride + 1],
                  nz = last ? 0 : work[stride + 2];
    const int32_t i = x >> shift, j = y >> shift, k = z >> shift;
    const double f[3] = {fractions[x - pos[i]], fractions[y - pos[j]], fractions[z - pos[k]]};
    const InnerCorners& in = CornersFor(f[0], f[1], f[2]);
    const Weights w = SortedWeights(f[0], f[1], f[2]);
    const int32_t* c000 =
        grid + i * ColorTable::kPlane + j * ColorTable::kRow + k * ColorTable::kNode;
    const int32_t *a = c000 + in.a, *b = c000 + in.b;
    if (stride == 4 && outputs == 4) {
      // Exactly the pixel's four samples: one store.
      Form::Blend16(c000, a, b, c000 + kFar, w.w1, w.w2, w.w3, work);
    } else if (stride == 3 && outputs == 3 && !last) {
      // Four samples stored at once, the fourth being the next pixel's
      // first input, written back as it was.
      Form::Blend16Keep(c000, a, b, c000 + kFar, w.w1, w.w2, w.w3, work, static_cast<uint16_t>(nx));
    } else {
      int32_t r[4];
      Form::Blend(c000, a, b, c000 + kFar, w.w1, w.w2, w.w3, r);
      for (int32_t o = 0; o < outputs; ++o) work[o] = static_cast<uint16_t>(r[o]);
    }
    x = nx, y = ny, z = nz;
  }
}

// What a pixel's interpolation needs: its cell's node offset, the inner
// corners and the sorted weights.
struct FusedStep {
  int32_t cell;
  InnerCorners in;
  Weights w;
};

// Pixels per step table: small enough to stay in the first-level cache.
inline constexpr int32_t kFusedSteps = 128;

// The steps of pixels lo .. hi - 1 (at most kFusedSteps). A byte has 256
// values per channel: its cell and fraction were looked up once per call.
template <typename Form>
SCANCOLOR_KERNEL_TARGET inline void FusedStepsOf(const FusedPlan& ch, const uint8_t* b8, int32_t lo,
                                                 int32_t hi, FusedStep* steps) {
  for (int32_t p = lo; p < hi; ++p) {
    const uint8_t* s = b8 + static_cast<size_t>(3) * p;
    const double f[3] = {ch.byteFraction[0][s[0]], ch.byteFraction[1][s[1]],
                         ch.byteFraction[2][s[2]]};
    FusedStep& st = steps[p - lo];
    st.cell = ch.byteCell[0][s[0]] + ch.byteCell[1][s[1]] + ch.byteCell[2][s[2]];
    st.in = CornersFor(f[0], f[1], f[2]);
    st.w = SortedWeights(f[0], f[1], f[2]);
  }
}

// The colour result of a step: its four results' low halves in w[0..3]
// when kWide (w[3] is the next pixel's first sample for three), else its
// kWork results in w.
template <int32_t kWork, bool kWide, typename Form>
SCANCOLOR_KERNEL_TARGET inline void FusedColour(const int32_t* grid, const FusedStep& st,
                                                uint16_t* w) {
  const int32_t* c000 = grid + st.cell;
  if (kWide) {
    Form::Blend16(c000, c000 + st.in.a, c000 + st.in.b, c000 + kFar, st.w.w1, st.w.w2, st.w.w3, w);
  } else {
    int32_t r[4];
    Form::Blend(c000, c000 + st.in.a, c000 + st.in.b, c000 + kFar, st.w.w1, st.w.w2, st.w.w3, r);
    for (int32_t o = 0; o < kWork; ++o) w[o] = static_cast<uint16_t>(r[o]);
  }
}

// The colour results of pixels lo .. hi - 1 of a block: the steps first,
// then the interpolations in a loop of their own, so that each pixel's
// chain of dependent loads (source byte, fraction, corners) is not in the
// way of the next pixels' node loads. First to last, four samples a store:
// with three, each store's fourth sample is the next pixel's, which that
// pixel writes after; the block's last pixel (whose next is the next
// block's, done) writes its three alone.
template <int32_t kWork, typename Form>
SCANCOLOR_KERNEL_TARGET inline void FusedColours(const FusedPlan& ch, const uint8_t* b8,
                                                 uint16_t* work, int32_t lo, int32_t hi) {
  FusedStep steps[kFusedSteps];
  for (int32_t from = lo; from < hi; from += kFusedSteps) {
    const int32_t to = hi - from > kFusedSteps ? from + kFusedSteps : hi;
    FusedStepsOf<Form>(ch, b8, from, to, steps);
    const int32_t wide = kWork == 4 || to < hi ? to : to - 1;
    int32_t p = from;
    for (; p < wide; ++p)
      FusedColour<kWork, true, Form>(ch.grid, steps[p - from],
                                     work + static_cast<size_t>(kWork) * p);
    for (; p < to; ++p)
      FusedColour<kWork, false, Form>(ch.grid, steps[p - from],
                                      work + static_cast<size_t>(kWork) * p);
  }
}

// The colour stage's pass for the two fixed shapes (as many results as
// samples) in the one-pass chain's manner: a run's steps first, then its
// interpolations, so that each pixel's chain of dependent loads is not in
// the way of the next pixels' node loads. Every input of a run is read
// before its first result is stored; the run's last pixel keeps the next
// run's first input in its fourth stored sample, or stores its own alone
// at the end.
template <typename Form, int32_t kSamples>
SCANCOLOR_KERNEL_TARGET void ColorPixelsInSteps(const ColorTable& s, uint16_t* work,
                                                int32_t count) {
  const int32_t shift = s.cellShift;
  const int32_t* pos = s.nodePositions;
  const double* fractions = s.FractionTable();
  const int32_t* grid = &s.grid[0][0][0][0];
  FusedStep steps[kFusedSteps];
  for (int32_t from = 0; from < count; from += kFusedSteps) {
    const int32_t to = count - from > kFusedSteps ? from + kFusedSteps : count;
    for (int32_t p = from; p < to; ++p) {
      const uint16_t* in = work + static_cast<size_t>(kSamples) * p;
      const int32_t x = in[0], y = in[1], z = in[2];
      const int32_t i = x >> shift, j = y >> shift, k = z >> shift;
      const double f[3] = {fractions[x - pos[i]], fractions[y - pos[j]], fractions[z - pos[k]]};
      FusedStep& st = steps[p - from];
      st.cell = i * ColorTable::kPlane + j * ColorTable::kRow + k * ColorTable::kNode;
      st.in = CornersFor(f[0], f[1], f[2]);
      st.w = SortedWeights(f[0], f[1], f[2]);
    }
    const int32_t wide = kSamples == 4 || to < count ? to : to - 1;
    int32_t p = from;
    for (; p < wide; ++p) {
      const FusedStep& st = steps[p - from];
      const int32_t* c000 = grid + st.cell;
      uint16_t* w = work + static_cast<size_t>(kSamples) * p;
      if (kSamples == 3 && p + 1 == to)
        Form::Blend16Keep(c000, c000 + st.in.a, c000 + st.in.b, c000 + kFar, st.w.w1, st.w.w2,
                          st.w.w3, w, w[3]);
      else
        Form::Blend16(c000, c000 + st.in.a, c000 + st.in.b, c000 + kFar, st.w.w1, st.w.w2, st.w.w3,
                      w);
    }
    for (; p < to; ++p)
      FusedColour<kSamples, false, Form>(grid, steps[p - from],
                                         work + static_cast<size_t>(kSamples) * p);
  }
}

template <typename Form>
SCANCOLOR_KERNEL_TARGET void ColorPixels(const ColorTable& s, uint16_t* work, int32_t count,
                                         int32_t stride, int32_t outputs) {
  if (stride == 3 && outputs == 3)
    ColorPixelsInSteps<Form, 3>(s, work, count);
  else if (stride == 4 && outputs == 4)
    ColorPixelsInSteps<Form, 4>(s, work, count);
  else
    ColorPixelsAt<Form>(s, work, count, stride, outputs);
}
// A pixel's result bytes b[0..3] in one store at d (b[3] is 0 for three
// results: the next pixel's first byte, which that pixel writes after).
SCANCOLOR_KERNEL_TARGET inline void StoreBytes4(uint8_t* d, uint32_t b0, uint32_t b1, uint32_t b2,
                                                uint32_t b3) {
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_M_X64) || \
    defined(_M_IX86)
  const uint32_t v = b0 | b1 << 8 | b2 << 16 | b3 << 24;
  std::memcpy(d, &v, 4);
#else
  d[0] = static_cast<uint8_t>(b0), d[1] = static_cast<uint8_t>(b1);
  d[2] = static_cast<uint8_t>(b2), d[3] = static_cast<uint8_t>(b3);
#endif
}

// Pixels lo .. hi - 1 of a block through the output tables' low bytes,
// first to last, four bytes a store; with three results the block's last
// pixel is stored byte by byte (its fourth byte is the next block's, done).
template <int32_t kWork>
SCANCOLOR_KERNEL_TARGET inline void OutputBytes(const uint8_t* outBytes, uint8_t* b8,
                                                const uint16_t* work, int32_t lo, int32_t hi) {
  const int32_t wide = kWork == 4 ? hi : hi - 1;
  int32_t p = lo;
  for (; p < wide; ++p) {
    const uint16_t* w = work + static_cast<size_t>(kWork) * p;
    StoreBytes4(b8 + static_cast<size_t>(kWork) * p, outBytes[w[0]], outBytes[65536 + w[1]],
                outBytes[2 * 65536 + w[2]], kWork == 4 ? outBytes[3 * 65536 + w[3]] : 0);
  }
  for (; p < hi; ++p) {
    const uint16_t* w = work + static_cast<size_t>(kWork) * p;
    uint8_t* d = b8 + static_cast<size_t>(kWork) * p;
    for (int32_t o = 0; o < kWork; ++o) d[o] = outBytes[o * 65536 + w[o]];
  }
}

#if defined(SCANCOLOR_SSE2)
// The one-pass chain's steps by field, two pixels at a time: each
// channel's fractions of both pixels in one register, compared and sorted
// by packed operations (cmpgtpd is the scalar > for numbers; maxpd and
// minpd pick a value exactly as Larger and Smaller do), the weights stored
// a pair at once. Templates on the form only so that a file that uses none
// of this compiles none of it.
struct StepPairs {
  alignas(64) int32_t cell[kFusedSteps];
  alignas(64) int32_t a[kFusedSteps];
  alignas(64) int32_t b[kFusedSteps];
  alignas(64) double w1[kFusedSteps];
  alignas(64) double w2[kFusedSteps];
  alignas(64) double w3[kFusedSteps];
};

// Both pixels' inner corners by the three comparisons' two-bit masks:
// entry xy | xz << 2 | yz << 4 holds {a0, a1, b0, b1}.
struct PairCorners {
  int32_t a0, a1, b0, b1;
};
constexpr PairCorners PairCornersOf(int32_t m) {
  const int32_t o0 = 4 * (m & 1) + 2 * ((m >> 2) & 1) + ((m >> 4) & 1);
  const int32_t o1 = 4 * ((m >> 1) & 1) + 2 * ((m >> 3) & 1) + ((m >> 5) & 1);
  return {kInnerCorners[o0].a, kInnerCorners[o1].a, kInnerCorners[o0].b, kInnerCorners[o1].b};
}
struct PairCornerTable {
  PairCorners of[64];
};
constexpr PairCornerTable MakePairCorners() {
  PairCornerTable t{};
  for (int32_t m = 0; m < 64; ++m) t.of[m] = PairCornersOf(m);
  return t;
}
inline constexpr PairCornerTable kPairCorners = MakePairCorners();

// Two pixels' fractions of a channel.
template <typename Form>
SCANCOLOR_KERNEL_TARGET inline __m128d Pair(const double* t, uint8_t v0, uint8_t v1) {
  return _mm_loadh_pd(_mm_load_sd(t + v0), t + v1);
}

// The steps of pixels from .. to - 1 (at most kFusedSteps), a pair at a
// time, the last one alone when their number is odd.
template <typename Form>
SCANCOLOR_KERNEL_TARGET inline void PairStepsOf(const FusedPlan& ch, const uint8_t* b8,
                                                int32_t from, int32_t to, StepPairs& st) {
  int32_t p = from;
  for (; p + 2 <= to; p += 2) {
    const uint8_t* s = b8 + static_cast<size_t>(3) * p;
    const int32_t q = p - from;
    st.cell[q] = ch.byteCell[0][s[0]] + ch.byteCell[1][s[1]] + ch.byteCell[2][s[2]];
    st.cell[q + 1] = ch.byteCell[0][s[3]] + ch.byteCell[1][s[4]] + ch.byteCell[2][s[5]];
    const __m128d fx = Pair<Form>(ch.byteFraction[0], s[0], s[3]);
    const __m128d fy = Pair<Form>(ch.byteFraction[1], s[1], s[4]);
    const __m128d fz = Pair<Form>(ch.byteFraction[2], s[2], s[5]);
    const int32_t m = _mm_movemask_pd(_mm_cmpgt_pd(fx, fy)) |
                      _mm_movemask_pd(_mm_cmpgt_pd(fx, fz)) << 2 |
                      _mm_movemask_pd(_mm_cmpgt_pd(fy, fz)) << 4;
    const PairCorners& c = kPairCorners.of[m];
    st.a[q] = c.a0, st.a[q + 1] = c.a1, st.b[q] = c.b0, st.b[q + 1] = c.b1;
    const __m128d hi = _mm_max_pd(fx, fy), lo = _mm_min_pd(fx, fy);
    _mm_store_pd(st.w1 + q, _mm_max_pd(hi, fz));
    _mm_store_pd(st.w2 + q, _mm_max_pd(lo, _mm_min_pd(hi, fz)));
    _mm_store_pd(st.w3 + q, _mm_min_pd(lo, fz));
  }
  for (; p < to; ++p) {
    const uint8_t* s = b8 + static_cast<size_t>(3) * p;
    const double f[3] = {ch.byteFraction[0][s[0]], ch.byteFraction[1][s[1]],
                         ch.byteFraction[2][s[2]]};
    const int32_t q = p - from;
    st.cell[q] = ch.byteCell[0][s[0]] + ch.byteCell[1][s[1]] + ch.byteCell[2][s[2]];
    const InnerCorners& in = CornersFor(f[0], f[1], f[2]);
    st.a[q] = in.a, st.b[q] = in.b;
    const Weights w = SortedWeights(f[0], f[1], f[2]);
    st.w1[q] = w.w1, st.w2[q] = w.w2, st.w3[q] = w.w3;
  }
}

// The steps of the colour stage's pixels from .. to - 1 (at most
// kFusedSteps) of kSamples samples in work, two at a time as PairStepsOf;
// an odd run's last pixel is paired with itself.
template <typename Form, int32_t kSamples>
SCANCOLOR_KERNEL_TARGET inline void StagePairStepsOf(const ColorTable& s, const uint16_t* work,
                                                     int32_t from, int32_t to, StepPairs& st) {
  const int32_t shift = s.cellShift;
  const int32_t* pos = s.nodePositions;
  const double* fractions = s.FractionTable();
  for (int32_t p = from; p < to; p += 2) {
    // An odd run's last pixel is paired with itself.
    const uint16_t* in0 = work + static_cast<size_t>(kSamples) * p;
    const uint16_t* in1 = p + 1 < to ? in0 + kSamples : in0;
    const int32_t q = p - from;
    __m128d f[3];
    int32_t cell[2] = {0, 0};
    for (int c = 0; c < 3; ++c) {
      const int32_t v0 = in0[c], v1 = in1[c];
      const int32_t i0 = v0 >> shift, i1 = v1 >> shift;
      f[c] = _mm_loadh_pd(_mm_load_sd(fractions + (v0 - pos[i0])), fractions + (v1 - pos[i1]));
      const int32_t stride = c == 0   ? ColorTable::kPlane
                             : c == 1 ? ColorTable::kRow
                                      : ColorTable::kNode;
      cell[0] += i0 * stride, cell[1] += i1 * stride;
    }
    const int32_t m = _mm_movemask_pd(_mm_cmpgt_pd(f[0], f[1])) |
                      _mm_movemask_pd(_mm_cmpgt_pd(f[0], f[2])) << 2 |
                      _mm_movemask_pd(_mm_cmpgt_pd(f[1], f[2])) << 4;
    const PairCorners& c = kPairCorners.of[m];
    st.cell[q] = cell[0], st.cell[q + 1] = cell[1];
    st.a[q] = c.a0, st.a[q + 1] = c.a1, st.b[q] = c.b0, st.b[q + 1] = c.b1;
    const __m128d hi = _mm_max_pd(f[0], f[1]), lo = _mm_min_pd(f[0], f[1]);
    _mm_store_pd(st.w1 + q, _mm_max_pd(hi, f[2]));
    _mm_store_pd(st.w2 + q, _mm_max_pd(lo, _mm_min_pd(hi, f[2])));
    _mm_store_pd(st.w3 + q, _mm_min_pd(lo, f[2]));
  }
}

#endif

// The colour results of a block through FusedColours in one form; a form
// with a pass of its own over the steps passes another (the AVX-512 file).
template <typename Form>
struct StepColours {
  template <int32_t kWork>
  SCANCOLOR_KERNEL_TARGET static void Run(const FusedPlan& ch, const uint8_t* b8, uint16_t* work,
                                          int32_t lo, int32_t hi) {
    FusedColours<kWork, Form>(ch, b8, work, lo, hi);
  }
};

// Pixels per block of the one-pass chain's two loops.
inline constexpr int32_t kFusedBlock = 1024;

// The one-pass chain: kWork samples per pixel in the working buffer (3, or
// 4 for CMYK, which is also the result's count). Blocks are taken from the
// last to the first, so that results wider than the source (3 samples in,
// 4 out, in place) only overwrite source samples that were read already.
template <int32_t kWork, bool kOut8, typename Colours>
SCANCOLOR_KERNEL_TARGET void FusedPixels(const FusedPlan& ch, uint8_t* b8, uint16_t* work,
                                         int32_t count) {
  // A block's colour results first, then its output table lookups in a
  // loop of their own, whose independent loads (mostly missing the
  // first-level cache) the processor overlaps far better than inside the
  // interpolation. The block's sources are all read before the second loop
  // writes over them, and its results reach no source byte of an earlier
  // pixel. The plan's pointers are copied first: the byte stores could
  // alias the plan, which would make the compiler reload them per sample.
  const uint8_t* const outBytes = ch.outBytes;
  const int32_t* const out[4] = {ch.out[0], ch.out[1], ch.out[2], ch.out[3]};
  for (int32_t hi = count; hi > 0;) {
    const int32_t lo = hi > kFusedBlock ? hi - kFusedBlock : 0;
    Colours::template Run<kWork>(ch, b8, work, lo, hi);
    if (kOut8 && outBytes != nullptr) {
      OutputBytes<kWork>(outBytes, b8, work, lo, hi);
    } else {
      for (int32_t p = hi - 1; p >= lo; --p) {
        uint16_t* w = work + static_cast<size_t>(kWork) * p;
        if (kOut8) {
          // The working samples keep the colour results.
          uint8_t* d = b8 + static_cast<size_t>(kWork) * p;
          for (int32_t o = 0; o < kWork; ++o) d[o] = static_cast<uint8_t>(out[o][w[o]]);
        } else {
          for (int32_t o = 0; o < kWork; ++o) w[o] = static_cast<uint16_t>(out[o][w[o]]);
        }
      }
    }
    hi = lo;
  }
}

// The four shapes of the chain in one form.
template <typename Form, typename Colours = StepColours<Form>>
SCANCOLOR_KERNEL_TARGET void FusedPixelsOf(const FusedPlan& ch, uint8_t* b8, uint16_t* work,
                                           int32_t count) {
  if (ch.four)
    ch.out8 ? FusedPixels<4, true, Colours>(ch, b8, work, count)
            : FusedPixels<4, false, Colours>(ch, b8, work, count);
  else
    ch.out8 ? FusedPixels<3, true, Colours>(ch, b8, work, count)
            : FusedPixels<3, false, Colours>(ch, b8, work, count);
}

}  // namespace
