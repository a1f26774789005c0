// The fast per-pixel loops against their plain reference forms, on runs long
// enough to take every fast path and with tails of every length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "negative/NegativeKernels.h"
#include "negative_images.h"

using namespace negative_kernels;

namespace {

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  // Runs of equal samples as well as noise, like a scan.
  for (size_t i = 0; i < bytes; ++i) v[i] = (i / 7) % 3 == 0 ? 77 : static_cast<uint8_t>(rng());
  return v;
}

TEST(NegativeKernels, HistogramsMatchTheReference) {
  bool sel[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) sel[c][k] = (k * (c + 3)) % 5 != 0;
  for (size_t count : {0u, 1u, 3u, 4u, 5u, 1001u, 300007u}) {
    for (size_t lane : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << count << " lane " << lane);
      const auto data = Noise(count * 3 * lane + 2, static_cast<uint32_t>(count));
      const PixelRun run{data.data() + (lane - 1), count, lane, 3 * lane};
      uint32_t a[3][256] = {}, b[3][256] = {};
      Histogram(run, a);
      HistogramReference(run, b);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
      uint32_t c[3][256] = {}, d[3][256] = {};
      EXPECT_EQ(SelectHistogram(run, sel, c), SelectHistogramReference(run, sel, d));
      EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);
    }
  }
}

TEST(NegativeKernels, ApplyTablesMatchesTheReference) {
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) t[c][k] = static_cast<uint8_t>(k * (2 * c + 3) + c);
  for (size_t pixels : {0u, 1u, 2u, 199999u, 200000u, 200001u, 654321u}) {
    SCOPED_TRACE(pixels);
    auto a = Noise(pixels * 3, 5);
    auto b = a;
    ApplyTables(a.data(), pixels, t);
    ApplyTablesReference(b.data(), pixels, t);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
