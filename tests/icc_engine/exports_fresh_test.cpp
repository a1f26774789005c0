// A freshly loaded library, through the shared library as a driver sees it:
// no transform is set up, so the conversions refuse and the tetrahedral
// exports have nothing loaded. Kept in its own program so that no other test
// has touched the global engine first.
#include <gtest/gtest.h>

#include <cstdint>

#include "scancolor/scancolor.h"

namespace {

TEST(IccExportsFresh, NothingIsSetUp) {
  unsigned char px[30] = {1, 2, 3};
  uint16_t b16[30] = {};
  EXPECT_EQ(KS_Icc_Initial(10), -1);
  EXPECT_EQ(KS_Icc_Convert(px, b16, 10), -1);
  EXPECT_EQ(KS_Icc_Convert2(px, px, 10), -1);
  EXPECT_EQ(KS_Icc_DeleteWorkingBuf(), 1);
  EXPECT_EQ(ColorMatch_Tetra(px, 30), -1);
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(b16[0], 0);
}

}  // namespace
