// The loops of the colour stage's pass and of the one-pass chain, written
// once for every instruction-set form (tetra_blend::Plain, Sse2, Avx2). A
// file that includes this defines SCANCOLOR_KERNEL_TARGET first when its
// instances need a target attribute (the AVX2 file); the loops have internal
// linkage, so forms compiled for different targets never mix.
#pragma once

#include <cstdint>
#include <type_traits>

#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineFusedChain.h"
#include "icc/engine/TetraBlend.h"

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
  for (int32_t p = 0; p < count; ++p, work += stride) {
    const int32_t x = work[0], y = work[1], z = work[2];
    const int32_t i = x >> shift, j = y >> shift, k = z >> shift;
    const double f[3] = {fractions[x - pos[i]], fractions[y - pos[j]], fractions[z - pos[k]]};
    const InnerCorners& in = CornersFor(f[0], f[1], f[2]);
    const Weights w = SortedWeights(f[0], f[1], f[2]);
    const int32_t* c000 =
        grid + i * ColorTable::kPlane + j * ColorTable::kRow + k * ColorTable::kNode;
    int32_t r[4];
    Form::Blend(c000, c000 + in.a, c000 + in.b, c000 + kFar, w.w1, w.w2, w.w3, r);
    for (int32_t o = 0; o < outputs; ++o) work[o] = static_cast<uint16_t>(r[o]);
  }
}

// The stages' two shapes (three samples and results, or four) with the
// counts known to the compiler, so that the pixel loop keeps no inner loop.
template <int32_t kValue>
using Fixed = std::integral_constant<int32_t, kValue>;
template <typename Form>
SCANCOLOR_KERNEL_TARGET void ColorPixels(const ColorTable& s, uint16_t* work, int32_t count,
                                         int32_t stride, int32_t outputs) {
  if (stride == 3 && outputs == 3)
    ColorPixelsAt<Form>(s, work, count, Fixed<3>(), Fixed<3>());
  else if (stride == 4 && outputs == 4)
    ColorPixelsAt<Form>(s, work, count, Fixed<4>(), Fixed<4>());
  else
    ColorPixelsAt<Form>(s, work, count, stride, outputs);
}

// The colour result of pixel p (kWork samples) in r.
template <int32_t kWork, typename Form>
SCANCOLOR_KERNEL_TARGET inline void FusedColour(const FusedPlan& ch, const uint8_t* b8, int32_t p,
                                                int32_t r[4]) {
  // A byte has 256 values per channel: its cell and fraction were looked up
  // once per call.
  const uint8_t* s = b8 + static_cast<size_t>(3) * p;
  const double f[3] = {ch.byteFraction[0][s[0]], ch.byteFraction[1][s[1]],
                       ch.byteFraction[2][s[2]]};
  const int32_t cell = ch.byteCell[0][s[0]] + ch.byteCell[1][s[1]] + ch.byteCell[2][s[2]];
  const InnerCorners& in = CornersFor(f[0], f[1], f[2]);
  const Weights w = SortedWeights(f[0], f[1], f[2]);
  const int32_t* c000 = ch.grid + cell;
  Form::Blend(c000, c000 + in.a, c000 + in.b, c000 + kFar, w.w1, w.w2, w.w3, r);
}

// Pixels lo .. hi - 1 of a block through the output tables' low bytes,
// the last first.
template <int32_t kWork>
SCANCOLOR_KERNEL_TARGET inline void OutputBytes(const uint8_t* outBytes, uint8_t* b8,
                                                const uint16_t* work, int32_t lo, int32_t hi) {
  for (int32_t p = hi - 1; p >= lo; --p) {
    const uint16_t* w = work + static_cast<size_t>(kWork) * p;
    uint8_t* d = b8 + static_cast<size_t>(kWork) * p;
    for (int32_t o = 0; o < kWork; ++o) d[o] = outBytes[o * 65536 + w[o]];
  }
}

// Pixels per block of the one-pass chain's two loops.
inline constexpr int32_t kFusedBlock = 1024;

// The one-pass chain: kWork samples per pixel in the working buffer (3, or
// 4 for CMYK, which is also the result's count). Pixels are taken from the
// last to the first, so that results wider than the source (3 samples in,
// 4 out, in place) only overwrite source samples that were read already.
template <int32_t kWork, bool kOut8, typename Form>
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
    for (int32_t p = hi - 1; p >= lo; --p) {
      int32_t r[4];
      FusedColour<kWork, Form>(ch, b8, p, r);
      uint16_t* w = work + static_cast<size_t>(kWork) * p;
      for (int32_t o = 0; o < kWork; ++o) w[o] = static_cast<uint16_t>(r[o]);
    }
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
template <typename Form>
SCANCOLOR_KERNEL_TARGET void FusedPixelsOf(const FusedPlan& ch, uint8_t* b8, uint16_t* work,
                                           int32_t count) {
  if (ch.four)
    ch.out8 ? FusedPixels<4, true, Form>(ch, b8, work, count)
            : FusedPixels<4, false, Form>(ch, b8, work, count);
  else
    ch.out8 ? FusedPixels<3, true, Form>(ch, b8, work, count)
            : FusedPixels<3, false, Form>(ch, b8, work, count);
}

}  // namespace
