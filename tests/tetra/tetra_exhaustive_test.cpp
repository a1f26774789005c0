// Match (the integer form callers get) against Interpolate (the plain double
// formula) and the output table, for every one of the 2^24 8-bit inputs.
#include <gtest/gtest.h>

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

TEST(TetraExhaustive, FastMatchEqualsTheReference) {
  struct Case {
    const char* what;
    fixtures::DatNodeFn nodes;
    int order;
    uint16_t gamma;
  } cases[] = {
      {"random grid, order 1, gamma 220", fixtures::RandomNodes(31), 1, 220},
      {"random grid, reversed, gamma 100", fixtures::RandomNodes(32), 0, 100},
      {"identity grid, order 1, gamma 100", fixtures::IdentityNodes(), 1, 100},
  };
  const std::vector<uint8_t> input = AllColours();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lut = tetra_test::MakeLut(c.nodes, c.order, c.gamma);
    std::vector<uint8_t> got = input;
    ASSERT_EQ(lut->Match(got.data(), static_cast<uint32_t>(got.size())), 1);
    uint32_t mismatches = 0;
    for (uint32_t n = 0; n < kAll && mismatches < 10; ++n) {
      const uint8_t* in = &input[3 * n];
      const uint8_t* out = &got[3 * n];
      int o[3];
      uint8_t want[3];
      if (c.order == 1) {
        lut->Interpolate(in[0], in[1], in[2], &o[0], &o[1], &o[2]);
        for (int ch = 0; ch < 3; ++ch) want[ch] = static_cast<uint8_t>(lut->outputTable[o[ch]]);
      } else {
        lut->Interpolate(in[2], in[1], in[0], &o[0], &o[1], &o[2]);
        for (int ch = 0; ch < 3; ++ch) want[2 - ch] = static_cast<uint8_t>(lut->outputTable[o[ch]]);
      }
      if (out[0] != want[0] || out[1] != want[1] || out[2] != want[2]) {
        ++mismatches;
        ADD_FAILURE() << "input " << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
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
