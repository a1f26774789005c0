/*
 * Adds constants in a function compiled as C and compares the sum with C++'s.
 */
#include <gtest/gtest.h>

#include "scancolor/scancolor.h"

extern "C" int scancolor_header_c_kinds(void);

TEST(PublicHeader, CompilesAsCAndCpp) {
  EXPECT_EQ(scancolor_header_c_kinds(), ICC_KIND_MRGB16_CURVES + ICC_PIX_NONE + TETRA_ICC);
  EXPECT_EQ(ICC_NONE, 14);
}
