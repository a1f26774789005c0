// The density method's figures on a small version of the film model: a
// change that brings back a cast, a lifted black or washed-out tones fails
// here. The full-size figures are bench/film_report.cpp's.
#include <gtest/gtest.h>

#include "negative_density/density_film.h"

namespace {

using density_test::Form;
using density_test::View;
namespace nd = negative_density;

// Carries modelled scans from analysis to an 8-bit positive and bounds how far MeasureQuality
// finds it from the scene. The first test converts each scan with settings from its own analysis.
// The second makes one RollSettings for twelve frames of one film, so all of them have to be
// analysed before the first is converted.
constexpr uint32_t kWidth = 240, kHeight = 160;

// The film's own preset: the normal stock's for its thin and dense cases.
const nd::FilmPreset& PresetOf(const fixtures::FilmCase& film) {
  const nd::FilmPreset* p = nd::FindFilm(film.stock.name);
  return p ? *p : nd::DefaultFilm();
}

// With the crosstalk undone (the default correction, or the film's preset
// with its nominal contrast) the colours come back: a print that leaves the
// crosstalk in washes the chart's colours out to a mean ΔE of 2.8..3.8.
TEST(DensityQuality, EveryFilmMeetsTheBoundsOnSixteenBitScans) {
  const fixtures::Positive p = fixtures::MakeScene({kWidth, kHeight, 1, false});
  for (const fixtures::FilmCase& film : fixtures::ModelFilms()) {
    const struct {
      const char* colour;
      nd::FrameOptions options;
      double deltaE;
    } cases[] = {
        {"default correction", density_test::FilmOptions(nd::DefaultFilm(), false), 1.3},
        {"film preset", density_test::FilmOptions(PresetOf(film), true), 1.2},
    };
    for (const auto& c : cases)
      for (bool linear : {true, false}) {
        SCOPED_TRACE(film.name + (linear ? ", linear, " : ", gamma-encoded, ") + c.colour);
        const fixtures::Scan s = fixtures::ScanNegative(p, film, Form(16, linear));
        const nd::FrameAnalysis a = nd::AnalyseFrame(View(s));
        ASSERT_TRUE(a.ok) << a.reason;
        const fixtures::Quality q = fixtures::MeasureQuality(
            p, s, density_test::Positive(s, a, nd::FrameSettings(a, c.options)));
        EXPECT_LE(q.greySpread, 2.0);
        EXPECT_LE(q.black, 4.0);
        EXPECT_GE(q.white, 248.0);
        EXPECT_LE(q.deltaEMean, c.deltaE);
        EXPECT_NEAR(q.middleGrey, q.trueGreys[4], 4.0);
      }
  }
}

// A frame where one colour covers all but the grey strip: each channel's
// ends taken from other pixels would cast the greys; the neutral axis,
// read on the same blocks in every channel, keeps them.
TEST(DensityQuality, AFrameOfOneColourKeepsItsGreys) {
  fixtures::SceneOptions o{kWidth, kHeight, 1, false};
  o.oneColour = true;
  const fixtures::Positive p = fixtures::MakeScene(o);
  for (const fixtures::FilmCase& film : fixtures::ModelFilms()) {
    SCOPED_TRACE(film.name);
    const fixtures::Scan s = fixtures::ScanNegative(p, film, Form(16, true));
    const nd::FrameAnalysis a = nd::AnalyseFrame(View(s));
    ASSERT_TRUE(a.ok) << a.reason;
    const fixtures::Quality q = fixtures::MeasureQuality(
        p, s,
        density_test::Positive(
            s, a, nd::FrameSettings(a, density_test::FilmOptions(nd::DefaultFilm(), false))));
    EXPECT_LE(q.greySpread, 4.0);
    EXPECT_LE(q.black, 4.0);
    EXPECT_GE(q.white, 248.0);
    // The board drives the contrast read from the frame astray (its
    // mid-grey prints up to 30 levels light); the film's nominal contrast
    // holds it, and with it the board's colour.
    const fixtures::Quality preset = fixtures::MeasureQuality(
        p, s,
        density_test::Positive(
            s, a, nd::FrameSettings(a, density_test::FilmOptions(PresetOf(film), true))));
    EXPECT_LE(preset.greySpread, 4.0);
    EXPECT_NEAR(preset.middleGrey, preset.trueGreys[4], 4.0);
    EXPECT_LE(preset.deltaEMean, 1.0);
  }
}

// The same scene at three times the size prints alike: a count of pixels or
// blocks that does not grow with the frame (the blocks' size, the densest
// share, the meter's trim, the edge left inside the rebate) would move the
// white, the contrast or the mid-grey of a user's large scan away from what
// the small frames here are held to. The scans are noisier than the model's
// default (as a real scanner's dense highlights are), so that reading a
// fixed number of extreme pixels instead of a share shows: on the quiet
// default scan it moves nothing.
TEST(DensityQuality, TheSameSceneAtThreeTimesTheSizePrintsAlike) {
  const nd::FrameOptions options = density_test::FilmOptions(nd::DefaultFilm(), false);
  for (const fixtures::FilmCase& film : fixtures::ModelFilms()) {
    SCOPED_TRACE(film.name);
    struct Measured {
      nd::FrameAnalysis analysis;
      nd::DensitySettings settings;
      fixtures::Quality quality;
    } at[2];
    for (int k = 0; k < 2; ++k) {
      const uint32_t scale = k == 0 ? 1 : 3;
      const fixtures::Positive p = fixtures::MakeScene({kWidth * scale, kHeight * scale, 1, false});
      fixtures::ScanOptions o = Form(16, true);
      o.noise = 0.03;
      const fixtures::Scan s = fixtures::ScanNegative(p, film, o);
      at[k].analysis = nd::AnalyseFrame(View(s));
      ASSERT_TRUE(at[k].analysis.ok) << at[k].analysis.reason;
      at[k].settings = nd::FrameSettings(at[k].analysis, options);
      at[k].quality =
          fixtures::MeasureQuality(p, s, density_test::Positive(s, at[k].analysis, at[k].settings));
    }
    const auto& [small, large] = at;
    EXPECT_NEAR(large.analysis.white, small.analysis.white, 0.01 * small.analysis.white);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(large.analysis.axis[c], small.analysis.axis[c], 0.01) << "channel " << c;
      EXPECT_NEAR(large.settings.gamma[c], small.settings.gamma[c], 0.02 * small.settings.gamma[c])
          << "channel " << c;
    }
    EXPECT_NEAR(large.quality.deltaEMean, small.quality.deltaEMean, 0.25);
    EXPECT_NEAR(large.quality.middleGrey, small.quality.middleGrey, 2.0);
    EXPECT_NEAR(large.quality.white, small.quality.white, 1.5);
    EXPECT_NEAR(large.quality.black, small.quality.black, 1.0);
  }
}

// One balance and contrast for a roll shot from -1 to +1 stop, each frame
// with its own exposure: every frame neutral, and the same mid-grey on
// every frame that has content (the nearly empty one has no strip).
TEST(DensityQuality, OneRollSettingKeepsEveryFrameNeutralAndExposed) {
  fixtures::FilmCase film = fixtures::ModelFilms()[2];
  std::vector<fixtures::Positive> truths;
  std::vector<fixtures::Scan> scans;
  std::vector<nd::FrameAnalysis> analyses;
  for (uint32_t i = 0; i < 12; ++i) {
    film.stops = -1.0 + 2.0 * ((i * 5) % 12) / 11.0;
    truths.push_back(fixtures::MakeScene({kWidth / 2, kHeight / 2, 100 + i, i == 9}));
    fixtures::ScanOptions o = Form(16, true, i % 4 == 2 ? 0 : 6);
    o.seed = 200 + i;
    scans.push_back(fixtures::ScanNegative(truths.back(), film, o));
    analyses.push_back(nd::AnalyseFrame(View(scans.back())));
  }
  nd::DensitySettings roll;
  std::string reason;
  ASSERT_TRUE(
      nd::RollSettings(analyses, roll, reason, density_test::FilmOptions(nd::DefaultFilm(), false)))
      << reason;
  for (size_t i = 0; i < scans.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const nd::DensitySettings own = nd::FrameExposure(analyses[i], roll);
    const fixtures::Quality q = fixtures::MeasureQuality(
        truths[i], scans[i], density_test::Positive(scans[i], analyses[i], own));
    EXPECT_LE(q.greySpread, 4.0);
    if (!analyses[i].empty) {
      EXPECT_NEAR(q.middleGrey, q.trueGreys[4], 8.0);
      EXPECT_LE(q.deltaEMean, 1.5);  // 2.8..3.3 with the crosstalk left in
    }
    // The fixed exposure prints the frames as the film recorded them: the
    // stop over or under shows.
    const fixtures::Quality fixed = fixtures::MeasureQuality(
        truths[i], scans[i], density_test::Positive(scans[i], analyses[i], roll));
    EXPECT_LE(fixed.greySpread, 4.0);
  }
}

}  // namespace
