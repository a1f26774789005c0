// The density method's colour correction: the matrix keeps a grey where it
// is, undoes a film's crosstalk exactly, fades to grey with the saturation,
// and the per-pixel print agrees with the tone tables wherever there is no
// colour to correct.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "negative_density/density_film.h"

namespace {

namespace nd = negative_density;

nd::DensitySettings Settings(const double crosstalk[3][3], double saturation) {
  nd::DensitySettings s;
  const double axis[3] = {0.8, 1.0, 1.2};
  for (int c = 0; c < 3; ++c) {
    s.base[c] = 0.2 + 0.3 * c;
    s.gamma[c] = 0.7 * axis[c];
    s.highlight[c] = 2.1 * axis[c];
    s.middle[c] = 1.5 * axis[c];
  }
  nd::SetColour(s, crosstalk, saturation);
  return s;
}

void Apply(const double m[3][3], const double in[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
}

TEST(DensityColour, TheMatrixKeepsGreysUndoesCrosstalkAndFadesToGrey) {
  for (int p = 0; p < nd::kFilmPresets; ++p) {
    const nd::FilmPreset& film = nd::FilmPresets()[p];
    for (const double saturation : {0.0, 0.5, 1.0, 1.7}) {
      SCOPED_TRACE(std::string(film.name) + ", saturation " + std::to_string(saturation));
      const nd::DensitySettings s = Settings(film.crosstalk, saturation);
      double m[3][3];
      nd::ColourMatrix(s, m);
      // A grey on the settings' axis prints as it did without a correction.
      double grey[3], out[3];
      for (int c = 0; c < 3; ++c) grey[c] = 1.3 * s.gamma[c];
      Apply(m, grey, out);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], grey[c], 1e-9);
      // One dye layer alone, seen through the film's crosstalk: corrected
      // at saturation 1, the other channels read nothing of it.
      for (int k = 0; k < 3; ++k) {
        double layer[3] = {0, 0, 0}, seen[3];
        layer[k] = 1.0;
        Apply(film.crosstalk, layer, seen);
        Apply(m, seen, out);
        for (int c = 0; c < 3; ++c) {
          if (saturation == 1.0 && c != k) {
            EXPECT_NEAR(out[c], 0.0, 1e-9) << k << c;
          }
          // At 0 every colour is a grey: its channels in the axis' proportions.
          if (saturation == 0.0) {
            EXPECT_NEAR(out[c] / s.gamma[c], out[1] / s.gamma[1], 1e-9);
          }
        }
      }
    }
  }
  // No crosstalk and saturation 1: nothing to do.
  double m[3][3];
  nd::ColourMatrix(Settings(nd::FindFilm("none")->crosstalk, 1.0), m);
  EXPECT_TRUE(nd::IsIdentity(m));
  nd::ColourMatrix(Settings(nd::DefaultFilm().crosstalk, 1.0), m);
  EXPECT_FALSE(nd::IsIdentity(m));
}

// The printer against the tone tables: identical without a correction; with
// one, a grey scan (every channel on the axis) within a quarter of an 8-bit
// level of them from a 16-bit scan, within one and a half from an 8-bit
// one.
TEST(DensityColour, ThePrinterFollowsTheToneTablesOnGreys) {
  const double none[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit scan");
    const double top = bits == 16 ? 65535.0 : 255.0;
    std::vector<uint16_t> grey16;
    std::vector<uint8_t> grey8;
    // Levels along the settings' axis, from the base to beyond the white.
    const nd::DensitySettings plain = Settings(none, 1.0);
    for (int i = 0; i <= 400; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double d = plain.base[c] + plain.gamma[c] * (i / 100.0);
        const double level = std::round(top * std::pow(10.0, -d));
        grey16.push_back(static_cast<uint16_t>(level));
        grey8.push_back(static_cast<uint8_t>(level));
      }
    }
    const void* in = bits == 16 ? static_cast<const void*>(grey16.data()) : grey8.data();
    for (const double saturation : {1.0, 0.3}) {
      const nd::DensitySettings s = Settings(nd::DefaultFilm().crosstalk, saturation);
      const nd::DensityPrinter corrected(s, s.base, nd::PrintOptions(), bits, 16);
      const nd::DensityPrinter tables(Settings(none, 1.0), s.base, nd::PrintOptions(), bits, 16);
      EXPECT_TRUE(corrected.Corrected());
      EXPECT_FALSE(tables.Corrected());
      std::vector<uint16_t> a(grey16.size()), b(grey16.size());
      corrected.Print(in, 401, a.data());
      tables.Print(in, 401, b.data());
      for (size_t i = 0; i < a.size(); ++i) {
        const uint32_t level = bits == 16 ? grey16[i] : grey8[i];
        ASSERT_EQ(b[i], tables.Tables().channel[i % 3][level]) << i;
        // A rounded level strays off the axis by up to half a level's
        // density, which the correction mixes into the other channels: a
        // grey is compared where its levels hold it to 0.01 density (0.001
        // from a 16-bit scan).
        const size_t p = i - i % 3;
        const uint32_t darkest = bits == 16 ? std::min({grey16[p], grey16[p + 1], grey16[p + 2]})
                                            : std::min({grey8[p], grey8[p + 1], grey8[p + 2]});
        if (darkest >= (bits == 16 ? 256u : 22u)) {
          EXPECT_NEAR(a[i], b[i], (bits == 16 ? 0.25 : 1.5) * 257) << i << " " << darkest;
        }
      }
    }
  }
}

}  // namespace
