// Match (the integer forms callers get) against Interpolate (the plain
// double formula) and the output table, for every one of the 2^24 8-bit
// inputs, in both channel orders and every instruction-set form the machine
// has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/simd_forms.h"
#include "tetra_test_util.h"

namespace {

constexpr uint32_t kAll = 1u << 24;

std::vector<uint8_t> AllColours() {
  std::vector<uint8_t> pixels(3u * kAll);
  for (uint32_t n = 0; n < kAll; ++n) {
    pixels[3 * n] = static_cast<uint8_t>(n >> 16);
    pixels[3 * n + 1] = static_cast<uint8_t>(n >> 8);
    pixels[3 * n + 2] = static_cast<uint8_t>(n);
  }
  return pixels;
}

// Colour n = (a << 16 | b << 8 | c) through the reference in order 1.
std::vector<uint8_t> Reference(const TetraLut& lut) {
  std::vector<uint8_t> want(3u * kAll);
  for (uint32_t n = 0; n < kAll; ++n) {
    int o[3];
    lut.Interpolate(n >> 16, (n >> 8) & 0xff, n & 0xff, &o[0], &o[1], &o[2]);
    for (int ch = 0; ch < 3; ++ch) want[3 * n + ch] = static_cast<uint8_t>(lut.outputTable[o[ch]]);
  }
  return want;
}

// A smooth table in which every channel mixes all three axes.
void SmoothNodes(int i, int j, int k, uint8_t out[3]) {
  const double r = std::min(8 * i, 255) / 255.0, g = std::min(8 * j, 255) / 255.0,
               b = std::min(8 * k, 255) / 255.0;
  const double o[3] = {0.80 * r + 0.15 * g + 0.05 * b * b,
                       0.10 * r + 0.85 * std::sqrt(g) + 0.05 * b,
                       0.05 * r * g + 0.15 * g + 0.80 * b};
  for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<uint8_t>(std::lround(255.0 * o[ch]));
}

// Node bytes mostly 0 and 255 (the largest weighted sums and the largest
// steps between corners), the rest scattered.
void ExtremeNodes(int i, int j, int k, uint8_t out[3]) {
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t h = (1089u * i + 33u * j + k) * 3u + ch;
    const uint32_t mix = (h * 2654435761u) >> 24;
    out[ch] = static_cast<uint8_t>(mix < 100 ? 0 : mix < 200 ? 255 : mix);
  }
}

TEST(TetraExhaustive, EveryFormAndOrderEqualsTheReference) {
  struct Case {
    const char* what;
    fixtures::DatNodeFn nodes;
    uint16_t gamma;
  } cases[] = {
      {"random grid, gamma 220", fixtures::RandomNodes(31), 220},
      {"random grid, gamma 100", fixtures::RandomNodes(32), 100},
      {"random grid, gamma 0", fixtures::RandomNodes(33), 0},
      {"random grid, gamma 300", fixtures::RandomNodes(34), 300},
      {"identity grid, gamma 100", fixtures::IdentityNodes(), 100},
      {"smooth grid, gamma 45", SmoothNodes, 45},
      {"extreme grid, gamma 100", ExtremeNodes, 100},
  };
  const std::vector<uint8_t> input = AllColours();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lut = tetra_test::MakeLut(c.nodes, 1, c.gamma);
    const std::vector<uint8_t> want = Reference(*lut);
    for (SimdForm form : CpuFeatures::Available()) {
      fixtures::ScopedSimdForm active(form);
      for (int order : {1, 0}) {
        SCOPED_TRACE(std::string(CpuFeatures::Name(form)) + ", order " + std::to_string(order));
        lut->channelOrder = order;
        std::vector<uint8_t> got = input;
        ASSERT_EQ(lut->Match(got.data(), static_cast<uint32_t>(got.size())), 1);
        uint32_t mismatches = 0;
        for (uint32_t n = 0; n < kAll && mismatches < 10; ++n) {
          const uint8_t* in = &input[3 * n];
          const uint8_t* out = &got[3 * n];
          // Order 0 reads the pixel's bytes backwards and writes them back so.
          const uint32_t m = order == 1 ? n : (in[2] << 16 | in[1] << 8 | in[0]);
          const uint8_t* w = &want[3 * m];
          const bool same = order == 1 ? out[0] == w[0] && out[1] == w[1] && out[2] == w[2]
                                       : out[2] == w[0] && out[1] == w[1] && out[0] == w[2];
          if (!same) {
            ++mismatches;
            ADD_FAILURE() << "input " << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
          }
        }
      }
    }
  }
}

TEST(TetraExhaustive, IdentityGridIsExact) {
  // On the identity grid every channel follows its own axis: c itself below
  // the last cell, 248 + 7/8 (c - 248) truncated inside it.
  auto identity = [](int c) { return c < 248 ? c : 248 + 7 * (c - 248) / 8; };
  auto lut = tetra_test::MakeLut(fixtures::IdentityNodes(), 1, 100);
  uint32_t mismatches = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256 && mismatches < 10; ++c) {
        int o[3];
        lut->Interpolate(a, b, c, &o[0], &o[1], &o[2]);
        if (o[0] != identity(a) || o[1] != identity(b) || o[2] != identity(c)) {
          ++mismatches;
          ADD_FAILURE() << "input " << a << "," << b << "," << c;
        }
      }
    }
  }
}

}  // namespace
