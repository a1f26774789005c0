// The settings text file: what a roll writes, a later batch reads back.
#include <gtest/gtest.h>

#include "negative/density/DensityColour.h"
#include "negative/density/DensitySettings.h"

namespace {

using negative_density::DensitySettings;

// Checks that settings text written by FormatSettings is read back by ParseSettings, and that text
// breaking the format is refused with a fitting reason. The tests start from Sample, turn it into
// text, cut or append lines where needed, and parse the result. Sample gives the channels of each
// field different values, so a mix-up of channels shows, and it leaves the colour fields at their
// defaults.
DensitySettings Sample() {
  DensitySettings s;
  const double base[3] = {0.25, 0.62, 0.9}, lo[3] = {-0.01, 0.0, 0.02}, hi[3] = {1.8, 1.9, 2.05},
               mid[3] = {1.2, 1.3, 1.4}, gamma[3] = {0.58, 0.61, 0.66};
  for (int c = 0; c < 3; ++c) {
    s.gamma[c] = gamma[c];
    s.base[c] = base[c];
    s.shadow[c] = lo[c];
    s.highlight[c] = hi[c];
    s.middle[c] = mid[c];
  }
  return s;
}

TEST(DensitySettings, RoundTripKeepsEveryValue) {
  DensitySettings back;
  std::string reason;
  ASSERT_TRUE(ParseSettings(FormatSettings(Sample()), back, reason)) << reason;
  const DensitySettings s = Sample();
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(back.base[c], s.base[c], 1e-6);
    EXPECT_NEAR(back.shadow[c], s.shadow[c], 1e-6);
    EXPECT_NEAR(back.highlight[c], s.highlight[c], 1e-6);
    EXPECT_NEAR(back.middle[c], s.middle[c], 1e-6);
    EXPECT_NEAR(back.gamma[c], s.gamma[c], 1e-6);
  }
}

// A file written before the gamma lines were kept still reads, with no
// gamma (its contrast then comes from its span, see ChannelGamma).
TEST(DensitySettings, FilesWithoutGammaStillRead) {
  std::string text = FormatSettings(Sample());
  // Erasing from the first "gamma" cuts everything to the end of the text, so this relies on the
  // required lines coming before it. Were the word absent, erase would throw on npos.
  text.erase(text.find("gamma"));
  DensitySettings back;
  std::string reason;
  ASSERT_TRUE(ParseSettings(text, back, reason)) << reason;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(back.gamma[c], 0.0);
    EXPECT_NEAR(back.highlight[c], Sample().highlight[c], 1e-6);
  }
}

// The colour lines: kept when set, and a file without them (older, or
// with them taken off) reads as one that asks the run for its colour.
TEST(DensitySettings, ColourLinesRoundTripAndAreOptional) {
  DensitySettings s = Sample();
  // Mirrored entries differ, such as 0.1 at [0][1] against 0.11 at [1][0], so a matrix written or
  // read transposed misses the 1e-6 tolerance.
  const double crosstalk[3][3] = {{1, 0.1, 0.07}, {0.11, 1, 0.1}, {0.06, 0.12, 1}};
  negative_density::SetColour(s, crosstalk, 0.75);
  DensitySettings back;
  std::string reason;
  ASSERT_TRUE(ParseSettings(FormatSettings(s), back, reason)) << reason;
  EXPECT_TRUE(back.colour);
  EXPECT_DOUBLE_EQ(back.saturation, 0.75);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.crosstalk[r][c], crosstalk[r][c], 1e-6);
  std::string text = FormatSettings(s);
  // The cut runs to the end of the text, since removing only the red row would leave a partial
  // set, which is refused.
  text.erase(text.find("crosstalk-red"));
  // back still holds the colour from the first parse, so the checks below pass only if parsing
  // resets those fields when the lines are absent.
  ASSERT_TRUE(ParseSettings(text, back, reason)) << reason;
  EXPECT_FALSE(back.colour);
  EXPECT_EQ(back.saturation, 1.0);
  EXPECT_EQ(back.crosstalk[0][1], 0.0);
  // Printed settings are the file's: what reads back is what was printed.
  const DensitySettings written = negative_density::AsWritten(s);
  EXPECT_EQ(FormatSettings(written), FormatSettings(s));
  // Rounding happens once: settings that already went through the text print the same again.
  EXPECT_EQ(FormatSettings(negative_density::AsWritten(written)), FormatSettings(written));
}

TEST(DensitySettings, RefusesWhatIsNotASoundSettingsFile) {
  const std::string good = FormatSettings(Sample());
  const std::string header = good.substr(0, good.find('\n') + 1);
  // Most cases append to text that parses, so the added line alone causes the refusal. A repeated
  // name counts with its later value: green highlight 1.9 becomes -1, below the green shadow of 0.
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a settings file"},
      {"other header", "hello\nbase 1 2 3\n", "not a settings file"},
      {"missing line", header + "base 0.2 0.6 0.9\nshadow 0 0 0\nhighlight 2 2 2\n",
       "are all needed"},
      {"unknown name", good + "contrast 1 2 3\n", "unknown name \"contrast\""},
      {"negative gamma", good + "gamma 0.6 -0.6 0.6\n", "green gamma must lie between"},
      {"two numbers", good + "base 1 2\n", "expected a name and three numbers"},
      {"extra field", good + "base 1 2 3 4\n", "expected a name and three numbers"},
      {"not a number", good + "base 1 x 3\n", "expected a name and three numbers"},
      {"highlight below shadow", good + "highlight 2 -1 2\n", "green highlight must be denser"},
      {"absurd density", good + "base 1e9 0 0\n", "between -10 and 10"},
      {"one crosstalk row", good + "crosstalk-red 1 0.1 0.1\n", "lines go together"},
      {"saturation alone", good + "saturation 0.5\n", "lines go together"},
      {"saturation of three", good + "saturation 1 1 1\n", "expected a name and one number"},
      {"crosstalk too strong",
       good + "crosstalk-red 1 0.9 0\ncrosstalk-green 0 1 0\ncrosstalk-blue 0 0 1\n",
       "red crosstalk must be"},
      {"saturation out of range",
       good + "crosstalk-red 1 0 0\ncrosstalk-green 0 1 0\ncrosstalk-blue 0 0 1\nsaturation 3\n",
       "saturation must lie between 0 and 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DensitySettings s = Sample();
    // A marker unlike the 0.25 in the good text, so a base stored before the bad line was reached
    // would show.
    s.base[0] = 7.0;
    std::string reason;
    EXPECT_FALSE(ParseSettings(c.text, s, reason));
    // Matching part of the reason catches a text refused on other grounds than the intended one.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(s.base[0], 7.0);  // left as it was
  }
}

}  // namespace
