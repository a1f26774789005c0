// Interpolate (the double-precision reference) and Match on grids made in
// code, against a separate long double evaluation of the six tetrahedra.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tetra_test_util.h"

namespace {

using fixtures::DatNodeFn;
using tetra_test::MakeLut;

// Tests the table arithmetic in two layers. Interpolate is compared with hand-computed values and
// with Reference, which evaluates the tetrahedron formulas on a raw grid built from the same node
// function as the object under test. Match is then compared with Expected, which chains
// Interpolate and the output table, so the Match tests rely on the first layer being right. Inputs
// are levels from 0 to 255, and each grid has 33 nodes along each axis.
struct Out {
  int v[3];
};

// Node 32 sits at 255, not 256, so the last cell is 7 levels wide while the others are 8.
int Pos(int node) { return node < 32 ? 8 * node : 255; }

// Every tetrahedron whose ordering of the fractions admits the point gives
// a value, ties admitting both sides; they must agree, and the result is
// their truncation. Written from the formulas alone, in long double, with no
// tie rule at all.
Out Reference(const std::vector<uint8_t>& grid, int c0, int c1, int c2, bool* tiesAgree) {
  // Levels 0 to 255 fall into cells 0 to 31, so the upper corner of a cell is at most node 32 and
  // stays inside the grid.
  const int i = c0 >> 3, j = c1 >> 3, k = c2 >> 3;
  // The divisor is 8 in the last cell too, so a fraction is at most 7/8: level 255 gives (255 -
  // 248) / 8. Eighths are exact in binary, which makes the comparisons below true tests for ties.
  const long double fx = (c0 - Pos(i)) / 8.0L, fy = (c1 - Pos(j)) / 8.0L, fz = (c2 - Pos(k)) / 8.0L;
  Out out{};
  *tiesAgree = true;
  for (int ch = 0; ch < 3; ++ch) {
    auto C = [&](int a, int b, int c) -> long double {
      // A node takes 3 bytes, a row along the third axis 33 x 3 = 99 and a plane 33 x 99 = 3267.
      // The largest index is 107810, the last byte of the grid.
      return grid[3267 * (i + a) + 99 * (j + b) + 3 * (k + c) + ch];
    };
    std::vector<long double> values;
    // Each branch walks from corner (0,0,0) to (1,1,1), stepping along the axis with the largest
    // fraction first. When fx equals fy above fz, this branch and the one for fy >= fx >= fz both
    // apply, and they agree because the corner between the two equal steps cancels out.
    if (fx >= fy && fy >= fz)
      values.push_back(C(0, 0, 0) + fx * (C(1, 0, 0) - C(0, 0, 0)) +
                       fy * (C(1, 1, 0) - C(1, 0, 0)) + fz * (C(1, 1, 1) - C(1, 1, 0)));
    if (fx >= fz && fz >= fy)
      values.push_back(C(0, 0, 0) + fx * (C(1, 0, 0) - C(0, 0, 0)) +
                       fz * (C(1, 0, 1) - C(1, 0, 0)) + fy * (C(1, 1, 1) - C(1, 0, 1)));
    if (fz >= fx && fx >= fy)
      values.push_back(C(0, 0, 0) + fz * (C(0, 0, 1) - C(0, 0, 0)) +
                       fx * (C(1, 0, 1) - C(0, 0, 1)) + fy * (C(1, 1, 1) - C(1, 0, 1)));
    if (fy >= fx && fx >= fz)
      values.push_back(C(0, 0, 0) + fy * (C(0, 1, 0) - C(0, 0, 0)) +
                       fx * (C(1, 1, 0) - C(0, 1, 0)) + fz * (C(1, 1, 1) - C(1, 1, 0)));
    if (fy >= fz && fz >= fx)
      values.push_back(C(0, 0, 0) + fy * (C(0, 1, 0) - C(0, 0, 0)) +
                       fz * (C(0, 1, 1) - C(0, 1, 0)) + fx * (C(1, 1, 1) - C(0, 1, 1)));
    if (fz >= fy && fy >= fx)
      values.push_back(C(0, 0, 0) + fz * (C(0, 0, 1) - C(0, 0, 0)) +
                       fy * (C(0, 1, 1) - C(0, 0, 1)) + fx * (C(1, 1, 1) - C(0, 1, 1)));
    for (long double v : values) {
      // Exact comparison is fine here: eighths times differences of bytes carry no rounding error.
      if (v != values[0]) *tiesAgree = false;
    }
    // Three numbers always satisfy at least one of the six orderings, so there is a value to take.
    // It is a weighted mean of bytes, hence not negative, and the cast rounds it down.
    out.v[ch] = static_cast<int>(values.at(0));
  }
  return out;
}

Out Interp(const TetraLut& lut, int c0, int c1, int c2) {
  Out out{};
  EXPECT_EQ(lut.Interpolate(c0, c1, c2, &out.v[0], &out.v[1], &out.v[2]), 1);
  return out;
}

// Inputs at the edges of cells and of the scale, plus ties of every kind.
const int kEdgeValues[] = {0,   1,   3,   4,   7,   8,   9,   15,  16,  100,
                           127, 128, 131, 200, 247, 248, 249, 251, 254, 255};

TEST(TetraLut, NodesAreInputPositions) {
  // No table is loaded here, so the positions must be in place from construction.
  auto lut = std::make_unique<TetraLut>();
  for (int n = 0; n < 33; ++n) EXPECT_EQ(lut->nodes[n], Pos(n)) << "node " << n;
}

TEST(TetraLut, IdentityGridCases) {
  auto lut = MakeLut(fixtures::IdentityNodes(), 1, 100);
  struct Case {
    const char* what;
    int in[3];
    // Up to 248 the identity returns its input, as in 13 = 8 + 5/8 x 8. Above that the fraction
    // still counts eighths of a cell only 7 wide, so 252 gives 248 + 7/8 x 4 = 251.5, kept as 251.
    int out[3];
  } cases[] = {
      {"black", {0, 0, 0}, {0, 0, 0}},
      {"multiples of 8", {8, 128, 248}, {8, 128, 248}},
      {"inside a cell", {13, 77, 190}, {13, 77, 190}},
      {"red at the top edge", {255, 0, 0}, {254, 0, 0}},  // 248 + 7/8 x 7 = 254.125
      {"green at the top edge", {0, 255, 0}, {0, 254, 0}},
      {"white", {255, 255, 255}, {254, 254, 254}},
      {"last cell", {249, 250, 252}, {248, 249, 251}},  // 248 + 7/8 x (c - 248), truncated
      {"below the last cell", {247, 246, 240}, {247, 246, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Out got = Interp(*lut, c.in[0], c.in[1], c.in[2]);
    EXPECT_EQ(got.v[0], c.out[0]);
    EXPECT_EQ(got.v[1], c.out[1]);
    EXPECT_EQ(got.v[2], c.out[2]);
  }
}

TEST(TetraLut, ZeroFractionsGiveTheNodeExactly) {
  const DatNodeFn nodes = fixtures::RandomNodes(7);
  auto lut = MakeLut(nodes, 1, 100);
  // Stops at 31 on every axis because node 32 would need an input of 256; even 255 only gets 7/8
  // of the way there.
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      for (int k = 0; k < 32; ++k) {
        uint8_t node[3];
        nodes(i, j, k, node);
        const Out got = Interp(*lut, 8 * i, 8 * j, 8 * k);
        ASSERT_EQ(got.v[0], node[0]) << i << "," << j << "," << k;
        ASSERT_EQ(got.v[1], node[1]) << i << "," << j << "," << k;
        ASSERT_EQ(got.v[2], node[2]) << i << "," << j << "," << k;
      }
    }
  }
}

TEST(TetraLut, NonIdentityGridsMatchTheReference) {
  struct Grid {
    const char* what;
    DatNodeFn nodes;
  } grids[] = {
      {"random 1", fixtures::RandomNodes(1)},
      {"random 2", fixtures::RandomNodes(2)},
      {"inverting and mixing",
       [](int i, int j, int k, uint8_t out[3]) {
         // At i = 32 the product is 256; without the limit the difference would be -1 and wrap to
         // 255 instead of 0.
         out[0] = static_cast<uint8_t>(255 - std::min(8 * i, 255));
         out[1] = static_cast<uint8_t>((i * 7 + j * 3 + k) % 256);
         out[2] = static_cast<uint8_t>(i * j * k % 256);
       }},
      {"white only at the far corner",
       [](int i, int j, int k, uint8_t out[3]) {
         const uint8_t v = (i == 32 && j == 32 && k == 32) ? 255 : 0;
         out[0] = out[1] = out[2] = v;
       }},
  };
  // The fixed seed repeats the same inputs on every run. The generator is shared by the grids, so
  // each gets different random points.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto& g : grids) {
    SCOPED_TRACE(g.what);
    auto lut = MakeLut(g.nodes, 1, 100);
    const std::vector<uint8_t> grid = fixtures::MakeDatGrid(g.nodes);
    // All 20 x 20 x 20 = 8000 combinations of the edge values, which include ties between two and
    // all three fractions, and then 20000 random points.
    std::vector<std::array<int, 3>> inputs;
    for (int a : kEdgeValues)
      for (int b : kEdgeValues)
        for (int c : kEdgeValues) inputs.push_back({a, b, c});
    for (int n = 0; n < 20000; ++n) inputs.push_back({byte(rng), byte(rng), byte(rng)});
    for (const auto& in : inputs) {
      bool tiesAgree = false;
      const Out want = Reference(grid, in[0], in[1], in[2], &tiesAgree);
      const Out got = Interp(*lut, in[0], in[1], in[2]);
      // Checks the reference itself: if tied orderings disagreed, its value would depend on which
      // branch came first.
      ASSERT_TRUE(tiesAgree) << in[0] << "," << in[1] << "," << in[2];
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(got.v[ch], want.v[ch]) << in[0] << "," << in[1] << "," << in[2] << " ch " << ch;
    }
  }
  // The far-corner grid reaches node 32 only from the top of cell 31.
  auto corner = MakeLut(grids[3].nodes, 1, 100);
  // All three fractions are 7/8 and only the last step of the path, into the far corner, has a
  // difference. The index 3 relies on that grid being last in the list.
  EXPECT_EQ(Interp(*corner, 255, 255, 255).v[0], 223);  // 7/8 x 255 = 223.125
}

// Bytes of one pixel after Match, from the reference and the output table.
std::array<uint8_t, 3> Expected(const TetraLut& lut, int order, const uint8_t p[3]) {
  Out o{};
  std::array<uint8_t, 3> r{};
  auto T = [&](int v) { return static_cast<uint8_t>(lut.outputTable[v] & 0xff); };
  if (order == 1) {
    lut.Interpolate(p[0], p[1], p[2], &o.v[0], &o.v[1], &o.v[2]);
    r = {T(o.v[0]), T(o.v[1]), T(o.v[2])};
  } else {
    // The last byte feeds the first axis and its result returns to the last byte, so the layout of
    // the pixel is kept.
    lut.Interpolate(p[2], p[1], p[0], &o.v[0], &o.v[1], &o.v[2]);
    r = {T(o.v[2]), T(o.v[1]), T(o.v[0])};
  }
  return r;
}

TEST(TetraLut, ChannelOrders) {
  const DatNodeFn nodes = fixtures::RandomNodes(3);
  std::mt19937 rng(5);
  std::vector<uint8_t> pixels(3 * 999);
  for (auto& b : pixels) b = static_cast<uint8_t>(rng());
  // Any order but 1 is the reversed one.
  for (int order : {1, 0, 2, -1}) {
    SCOPED_TRACE(order);
    auto lut = MakeLut(nodes, order, 220);
    std::vector<uint8_t> got = pixels;
    EXPECT_EQ(lut->Match(got.data(), static_cast<uint32_t>(got.size())), 1);
    for (std::size_t n = 0; n < pixels.size(); n += 3) {
      const auto want = Expected(*lut, order == 1 ? 1 : 0, &pixels[n]);
      ASSERT_EQ(got[n], want[0]) << "pixel " << n / 3;
      ASSERT_EQ(got[n + 1], want[1]) << "pixel " << n / 3;
      ASSERT_EQ(got[n + 2], want[2]) << "pixel " << n / 3;
    }
  }
  // Reversed order on a buffer is order 1 on the byte-reversed buffer,
  // reversed back.
  auto forward = MakeLut(nodes, 1, 220);
  auto reversed = MakeLut(nodes, 0, 220);
  // Reversing the whole buffer flips the bytes within each pixel and also the order of the pixels.
  // The length is a multiple of 3, so pixel boundaries still line up, and the second reversal
  // undoes both.
  std::vector<uint8_t> a(pixels.rbegin(), pixels.rend());
  std::vector<uint8_t> b = pixels;
  forward->Match(a.data(), static_cast<uint32_t>(a.size()));
  reversed->Match(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(std::vector<uint8_t>(a.rbegin(), a.rend()), b);
}

TEST(TetraLut, ChannelOrderIsReadOnEveryCall) {
  auto lut = MakeLut(fixtures::RandomNodes(4), 1, 100);
  const uint8_t pixel[3] = {10, 200, 90};
  // Going back to 1 on the same object, with no load in between, catches an order remembered from
  // an earlier call.
  for (int order : {1, 0, 1}) {
    SCOPED_TRACE(order);
    lut->channelOrder = order;
    uint8_t got[3] = {pixel[0], pixel[1], pixel[2]};
    lut->Match(got, 3);
    const auto want = Expected(*lut, order, pixel);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
  }
}

TEST(TetraLut, ByteCountsLeaveTrailingBytesAlone) {
  auto lut = MakeLut(fixtures::RandomNodes(9), 1, 220);
  const std::vector<uint8_t> original = {11, 22, 33, 44, 55, 66, 77, 88, 99};
  struct Case {
    uint32_t byteCount;
    // This is byteCount / 3 rounded down: 8 bytes make 2 pixels, and the bytes at 6, 7 and 8 must
    // keep their values. The buffer has 9 bytes in every case, so writes past byteCount are
    // noticed as well.
    std::size_t converted;  // pixels
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {7, 2}, {8, 2}, {9, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byteCount);
    std::vector<uint8_t> buf = original;
    EXPECT_EQ(lut->Match(buf.data(), c.byteCount), 1);
    for (std::size_t n = 0; n < c.converted; ++n) {
      const auto want = Expected(*lut, 1, &original[3 * n]);
      EXPECT_EQ(buf[3 * n], want[0]);
      EXPECT_EQ(buf[3 * n + 1], want[1]);
      EXPECT_EQ(buf[3 * n + 2], want[2]);
    }
    for (std::size_t b = 3 * c.converted; b < buf.size(); ++b) EXPECT_EQ(buf[b], original[b]);
  }
}

}  // namespace
