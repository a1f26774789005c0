// Match in every instruction-set form on buffers of awkward lengths: the
// wide loop, the plain loop after it and the bytes past the last pixel
// (counts on both sides of every multiple of eight and sixteen pixels, the
// group sizes of the AVX2 and AVX-512 forms).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures/simd_forms.h"
#include "tetra_test_util.h"

namespace {

class TetraForms : public fixtures::EveryForm {};

// What the reference gives for one pixel in the given channel order.
void Expected(const TetraLut& lut, int order, const uint8_t* in, uint8_t* out) {
  int o[3];
  if (order == 1) {
    lut.Interpolate(in[0], in[1], in[2], &o[0], &o[1], &o[2]);
    for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<uint8_t>(lut.outputTable[o[ch]]);
  } else {
    lut.Interpolate(in[2], in[1], in[0], &o[0], &o[1], &o[2]);
    for (int ch = 0; ch < 3; ++ch) out[2 - ch] = static_cast<uint8_t>(lut.outputTable[o[ch]]);
  }
}

TEST_P(TetraForms, PixelCountsAndTrailingBytes) {
  auto lut = tetra_test::MakeLut(fixtures::RandomNodes(41), 1, 180);
  constexpr uint32_t kGuard = 16;
  const std::vector<uint8_t> source = [] {
    std::vector<uint8_t> bytes(3 * 49 + 2 + kGuard);
    uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
    return bytes;
  }();
  for (int order : {1, 0}) {
    lut->channelOrder = order;
    for (uint32_t pixels :
         {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 25u, 31u, 32u, 33u, 47u, 48u, 49u}) {
      for (uint32_t extra : {0u, 1u, 2u}) {
        const uint32_t byteCount = 3 * pixels + extra;
        SCOPED_TRACE(testing::Message() << "order " << order << ", " << byteCount << " bytes");
        std::vector<uint8_t> guarded = source;
        ASSERT_EQ(lut->Match(guarded.data(), byteCount), 1);
        for (uint32_t n = 0; n < pixels; ++n) {
          uint8_t want[3];
          Expected(*lut, order, &source[3 * n], want);
          for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(guarded[3 * n + ch], want[ch]) << "pixel " << n;
        }
        for (uint32_t b = 3 * pixels; b < guarded.size(); ++b) ASSERT_EQ(guarded[b], source[b]);
        // A buffer of exactly byteCount bytes, for the address sanitizer to
        // see any read past its end.
        std::vector<uint8_t> exact(source.begin(), source.begin() + byteCount);
        ASSERT_EQ(lut->Match(exact.data(), byteCount), 1);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), guarded.begin()));
      }
    }
  }
}

SCANCOLOR_EVERY_FORM(TetraForms);

}  // namespace
