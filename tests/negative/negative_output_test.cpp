// Output tables and the in-place conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "negative_images.h"
#include "negative_test_util.h"

using negative_test::Fresh;
using negative_test::InputFrame;

namespace {

// A converter whose curves are set by hand: curve8[c][i] = f(c, i).
std::unique_ptr<CNegative> WithCurves8(int (*f)(int c, int i)) {
  auto n = Fresh();
  // A converter from Fresh() holds no curves, so they have to be allocated before the loop writes
  // through curve8.
  n->AllocCurves(256);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) n->curve8[c][i] = static_cast<uint8_t>(f(c, i));
  return n;
}

// Runs the real Input over a 120 by 90 chart, so curves and stats come from an analysis. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CNegative> Analysed(int bits) {
  auto n = Fresh();
  auto frame = negative_images::MaskedChart(120, 90, bits);
  EXPECT_EQ(InputFrame(*n, frame, 120, 90, bits), 1);
  EXPECT_EQ(n->stats.status, 1);
  return n;
}

TEST(NegativeSetGamma, RampAndIdentity) {
  auto n = Fresh();
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint8_t>(255 - i);
  // Entries 0 to 3 are rebuilt from entry 4 in steps of its integer quarter: 40 / 4 = 10 gives 0,
  // 10, 20, 30.
  t[0][4] = 40;
  t[1][4] = 7;  // 7 / 4 = 1: the ramp 0, 1, 2, 3
  EXPECT_EQ(n->SetGamma(t[0], t[1], t[2], 1), 0);
  EXPECT_EQ(n->userGammaFlag, 1);
  const uint8_t wantRed[5] = {0, 10, 20, 30, 40};
  const uint8_t wantGreen[5] = {0, 1, 2, 3, 7};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(n->gammaTable[0][k], wantRed[k]) << k;
    EXPECT_EQ(n->gammaTable[1][k], wantGreen[k]) << k;
  }
  EXPECT_EQ(n->gammaTable[2][0], 0);
  // Blue kept 255 - 4 = 251 in entry 4, so its step is 62 and entry 3 is 186 instead of the 252
  // passed in.
  EXPECT_EQ(n->gammaTable[2][3], 3 * (251 / 4));
  EXPECT_EQ(n->gammaTable[2][200], 55);
  // A missing table is left out.
  uint8_t other[256];
  std::memset(other, 9, sizeof other);
  n->SetGamma(other, nullptr, nullptr, 1);
  EXPECT_EQ(n->gammaTable[0][100], 9);
  EXPECT_EQ(n->gammaTable[1][100], 155);
  // Without tables: identity, and the flag is set too.
  n->userGammaFlag = 0;
  // The flag was cleared just before, so the 1 can only come from this call.
  EXPECT_EQ(n->SetGamma(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(n->userGammaFlag, 1);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(n->gammaTable[c][i], i);
}

TEST(NegativeTables, BlackPointStretchInBothOperations) {
  // curve = i and gamma 100: w is i itself (as the double arithmetic gives it).
  auto n = WithCurves8([](int, int i) { return i; });
  uint8_t pre[3][256], fin[3][256];
  n->GetPreviewGamma(pre[0], pre[1], pre[2], 100, 8);
  n->GetGamma(fin[0], fin[1], fin[2], 100, 8);
  int checked100 = 0;
  for (int i = 0; i < 256; ++i) {
    // Scaling down and back in doubles can land just under i and truncate to i - 1, so the
    // expected values start from the same arithmetic.
    const int w = static_cast<int>((i * (1.0 / 255.0)) * 255.0);
    SCOPED_TRACE(i);
    if (w <= 7) {
      EXPECT_EQ(pre[0][i], 0);
      EXPECT_EQ(fin[0][i], 0);
    }
    if (w == 100) {
      // (100 - 7) * 255 / 248 = 95.6, which both tables truncate to 95.
      EXPECT_EQ(pre[0][i], 95);
      EXPECT_EQ(fin[0][i], 95);
      ++checked100;
    }
    // The preview stretches in integers, GetGamma with a double factor just under 255 / 248. At w
    // = 255 the first gives exactly 255, while the second falls short and truncates to 254.
    EXPECT_EQ(pre[1][i], w <= 7 ? 0 : ((w - 7) * 255) / 248);
    EXPECT_EQ(fin[1][i], w <= 7 ? 0 : static_cast<int>((w - 7) * 1.0282258064516128));
  }
  EXPECT_EQ(checked100, 1);
  EXPECT_EQ(pre[2][255], 255);
  EXPECT_EQ(fin[2][255], 254);
}

TEST(NegativeTables, UserTablesAndExponent) {
  auto n = Analysed(8);
  uint8_t g100[3][256], g300[3][256], inv[256];
  for (int i = 0; i < 256; ++i) inv[i] = static_cast<uint8_t>(255 - i);
  n->SetGamma(inv, inv, inv, 1);
  // After SetGamma the exponent is 1 whatever gamma is passed.
  n->GetGamma(g100[0], g100[1], g100[2], 100, 8);
  n->GetGamma(g300[0], g300[1], g300[2], 300, 8);
  EXPECT_EQ(std::memcmp(g100, g300, sizeof g100), 0);
  n->GetPreviewGamma(g300[0], g300[1], g300[2], 45, 8);
  for (int i = 0; i < 256; ++i) {
    const int w = static_cast<int>((n->curve8[0][i] * (1.0 / 255.0)) * 255.0);
    // The user's table is looked up after the black-point stretch: w = 100 gives index 95 and so
    // 255 - 95 = 160.
    EXPECT_EQ(g300[0][i], n->gammaTable[0][w <= 7 ? 0 : ((w - 7) * 255) / 248]) << i;
  }
}

TEST(NegativeTables, GammaZeroOrBelowWritesNothing) {
  auto n = Analysed(16);
  for (int32_t gamma : {0, -1, -220}) {
    SCOPED_TRACE(gamma);
    std::vector<uint16_t> t(3 * 65536, 0xabcd);
    uint16_t* r = t.data();
    EXPECT_EQ(n->GetGamma(r, r + 65536, r + 131072, gamma, 16), 0);
    EXPECT_EQ(n->GetPreviewGamma(r, r + 65536, r + 131072, gamma, 16), 0);
    uint8_t e[3][256];
    std::memset(e, 0xab, sizeof e);
    EXPECT_EQ(n->GetGamma(e[0], e[1], e[2], gamma, 8), 0);
    EXPECT_EQ(n->GetPreviewGamma(e[0], e[1], e[2], gamma, 8), 0);
    for (uint16_t v : t) ASSERT_EQ(v, 0xabcd);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(e[c][i], 0xab);
    EXPECT_EQ(n->stats.filmClass, FilmNormal);  // a refused request changes nothing
  }
  // With the user's tables the exponent is 1 and gamma plays no part.
  n->SetGamma(nullptr, nullptr, nullptr, 0);
  uint8_t e[3][256];
  std::memset(e, 0xab, sizeof e);
  // The 16-bit analysis also left 8-bit curves behind, which this 8-bit request reads.
  n->GetGamma(e[0], e[1], e[2], 0, 8);
  EXPECT_EQ(e[0][0], 254);  // curve 255 -> w 255 -> index 254
}

// The fresh converter has no curves at all and the one analysed at 8 bits lacks the 16-bit ones,
// so both answer a 16-bit request with 0. The 8-bit request goes to the fresh one alone, because
// the other could serve it.
TEST(NegativeTables, AbsentCurvesWriteNothing) {
  auto fresh = Fresh();
  auto eight = Analysed(8);
  for (CNegative* n : {fresh.get(), eight.get()}) {
    std::vector<uint16_t> t(3 * 65536, 0x1234);
    uint16_t* r = t.data();
    EXPECT_EQ(n->GetGamma(r, r + 65536, r + 131072, 220, 16), 0);
    EXPECT_EQ(n->GetPreviewGamma(r, r + 65536, r + 131072, 220, 16), 0);
    for (uint16_t v : t) ASSERT_EQ(v, 0x1234);
  }
  uint8_t e[3][256];
  std::memset(e, 0x5a, sizeof e);
  EXPECT_EQ(fresh->GetGamma(e[0], e[1], e[2], 220, 8), 0);
  EXPECT_EQ(fresh->GetPreviewGamma(e[0], e[1], e[2], 220, 8), 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(e[c][i], 0x5a);
  std::vector<uint8_t> pixels(30, 77);
  EXPECT_EQ(fresh->Convert(pixels.data()), -1);
  for (uint8_t v : pixels) EXPECT_EQ(v, 77);
}

TEST(NegativeTables, SharedRedGreenPointer) {
  // Green and blue run opposite to red, so a shared table filled from either would differ from
  // red's.
  auto n = WithCurves8([](int c, int i) { return c == 0 ? i : 255 - i; });
  uint8_t shared[256], blue[256];
  std::memset(blue, 0x33, sizeof blue);
  n->GetGamma(shared, shared, blue, 100, 8);
  uint8_t red[3][256];
  n->GetGamma(red[0], red[1], red[2], 100, 8);
  EXPECT_EQ(std::memcmp(shared, red[0], 256), 0);          // from red alone
  for (int i = 0; i < 256; ++i) ASSERT_EQ(blue[i], 0x33);  // third pointer ignored
  auto w = Analysed(16);
  std::vector<uint16_t> s(65536), b(65536, 0x4444), all(3 * 65536);
  w->GetGamma(s.data(), s.data(), b.data(), 220, 16);
  w->GetGamma(all.data(), all.data() + 65536, all.data() + 131072, 220, 16);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), all.begin()));
  for (uint16_t v : b) ASSERT_EQ(v, 0x4444);
}

TEST(NegativeTables, SixteenBitIdentityGivesWOrWMinusOne) {
  auto n = Analysed(16);
  for (int32_t gamma : {100, 220}) {
    SCOPED_TRACE(gamma);
    std::vector<uint16_t> t(3 * 65536), pre(3 * 65536);
    uint16_t* r = t.data();
    n->GetGamma(r, r + 65536, r + 131072, gamma, 16);
    n->GetPreviewGamma(pre.data(), pre.data() + 65536, pre.data() + 131072, gamma, 16);
    // Gamma is given in hundredths: 220 makes the exponent 100 / 220 = 0.4545.
    const double p = 100.0 / gamma;
    int below = 0;
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 65536; ++i) {
        const int w = static_cast<int>(std::pow(n->curve16[c][i] * (1.0 / 65535.0), p) * 65535.0);
        const int got = t[c * 65536 + i];
        // The final table goes through interpolation in doubles, where a sum just under a whole
        // number loses one level to truncation.
        ASSERT_TRUE(got == w || got == w - 1) << c << " " << i << " w " << w << " got " << got;
        below += got == w - 1;
        // The preview is w itself.
        ASSERT_EQ(pre[c * 65536 + i], w);
      }
    }
    EXPECT_EQ(t[0], 65535);
    RecordProperty("below", below);
  }
}

TEST(NegativeTables, SixteenBitUsesTheWidenedUserTables) {
  auto n = Analysed(16);
  uint8_t half[256];
  for (int i = 0; i < 256; ++i) half[i] = static_cast<uint8_t>(i / 2);
  n->SetGamma(half, half, half, 1);
  std::vector<uint16_t> t(3 * 65536), pre(3 * 65536);
  n->GetGamma(t.data(), t.data() + 65536, t.data() + 131072, 220, 16);
  n->GetPreviewGamma(pre.data(), pre.data() + 65536, pre.data() + 131072, 220, 16);
  for (int i = 0; i < 65536; i += 97) {
    const int w = n->curve16[0][i];  // exponent 1 after SetGamma
    // An 8-bit table entry stands for a 16-bit level 257 times as large, and the factor below is 1
    // / 257. For w = 30169, m is 117 and fr is 100 / 257; entries 58 and 59 then give 14906 + 100
    // = 15006.
    const int m = w / 257;
    const double fr = (w - 257 * m) * 0.0038910505836575876;
    // At w = 65535, m is 255 and has no next entry; the index stays at 255, and fr is 0 there.
    const double want =
        (half[m] * 257.0) * (1.0 - fr) + (half[m == 255 ? 255 : m + 1] * 257.0) * fr;
    EXPECT_NEAR(t[i], want, 1.0) << i;
    // The preview takes no user tables in 16 bits.
    EXPECT_EQ(pre[i], static_cast<int>(std::pow(w * (1.0 / 65535.0), 1.0) * 65535.0)) << i;
  }
}

TEST(NegativeTables, GetGammaClearsTheFilmClassOnly) {
  auto n = Analysed(8);
  ASSERT_EQ(n->stats.filmClass, FilmNormal);
  uint8_t a[3][256], b[3][256];
  n->GetPreviewGamma(a[0], a[1], a[2], 220, 8);
  EXPECT_EQ(n->stats.filmClass, FilmNormal);
  // Overwrites the preview in a, so the comparison below is between two GetGamma results: the
  // cleared class must not change the second.
  n->GetGamma(a[0], a[1], a[2], 220, 8);
  EXPECT_EQ(n->stats.filmClass, FilmNone);
  n->GetGamma(b[0], b[1], b[2], 220, 8);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(NegativeConvert, RegionOnlyAndPreviewTables) {
  auto n = Fresh();
  const int w = 90, h = 70;
  auto frame = negative_images::MaskedChart(w, h, 8);
  ASSERT_EQ(InputFrame(*n, frame, w, h, 8, 0, 10, 5, 60, 50), 1);
  ASSERT_EQ(n->stats.status, 1);
  uint8_t pre[3][256];
  n->GetPreviewGamma(pre[0], pre[1], pre[2], 220, 8);
  // Convert works in place, so the source levels are kept in frame for the lookup below.
  auto out = frame;
  EXPECT_EQ(n->Convert(out.data()), 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Columns 10 to 69 and rows 5 to 54 must go through the preview table, not GetGamma's; the
      // other pixels keep their bytes.
      const bool inside = x >= 10 && x < 70 && y >= 5 && y < 55;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        ASSERT_EQ(out[i], inside ? pre[c][frame[i]] : frame[i]) << x << "," << y;
      }
    }
  }
}

TEST(NegativeConvert, FailedAnalysisRefuses) {
  auto n = Analysed(8);
  // The curves are still there; the status alone must make Convert refuse.
  n->stats.status = -1;
  // Convert takes no dimensions, so the buffer has to match the 120 by 90 RGB chart that
  // Analysed() fed to Input.
  std::vector<uint8_t> pixels(120 * 90 * 3, 40);
  EXPECT_EQ(n->Convert(pixels.data()), -1);
  for (uint8_t v : pixels) ASSERT_EQ(v, 40);
  // After a reset without analysis (status 0) it converts with what is there.
  n->Reset();
  EXPECT_EQ(n->Convert(pixels.data()), 1);
  EXPECT_EQ(n->Convert(nullptr), -1);
}

}  // namespace
