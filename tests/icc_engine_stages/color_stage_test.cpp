// Colour lookup stages: tetrahedral interpolation in grids of 9, 17 and 33
// points, the fast form against the plain double formula, resampling of
// other grids (all output channels), four-output stages, the 8-bit builder
// and the tags the stage refuses.
//
// The expected values come from RefEvaluate below, a second, deliberately
// plain implementation of the rule (cells by shift or by division, fractions
// divided, the six tetrahedra tested in their stated order), written apart
// from the library's code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures/simd_forms.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "stage_tags.h"

namespace {

// A grid of g points as the tag gives it, four values per node.
struct RefGrid {
  int g = 0;
  std::vector<int32_t> nodes;
  int32_t At(int i, int j, int k, int c) const {
    return nodes[((size_t(i) * g + j) * g + k) * 4 + c];
  }
};

RefGrid FromLut(const fixtures::Lut16& lut) {
  RefGrid r;
  r.g = lut.gridPoints;
  r.nodes.assign(size_t(r.g) * r.g * r.g * 4, 0);
  const int o = lut.outputChannels;
  for (size_t n = 0; n < size_t(r.g) * r.g * r.g; ++n) {
    for (int c = 0; c < o && c < 4; ++c) r.nodes[n * 4 + c] = lut.grid[n * o + c];
  }
  return r;
}

// byDivision: cells as the resampling finds them, a neighbour beyond the
// grid holding 0 (what a new stage holds there); otherwise by the stage's
// shift.
int32_t RefEvaluate(const RefGrid& G, bool byDivision, int x, int y, int z, int c) {
  const int g = G.g;
  const double step = 65535.0 / (g - 1);
  const int shift = g == 9 ? 13 : (g == 17 ? 12 : 11);
  auto pos = [&](int i) { return int(i * step); };
  auto cell = [&](int v) {
    if (!byDivision) return v >> shift;
    const int i = int(v / step);
    return i > g - 1 ? g - 1 : i;
  };
  const int i = cell(x), j = cell(y), k = cell(z);
  const int i1 = i + 1, j1 = j + 1, k1 = k + 1;
  auto at = [&](int a, int b, int d) { return a < g && b < g && d < g ? G.At(a, b, d, c) : 0; };
  const double fx = (x - pos(i)) / step, fy = (y - pos(j)) / step, fz = (z - pos(k)) / step;
  const double c000 = at(i, j, k), c100 = at(i1, j, k), c010 = at(i, j1, k), c001 = at(i, j, k1),
               c110 = at(i1, j1, k), c101 = at(i1, j, k1), c011 = at(i, j1, k1),
               c111 = at(i1, j1, k1);
  double a, b, w1, w2, w3;
  if (fx > fy && fx > fz && fy > fz) {
    a = c100, b = c110, w1 = fx, w2 = fy, w3 = fz;
  } else if (fx > fy && fx > fz) {
    a = c100, b = c101, w1 = fx, w2 = fz, w3 = fy;
  } else if (fx > fy) {
    a = c001, b = c101, w1 = fz, w2 = fx, w3 = fy;
  } else if (fy > fz && fx > fz) {
    a = c010, b = c110, w1 = fy, w2 = fx, w3 = fz;
  } else if (fy > fz) {
    a = c010, b = c011, w1 = fy, w2 = fz, w3 = fx;
  } else {
    a = c001, b = c011, w1 = fz, w2 = fy, w3 = fx;
  }
  return int32_t(c000 + (a - c000) * w1 + (b - a) * w2 + (c111 - b) * w3);
}

fixtures::Lut16 GridLut(int outputs, int g, const fixtures::NodeFn& nodes) {
  return fixtures::MakeLut16({3, outputs, g, 2, 2}, nodes);
}

// Node values on the truncated node positions: the identity of the rule.
fixtures::NodeFn TruncatedIdentity(int g) {
  return [g](const int* index, uint16_t* out) {
    for (int c = 0; c < 3; ++c) out[c] = uint16_t(int(index[c] * (65535.0 / (g - 1))));
  };
}

template <typename Stage>
std::unique_ptr<Stage> Build(const fixtures::Lut16& lut) {
  auto tag = stagetest::Load(lut);
  EXPECT_TRUE(tag && tag->lut16);
  auto stage = std::make_unique<Stage>();
  if (tag && tag->lut16) {
    EXPECT_EQ(stage->BuildFromLut16(tag->lut16), 1);
  }
  return stage;
}

// Every sample of each axis (others held at values that include cell edges
// and both ends), then `randoms` seeded random triples.
std::vector<uint16_t> DenseInputs(int randoms) {
  std::vector<uint16_t> in;
  const uint16_t others[] = {0, 1, 2047, 2048, 4095, 8191, 8192, 33333, 65534, 65535};
  for (int axis = 0; axis < 3; ++axis) {
    for (uint16_t o : others) {
      for (int v = 0; v < 65536; ++v) {
        // The other two equal (ties between their fractions) and apart.
        uint16_t p[3] = {o, o, o};
        p[axis] = uint16_t(v);
        in.insert(in.end(), p, p + 3);
        uint16_t q[3] = {o, uint16_t(65535 - o), o};
        q[axis] = uint16_t(v);
        in.insert(in.end(), q, q + 3);
      }
    }
  }
  std::mt19937 rng(20240517);
  for (int n = 0; n < 3 * randoms; ++n) in.push_back(uint16_t(rng()));
  for (int v = 0; v < 65536; v += 7) in.insert(in.end(), {uint16_t(v), uint16_t(v), uint16_t(v)});
  return in;
}

TEST(ColorStage, NodePositionsAndShift) {
  struct Case {
    int g, shift;
    std::vector<int32_t> firstPositions;
  } cases[] = {{9, 13, {0, 8191, 16383}}, {17, 12, {0, 4095, 8191}}, {33, 11, {0, 2047, 4095}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g);
    auto stage = Build<CIccEngineColorTable33>(GridLut(3, c.g, fixtures::IdentityNodes(3, c.g)));
    EXPECT_EQ(stage->gridPoints, c.g);
    EXPECT_EQ(stage->cellShift, c.shift);
    EXPECT_DOUBLE_EQ(stage->nodeStep, 65535.0 / (c.g - 1));
    for (size_t i = 0; i < c.firstPositions.size(); ++i)
      EXPECT_EQ(stage->nodePositions[i], c.firstPositions[i]);
    EXPECT_EQ(stage->nodePositions[c.g - 1], 65535);
  }
  auto stage = Build<CIccEngineColorTable33>(GridLut(3, 33, fixtures::IdentityNodes(3, 33)));
  EXPECT_EQ(stage->nodePositions[31], 63487);
}

TEST(ColorStage, IdentityGridsMapEverySampleToItselfOrOneBelow) {
  for (int g : {9, 17, 33}) {
    SCOPED_TRACE(g);
    auto stage = Build<CIccEngineColorTable33>(GridLut(3, g, TruncatedIdentity(g)));
    std::vector<uint16_t> in = DenseInputs(100000);
    std::vector<uint16_t> work = in;
    stage->Convert(nullptr, work.data(), int32_t(work.size() / 3));
    size_t wrong = 0;
    for (size_t s = 0; s < in.size(); ++s) wrong += !(work[s] == in[s] || work[s] + 1 == in[s]);
    EXPECT_EQ(wrong, 0u);
  }
}

// The fast form (fractions looked up, corners at fixed offsets) gives what
// the plain formula gives, on every sample of each axis and a dense sample
// of triples, for every grid size and both output counts, in every
// instruction-set form.
class ColorStageForms : public fixtures::EveryForm {};

TEST_P(ColorStageForms, FastFormEqualsThePlainFormula) {
  const std::vector<uint16_t> in = DenseInputs(1000000);
  const int32_t count = int32_t(in.size() / 3);
  for (int g : {9, 17, 33}) {
    for (int outputs : {3, 4}) {
      SCOPED_TRACE(std::to_string(g) + " points, " + std::to_string(outputs) + " outputs");
      const fixtures::Lut16 lut =
          GridLut(outputs, g, fixtures::RandomNodes(outputs, 7u * g + outputs));
      const RefGrid ref = FromLut(lut);
      std::unique_ptr<CIccEngineColorTable33> stage;
      std::vector<uint16_t> work;
      if (outputs == 3) {
        stage = Build<CIccEngineColorTable33>(lut);
        work = in;
      } else {
        stage = Build<CIccEngineColorTable34>(lut);
        work.resize(size_t(count) * 4);
        for (int32_t p = 0; p < count; ++p) {
          std::copy(&in[3 * size_t(p)], &in[3 * size_t(p)] + 3, &work[4 * size_t(p)]);
          work[4 * size_t(p) + 3] = 0x5555;  // ignored
        }
      }
      stage->Convert(nullptr, work.data(), count);
      size_t wrongRef = 0, wrongOwn = 0;
      for (int32_t p = 0; p < count; ++p) {
        const int x = in[3 * p], y = in[3 * p + 1], z = in[3 * p + 2];
        int32_t own[4];
        stage->EvaluateReference(x, y, z, outputs, own);
        for (int c = 0; c < outputs; ++c) {
          const uint16_t fast = work[size_t(p) * outputs + c];
          wrongRef += fast != uint16_t(RefEvaluate(ref, false, x, y, z, c));
          wrongOwn += fast != uint16_t(own[c]);
        }
      }
      EXPECT_EQ(wrongRef, 0u);
      EXPECT_EQ(wrongOwn, 0u);
    }
  }
}

// The fast forms store a pixel's results four samples at once: short runs
// of both shapes in place must end exactly at their last sample, and each
// pixel's results must not reach the next pixel's inputs before it reads
// them.
TEST_P(ColorStageForms, ShortRunsWriteOnlyTheirOwnSamples) {
  const std::vector<uint16_t> in = DenseInputs(64);
  for (int outputs : {3, 4}) {
    const fixtures::Lut16 lut = GridLut(outputs, 17, fixtures::RandomNodes(outputs, 91u));
    const std::unique_ptr<CIccEngineColorTable33> stage =
        outputs == 3 ? Build<CIccEngineColorTable33>(lut) : Build<CIccEngineColorTable34>(lut);
    for (int32_t count : {1, 2, 3, 4, 5, 17}) {
      SCOPED_TRACE(std::to_string(outputs) + " outputs, " + std::to_string(count) + " pixels");
      std::vector<uint16_t> work(size_t(count + 2) * outputs, 0xa5a5);
      for (int32_t p = 0; p < count; ++p)
        std::copy(&in[3 * size_t(p)], &in[3 * size_t(p)] + 3, &work[size_t(p) * outputs]);
      stage->Convert(nullptr, work.data(), count);
      for (int32_t p = 0; p < count; ++p) {
        int32_t own[4];
        stage->EvaluateReference(in[3 * p], in[3 * p + 1], in[3 * p + 2], outputs, own);
        for (int c = 0; c < outputs; ++c)
          EXPECT_EQ(work[size_t(p) * outputs + c], uint16_t(own[c])) << "pixel " << p;
      }
      for (size_t k = size_t(count) * outputs; k < work.size(); ++k)
        EXPECT_EQ(work[k], 0xa5a5) << "sample " << k << " beyond the run";
    }
  }
}

SCANCOLOR_EVERY_FORM(ColorStageForms);

TEST(ColorStage, NamedInputs) {
  const fixtures::Lut16 lut = GridLut(3, 17, fixtures::RandomNodes(3, 99));
  const RefGrid ref = FromLut(lut);
  auto stage = Build<CIccEngineColorTable33>(lut);
  // All inputs 0: node (0, 0, 0) exactly.
  int32_t c0 = 0, c1 = 0, c2 = 0, c3 = 1234;
  stage->EvaluatePixel(c0, c1, c2, c3);
  EXPECT_EQ(c0, ref.At(0, 0, 0, 0));
  EXPECT_EQ(c1, ref.At(0, 0, 0, 1));
  EXPECT_EQ(c2, ref.At(0, 0, 0, 2));
  EXPECT_EQ(c3, 1234);  // the three-output stage leaves it alone
  // The diagonal takes the last tetrahedron: c001, then c011.
  for (int v : {100, 4095, 4096, 30000, 65535}) {
    SCOPED_TRACE(v);
    const int i = v >> 12;
    const double f = (v - int(i * (65535.0 / 16))) / (65535.0 / 16);
    int32_t d0 = v, d1 = v, d2 = v, d3 = 0;
    stage->EvaluatePixel(d0, d1, d2, d3);
    const int32_t got[3] = {d0, d1, d2};
    for (int c = 0; c < 3; ++c) {
      const double n000 = ref.At(i, i, i, c), n001 = ref.At(i, i, i + 1, c),
                   n011 = ref.At(i, i + 1, i + 1, c), n111 = ref.At(i + 1, i + 1, i + 1, c);
      EXPECT_EQ(got[c], int32_t(n000 + (n001 - n000) * f + (n011 - n001) * f + (n111 - n011) * f));
    }
  }
  // Outside the axis: the nearest end.
  int32_t e0 = -100, e1 = 70000, e2 = 65535, e3 = 0;
  stage->EvaluatePixel(e0, e1, e2, e3);
  EXPECT_EQ(e0, RefEvaluate(ref, false, 0, 65535, 65535, 0));
  EXPECT_EQ(e1, RefEvaluate(ref, false, 0, 65535, 65535, 1));
}

TEST(ColorStage, NineAndSeventeenPointCells) {
  // Along the first input: node 0 = 10000, node 1 = 0, node 2 = 60000.
  auto nodes = [](const int* index, uint16_t* out) {
    const uint16_t along[] = {10000, 0, 60000};
    out[0] = index[0] < 3 ? along[index[0]] : 0;
    out[1] = out[2] = 0;
  };
  auto stage = Build<CIccEngineColorTable33>(GridLut(3, 9, nodes));
  struct Case {
    int32_t x, expected;
  } cases[] = {{0, 10000}, {8191, 1}, {8192, 7}, {8191 + 8191, 59993}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    int32_t c0 = c.x, c1 = 0, c2 = 0, c3 = 0;
    stage->EvaluatePixel(c0, c1, c2, c3);
    EXPECT_EQ(c0, c.expected);
  }
}

TEST(ColorStage, FourOutputStage) {
  const fixtures::Lut16 lut = GridLut(4, 33, fixtures::RandomNodes(4, 5));
  const RefGrid ref = FromLut(lut);
  auto stage = Build<CIccEngineColorTable34>(lut);
  EXPECT_EQ(stage->outputChannels, 4);
  int32_t c0 = 1000, c1 = 40000, c2 = 65535, c3 = 77;
  stage->EvaluatePixel(c0, c1, c2, c3);
  const int32_t got[4] = {c0, c1, c2, c3};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], RefEvaluate(ref, false, 1000, 40000, 65535, c));
  // A three-output stage on the same grid writes three samples per pixel.
  auto three = Build<CIccEngineColorTable33>(lut);
  uint16_t work[4] = {1000, 40000, 65535, 0xBEEF};
  three->Convert(nullptr, work, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(work[c], uint16_t(got[c]));
  EXPECT_EQ(work[3], 0xBEEF);
}

// Grids other than 9, 17 and 33 points are resampled to 33 points at build
// time, every output channel (so a CMYK grid keeps its black).
TEST(ColorStage, ResampledGrids) {
  struct Case {
    int g, outputs;
  } cases[] = {{5, 3}, {11, 4}, {11, 3}, {2, 3}, {14, 4}, {21, 4}, {27, 3}, {32, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.g) + " points, " + std::to_string(c.outputs) + " outputs");
    const fixtures::Lut16 lut = GridLut(c.outputs, c.g, fixtures::RandomNodes(c.outputs, c.g));
    const RefGrid ref = FromLut(lut);
    auto stage = c.outputs == 4
                     ? std::unique_ptr<CIccEngineColorTable33>(Build<CIccEngineColorTable34>(lut))
                     : Build<CIccEngineColorTable33>(lut);
    EXPECT_EQ(stage->gridPoints, 33);
    EXPECT_EQ(stage->cellShift, 11);
    EXPECT_DOUBLE_EQ(stage->resampleStep, 65535.0 / (c.g - 1));
    EXPECT_EQ(stage->outputChannels, c.outputs);
    size_t wrong = 0, blackNodes = 0;
    for (int i = 0; i < 33; ++i) {
      for (int j = 0; j < 33; ++j) {
        for (int k = 0; k < 33; ++k) {
          const int x = int(i * 2047.96875), y = int(j * 2047.96875), z = int(k * 2047.96875);
          for (int ch = 0; ch < 4; ++ch) {
            const int32_t expected = ch < c.outputs ? RefEvaluate(ref, true, x, y, z, ch) : 0;
            wrong += stage->grid[i][j][k][ch] != expected;
          }
          blackNodes += stage->grid[i][j][k][3] != 0;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
    if (c.outputs == 4) {
      EXPECT_GT(blackNodes, 33u * 33 * 33 / 2);
    }
  }
}

// A constant grid stays constant when resampled, except where the top of an
// axis falls in the last node's own cell with a fraction a hair above 0 (14
// and 27 points: the last node position is 65534): there the neighbour
// beyond the grid counts as 0 with that weight. Values from a separate C
// program evaluating the rule with 0 beyond the grid.
TEST(ColorStage, ResampledConstantGridAtTheTopOfTheAxis) {
  struct Case {
    int g, i, j, k;
    int32_t expected;
  } cases[] = {{14, 32, 0, 0, 59988},   {14, 32, 32, 32, 59988}, {14, 0, 16, 32, 59988},
               {14, 31, 31, 31, 60000}, {27, 32, 0, 0, 59976},   {27, 0, 0, 32, 59976},
               {27, 16, 16, 16, 60000}, {5, 32, 32, 32, 60000},  {11, 32, 0, 0, 60000},
               {32, 32, 32, 32, 60000}};
  for (const Case& c : cases) {
    for (int outputs : {3, 4}) {
      SCOPED_TRACE(std::to_string(c.g) + " points, node " + std::to_string(c.i) + " " +
                   std::to_string(c.j) + " " + std::to_string(c.k) + ", " +
                   std::to_string(outputs) + " outputs");
      const fixtures::Lut16 lut = GridLut(outputs, c.g, [outputs](const int*, uint16_t* out) {
        for (int ch = 0; ch < outputs; ++ch) out[ch] = 60000;
      });
      auto stage = outputs == 4
                       ? std::unique_ptr<CIccEngineColorTable33>(Build<CIccEngineColorTable34>(lut))
                       : Build<CIccEngineColorTable33>(lut);
      for (int ch = 0; ch < outputs; ++ch) EXPECT_EQ(stage->grid[c.i][c.j][c.k][ch], c.expected);
    }
  }
}

// The top of the axis can fall in the last node's own cell; the node array
// beyond the tag's grid is then never read, so a rebuild over a stage that
// already holds other nodes gives the same grid.
TEST(ColorStage, ResamplingNeverReadsBeyondTheTagsGrid) {
  for (int g : {14, 27, 5}) {
    SCOPED_TRACE(g);
    const fixtures::Lut16 lut = GridLut(3, g, fixtures::RandomNodes(3, 1000 + g));
    auto tag = stagetest::Load(lut);
    ASSERT_TRUE(tag && tag->lut16);
    auto fresh = std::make_unique<CIccEngineColorTable33>();
    ASSERT_EQ(fresh->BuildFromLut16(tag->lut16), 1);
    auto reused = std::make_unique<CIccEngineColorTable33>();
    for (auto& plane : reused->grid)
      for (auto& row : plane)
        for (auto& node : row)
          for (int32_t& v : node) v = 65535;
    ASSERT_EQ(reused->BuildFromLut16(tag->lut16), 1);
    ASSERT_EQ(reused->BuildFromLut16(tag->lut16), 1);
    EXPECT_EQ(std::memcmp(fresh->grid, reused->grid, sizeof fresh->grid), 0);
  }
}

TEST(ColorStage, EightBitTableBuildsAsItsWidenedTable) {
  for (int g : {9, 5}) {
    SCOPED_TRACE(g);
    const fixtures::Lut8 lut8 =
        fixtures::MakeLut8({3, 4, g, 256, 256}, [](const int* index, uint8_t* out) {
          for (int c = 0; c < 4; ++c)
            out[c] = uint8_t((index[0] * 37 + index[1] * 11 + index[2] * 5 + c * 60) % 256);
        });
    auto tag8 = stagetest::Load(lut8);
    auto tag16 = stagetest::Load(stagetest::Widen(lut8));
    ASSERT_TRUE(tag8 && tag8->lut8 && tag16 && tag16->lut16);
    auto from8 = std::make_unique<CIccEngineColorTable34>();
    auto from16 = std::make_unique<CIccEngineColorTable34>();
    ASSERT_EQ(from8->BuildFromLut8(tag8->lut8), 1);
    ASSERT_EQ(from16->BuildFromLut16(tag16->lut16), 1);
    EXPECT_EQ(from8->gridPoints, from16->gridPoints);
    EXPECT_EQ(from8->nodeStep, from16->nodeStep);
    EXPECT_EQ(std::memcmp(from8->grid, from16->grid, sizeof from8->grid), 0);
    if (g == 9) {
      EXPECT_EQ(from8->grid[0][0][1][0], 5 * 257);
    }
  }
}

TEST(ColorStage, RefusesTagsItCannotHold) {
  struct Case {
    const char* what;
    int inputs, outputs, g;
  } cases[] = {{"1 point", 3, 3, 1},   {"0 points", 3, 3, 0},  {"34 points", 3, 3, 34},
               {"5 outputs", 3, 5, 9}, {"0 outputs", 3, 0, 9}, {"4 inputs", 4, 3, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tag = stagetest::MakeTag(c.inputs, c.outputs, c.g, 2, 2);
    auto stage = std::make_unique<CIccEngineColorTable33>();
    EXPECT_EQ(stage->BuildFromLut16(tag.get()), 0);
    EXPECT_EQ(stage->gridPoints, 0);
    EXPECT_EQ(stage->nodePositions, nullptr);
    // An unbuilt stage maps every colour to 0, what its all-zero grid holds.
    uint16_t work[3] = {100, 200, 300};
    stage->Convert(nullptr, work, 1);
    EXPECT_EQ(work[0] | work[1] | work[2], 0);
  }
  CIccEngineColorTable33 stage;
  EXPECT_EQ(stage.BuildFromLut16(nullptr), 0);
  EXPECT_EQ(stage.BuildFromLut8(nullptr), 0);
}

TEST(ColorStage, SetGrid) {
  auto stage = std::make_unique<CIccEngineColorTable34>();
  for (int g : {9, 17, 33}) {
    SCOPED_TRACE(g);
    std::vector<int32_t> nodes(size_t(g) * g * g * 4);
    for (size_t n = 0; n < nodes.size(); ++n) nodes[n] = int32_t(n * 13 % 65536);
    ASSERT_EQ(stage->SetGrid(nodes.data(), g), 1);
    EXPECT_EQ(stage->gridPoints, g);
    EXPECT_EQ(stage->nodePositions[g - 1], 65535);
    EXPECT_EQ(std::memcmp(stage->grid[g - 1][g - 1][g - 1], &nodes[nodes.size() - 4], 16), 0);
    EXPECT_EQ(stage->grid[1][0][0][3], nodes[size_t(g) * g * 4 + 3]);
    int32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    stage->EvaluatePixel(c0, c1, c2, c3);
    EXPECT_EQ(c3, nodes[3]);
  }
  // SetGrid does not resample: other sizes change nothing.
  std::vector<int32_t> nodes(33 * 33 * 33 * 4, 1);
  for (int g : {5, 11, 2, 34, 0}) {
    SCOPED_TRACE(g);
    EXPECT_EQ(stage->SetGrid(nodes.data(), g), 0);
    EXPECT_EQ(stage->gridPoints, 33);
  }
  EXPECT_EQ(stage->SetGrid(nullptr, 9), 0);
}

}  // namespace
