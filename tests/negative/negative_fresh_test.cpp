// A freshly loaded library, before any analysis: no curve exists, so no table
// request writes anything and no conversion runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scancolor/scancolor.h"

namespace {

TEST(NegativeFresh, RequestsBeforeTheFirstAnalysis) {
  uint8_t t8[3][256];
  std::memset(t8, 0x6d, sizeof t8);
  EXPECT_EQ(KS_Negative_GetPreviewGamma(t8[0], t8[1], t8[2], 220, 8), 0);
  EXPECT_EQ(KS_Negative_GetGamma(t8[0], t8[1], t8[2], 220, 8), 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t8[c][i], 0x6d);
  std::vector<uint16_t> t16(3 * 65536, 0x6d6d);
  EXPECT_EQ(
      KS_Negative_GetPreviewGamma(t16.data(), t16.data() + 65536, t16.data() + 131072, 220, 16), 0);
  EXPECT_EQ(KS_Negative_GetGamma(t16.data(), t16.data() + 65536, t16.data() + 131072, 220, 16), 0);
  for (uint16_t v : t16) ASSERT_EQ(v, 0x6d6d);
  std::vector<uint8_t> pixels(300, 9);
  EXPECT_EQ(KS_Negative_Convert(pixels.data()), -1);
  for (uint8_t v : pixels) ASSERT_EQ(v, 9);
  short r = 0, g = 0, b = 0;
  EXPECT_EQ(KS_Negative_GetExposure(&r, &g, &b), 0);
  EXPECT_EQ(r, 150);
  EXPECT_EQ(g, 350);
  EXPECT_EQ(b, 550);
}

}  // namespace
