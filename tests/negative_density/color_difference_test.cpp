// CIEDE2000 against the published test pairs (Sharma, Wu and Dalal 2005).
#include "fixtures/color_difference.h"

#include <gtest/gtest.h>

namespace {

// Compares DeltaE2000 with tabulated values to their fourth decimal and checks that DisplayToLab
// puts equal channels on the neutral axis.
TEST(ColorDifference, DeltaE2000MatchesThePublishedPairs) {
  const struct {
    fixtures::Lab x, y;
    double expected;
  } cases[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 2.5, 0.0}, {50.0, 0.0, -2.5}, 4.3065},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {50.0, 3.1736, 0.5854}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_NEAR(fixtures::DeltaE2000(c.x, c.y), c.expected, 1e-4);
    // The formula is symmetric in its two colours, so the swapped pair must give the same figure;
    // a term taken from one colour alone would show here.
    EXPECT_NEAR(fixtures::DeltaE2000(c.y, c.x), c.expected, 1e-4);
  }
}

TEST(ColorDifference, DisplayWhiteAndGreyAreNeutral) {
  const fixtures::Lab white = fixtures::DisplayToLab(255, 255, 255);
  EXPECT_NEAR(white.L, 100.0, 0.01);
  EXPECT_NEAR(white.a, 0.0, 0.01);
  EXPECT_NEAR(white.b, 0.0, 0.01);
  const fixtures::Lab grey = fixtures::DisplayToLab(118, 118, 118);
  // Lightness is left out for grey, since equal channels promise only that a and b are zero.
  EXPECT_NEAR(grey.a, 0.0, 0.01);
  EXPECT_NEAR(grey.b, 0.0, 0.01);
}

}  // namespace
