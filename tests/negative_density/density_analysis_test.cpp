// What the density method measures on a scan: the film base, the image
// inside the rebate, empty frames, and a roll's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "negative/density/DensityAnalysis.h"
#include "negative_density/density_film.h"

namespace {

using density_test::Form;
using density_test::View;
namespace nd = negative_density;

// Drives AnalyseFrame with modelled scans whose film base, rebate and image rectangle are known,
// so the measured values can be compared with those the scan was made from. Normal() supplies one
// film at zero stops and Scene() the picture; Form and View lead from there to the scan and the
// view that is analysed. The results pass to FrameSettings for one frame or RollSettings for
// several, and FrameBase then chooses the base. The last test needs no scan and calls PrintValue
// directly.
const fixtures::FilmCase& Normal() {
  static const fixtures::FilmCase f = [] {
    fixtures::FilmCase n = fixtures::ModelFilms()[2];
    n.stops = 0;
    return n;
  }();
  return f;
}

fixtures::Positive Scene(uint32_t seed = 1, bool flat = false) {
  return fixtures::MakeScene({160, 112, seed, flat});
}

TEST(DensityAnalysis, FilmBaseComesFromTheRebateInEveryScanForm) {
  const fixtures::Positive p = Scene();
  const struct {
    int bits;
    bool linear;
  } forms[] = {{16, true}, {16, false}, {8, false}};
  for (const auto& form : forms) {
    SCOPED_TRACE(std::to_string(form.bits) + (form.linear ? " linear" : " gamma"));
    const fixtures::ScanOptions o = Form(form.bits, form.linear);
    const fixtures::Scan s = fixtures::ScanNegative(p, Normal(), o);
    const nd::FrameAnalysis a = nd::AnalyseFrame(View(s));
    ASSERT_TRUE(a.ok) << a.reason;
    EXPECT_TRUE(a.rebate);
    EXPECT_FALSE(a.empty);
    // Encoding with gamma 2.2 raises the transmission to 1 / 2.2, which divides its density by
    // 2.2: a base of 0.44 is then measured as 0.20.
    for (int c = 0; c < 3; ++c) {
      // What the scanner makes of the bare film: its density less the light.
      const double expected =
          (Normal().stock.base[c] - std::log10(o.light[c] * o.gain[c])) / (form.linear ? 1.0 : 2.2);
      EXPECT_NEAR(a.base[c], expected, form.bits == 8 ? 0.01 : 0.003) << "channel " << c;
    }
    // The image area lies inside the rebate and keeps nearly all of the image.
    EXPECT_GE(a.image.x, s.image.x);
    EXPECT_GE(a.image.y, s.image.y);
    EXPECT_LE(a.image.x + a.image.width, s.image.x + s.image.width);
    EXPECT_LE(a.image.y + a.image.height, s.image.y + s.image.height);
    // For an image of 160 by 112 pixels, at least 152 by 106 must be left.
    EXPECT_GE(a.image.width, s.image.width * 95 / 100);
    EXPECT_GE(a.image.height, s.image.height * 95 / 100);
  }
}

TEST(DensityAnalysis, NarrowRebateOfALargeFrameIsFound) {
  const fixtures::Positive p = fixtures::MakeScene({1200, 800, 3, false});
  const fixtures::Scan s = fixtures::ScanNegative(p, Normal(), Form(16, true, 4));
  const nd::FrameAnalysis a = nd::AnalyseFrame(View(s));
  ASSERT_TRUE(a.ok) << a.reason;
  EXPECT_TRUE(a.rebate);
  // The rebate is 4 pixels wide, so a smaller x would count film base as image; up to 8 columns of
  // picture may be given up.
  EXPECT_GE(a.image.x, 4u);
  EXPECT_LE(a.image.x, 12u);
}

TEST(DensityAnalysis, WithoutARebateTheWholeFrameIsImage) {
  const fixtures::Scan s = fixtures::ScanNegative(Scene(), Normal(), Form(16, true, 0));
  const nd::FrameAnalysis a = nd::AnalyseFrame(View(s));
  ASSERT_TRUE(a.ok) << a.reason;
  EXPECT_FALSE(a.rebate);
  EXPECT_EQ(a.image.width, s.width);
  EXPECT_EQ(a.image.height, s.height);
}

TEST(DensityAnalysis, FlatFrameIsEmptyAndTinyOrBareFramesAreRefused) {
  const fixtures::Scan flat = fixtures::ScanNegative(Scene(1, true), Normal(), Form(16, true));
  const nd::FrameAnalysis a = nd::AnalyseFrame(View(flat));
  ASSERT_TRUE(a.ok);
  // Empty is not a failure: ok stays true, and settings can still be made from the frame.
  EXPECT_TRUE(a.empty);
  const nd::DensitySettings s = nd::FrameSettings(a);
  // Without a least range the shadow and highlight of a flat frame could coincide; the 1e-12
  // allows for rounding in the subtraction.
  for (int c = 0; c < 3; ++c) EXPECT_GE(s.highlight[c] - s.shadow[c], nd::kMinRange - 1e-12);

  const std::vector<uint16_t> tiny(7 * 7 * 3, 1000);
  const nd::FrameAnalysis t = nd::AnalyseFrame({tiny.data(), 7, 7, 16});
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.reason.find("too small"), std::string::npos);

  fixtures::FilmCase unexposed = Normal();
  unexposed.stops = -40;  // nothing reaches the film
  const fixtures::Scan bare = fixtures::ScanNegative(Scene(), unexposed, Form(16, true));
  const nd::FrameAnalysis b = nd::AnalyseFrame(View(bare));
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.reason.find("film base only"), std::string::npos);
}

// A frame of pure-colour specks on black, whose brightest pixels (the base
// it is measured from) leave green and blue at level 0: those channels read
// thinner than their base everywhere. The neutral axis stays a bounded
// direction, and the frame's settings are ones a settings file holds; a
// steep film gamma given on top leaves that range (the program then refuses
// to keep them).
TEST(DensityAnalysis, ChannelsThinnerThanTheirBaseKeepTheAxisBounded) {
  const uint8_t tile[12][3] = {{1, 10, 0},  {0, 0, 0},  {0, 0, 0},   {100, 0, 0},
                               {0, 100, 0}, {0, 0, 62}, {0, 0, 0},   {244, 0, 0},
                               {0, 10, 0},  {0, 0, 0},  {0, 0, 100}, {0, 0, 0}};
  const uint32_t w = 200, h = 120;
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), tile[i % 12], tile[i % 12] + 3);
  const nd::FrameAnalysis a = nd::AnalyseFrame({pixels.data(), w, h, 8});
  ASSERT_TRUE(a.ok) << a.reason;
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(a.axis[c], 0.0);
    EXPECT_LE(a.axis[c], 3.0);
  }
  const nd::DensitySettings s = nd::FrameSettings(a);
  std::string reason;
  EXPECT_TRUE(s.Check(reason)) << reason;
  nd::DensitySettings again;
  EXPECT_TRUE(nd::ParseSettings(nd::FormatSettings(s), again, reason)) << reason;
  nd::FrameOptions steep;
  steep.filmGamma = 5;
  EXPECT_FALSE(nd::FrameSettings(a, steep).Check(reason));
}

TEST(DensityAnalysis, RollSettingsIgnoreFramesWithoutRebateOrContent) {
  std::vector<nd::FrameAnalysis> good, mixed;
  for (uint32_t i = 0; i < 5; ++i) {
    const fixtures::Scan s = fixtures::ScanNegative(Scene(10 + i), Normal(), Form(16, true));
    good.push_back(nd::AnalyseFrame(View(s)));
  }
  // The same five frames stand first in both lists, so a difference between a and b can only come
  // from the three added: index 5 without a rebate, 6 flat, 7 unmeasured.
  mixed = good;
  fixtures::ScanOptions brighter = Form(16, true, 0);
  // A factor of 1.6 moves densities by log10(1.6) = 0.20, far beyond the tolerances below.
  for (double& e : brighter.exposure) e = 1.6;  // scanned at another exposure, no rebate
  // The temporary scan lives until the whole statement ends, so the view into its pixels stays
  // valid while it is analysed.
  mixed.push_back(nd::AnalyseFrame(View(fixtures::ScanNegative(Scene(20), Normal(), brighter))));
  mixed.push_back(
      nd::AnalyseFrame(View(fixtures::ScanNegative(Scene(21, true), Normal(), Form(16, true)))));
  mixed.push_back(nd::FrameAnalysis());  // a frame that could not be measured
  nd::DensitySettings a, b;
  std::string reason;
  ASSERT_TRUE(nd::RollSettings(good, a, reason)) << reason;
  ASSERT_TRUE(nd::RollSettings(mixed, b, reason)) << reason;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(b.base[c], a.base[c], 0.005);
    EXPECT_NEAR(b.shadow[c], a.shadow[c], 0.02);
    EXPECT_NEAR(b.highlight[c], a.highlight[c], 0.03);
  }
  // The frame without a rebate is converted from the roll's base; the
  // others from their own.
  double base[3];
  nd::FrameBase(mixed[5], b, base);
  EXPECT_EQ(base[1], b.base[1]);
  nd::FrameBase(mixed[0], b, base);
  EXPECT_EQ(base[1], mixed[0].base[1]);

  EXPECT_FALSE(nd::RollSettings({nd::FrameAnalysis()}, a, reason));
  EXPECT_NE(reason.find("no frame"), std::string::npos);
}

// A film of gamma 0.6 whose highlight lies 2.0 above the base.
nd::DensitySettings PrintSettings() {
  nd::DensitySettings s;
  for (int c = 0; c < 3; ++c) {
    s.shadow[c] = 0;
    s.highlight[c] = 2.0;
    s.middle[c] = 1.5;
    s.gamma[c] = 0.6;
  }
  return s;
}

TEST(DensityPrint, ThePaperHasAToeAndAShoulderAndAdjustmentsMoveTheRightWay) {
  const nd::DensitySettings s = PrintSettings();
  const nd::PrintOptions plain;
  const auto value = [&](double d, int c = 1, const nd::PrintOptions& o = nd::PrintOptions()) {
    return nd::PrintValue(s, d, c, o);
  };
  // Black at the base, bending to zero under it rather than cut off.
  EXPECT_LT(value(0.0) * 255, 2.0);
  EXPECT_GT(value(-0.02), 0.0);
  EXPECT_LT(value(-0.02), value(0.0));
  // The highlight a little below full white; light beyond it still rises
  // and reaches full white only some way further (no hard corner).
  EXPECT_GE(value(2.0) * 255, 248.0);
  EXPECT_LE(value(2.0) * 255, 252.0);
  EXPECT_LT(value(2.0), value(2.0 + 0.6 * 0.05));
  EXPECT_LT(value(2.0 + 0.6 * 0.05) * 255, 254.5);
  EXPECT_GT(value(2.0 + 0.6 * 0.3) * 255, 254.5);
  // A straight part that reproduces the scene: a decade under white is a
  // tenth of the light.
  EXPECT_NEAR(
      value(2.0 - 0.6),
      std::pow(0.1 * (1 - std::pow(10.0, -2.0 / 0.6 + 1)) / (1 - std::pow(10.0, -2.0 / 0.6)),
               1 / 2.2),
      1e-9);
  double last = -1;
  for (int i = -20; i <= 230; ++i) {
    const double v = value(i / 100.0);
    EXPECT_GT(v, last) << i;
    last = v;
  }
  const struct {
    const char* what;
    int index, value, channel;
    bool brighter;
  } cases[] = {
      {"brightness up", 1, 50, 0, true}, {"brightness down", 1, -50, 2, false},
      {"red up", 2, 40, 0, true},        {"blue down", 4, -40, 2, false},
      {"contrast up", 0, 60, 1, false},  // the mid-tones fall toward black
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nd::PrintOptions o;
    o.adjust[c.index] = c.value;
    const double moved = value(1.2, c.channel, o);
    const double before = value(1.2, c.channel, plain);
    EXPECT_EQ(moved > before, c.brighter);
    EXPECT_NE(moved, before);
  }
  nd::PrintOptions red;
  red.adjust[2] = 40;
  EXPECT_EQ(value(1.2, 1, red), value(1.2, 1, plain));
}

// A settings file written before the gamma lines were kept prints with the
// contrast it was written for: its span read as the decades its middle says.
TEST(DensityPrint, SettingsWithoutGammaKeepTheirContrast) {
  nd::DensitySettings old = PrintSettings();
  for (double& g : old.gamma) g = 0;
  double gamma[3];
  nd::ChannelGamma(old, gamma);
  // middle 0.75 of the span: 0.7 / 0.25 = 2.8 decades.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(gamma[c], 2.0 / 2.8, 1e-12);
  EXPECT_NEAR(nd::SceneRange(old, nd::PrintOptions()), 2.8, 1e-12);
}

}  // namespace
