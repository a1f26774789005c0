// A library that has just been loaded: each test runs in its own process
// under CTest, against the shared library.
#include <gtest/gtest.h>

#include <vector>

#include "scancolor/scancolor.h"

namespace {

TEST(TetraFresh, ColorMatchAnswersMinusOne) {
  std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ColorMatch_Tetra(pixels.data(), 6), -1);
  EXPECT_EQ(pixels, std::vector<unsigned char>({1, 2, 3, 4, 5, 6}));
}

TEST(TetraFresh, NothingUsableStaysUnloaded) {
  EXPECT_EQ(Load_3DLut_Tetra("neither-a-table-nor-a-profile", 1, 220), 0);
  std::vector<unsigned char> pixels = {1, 2, 3};
  EXPECT_EQ(ColorMatch_Tetra(pixels.data(), 3), -1);
  EXPECT_EQ(pixels, std::vector<unsigned char>({1, 2, 3}));
}

}  // namespace
