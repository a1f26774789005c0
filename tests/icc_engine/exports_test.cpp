// The ICC exports on the global engine: the status gate, set-up and
// conversion end to end, and the ICC path of the tetrahedral exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/globals.h"
#include "engine_profiles.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;

std::vector<uint8_t> Pixels(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t k = 0; k < bytes; ++k) v[k] = uint8_t(k * 37 + 11);
  return v;
}

// The result a private engine with the same set-up gives.
std::vector<uint8_t> Model(const std::string& src, const char* dst, int mode, int kind,
                           std::vector<uint8_t> px) {
  CIccEngine e;
  EXPECT_EQ(e.SetProfile(src.c_str(), dst, 0, mode, kind, 0, 0, 0), kind);
  EXPECT_EQ(e.Convert2(px.data(), px.data(), int32_t(px.size() / 3)), 1);
  return px;
}

TEST(IccExports, ConversionsAreGatedByTheStatus) {
  ASSERT_EQ(KS_Icc_SetProfile("/nonexistent/a.icc", "NULL", 0, 0, 8), ICC_NONE);
  std::vector<uint8_t> px = Pixels(30), before = px;
  uint16_t b16[30] = {};
  EXPECT_EQ(KS_Icc_Initial(10), -1);
  EXPECT_EQ(KS_Icc_Convert2(px.data(), px.data(), 10), -1);
  EXPECT_EQ(KS_Icc_Convert(px.data(), b16, 10), -1);
  EXPECT_EQ(KS_Icc_DeleteWorkingBuf(), 1);
  EXPECT_EQ(px, before);
  // KS_Icc_SetIntent is no conversion: it runs and fails for want of
  // profiles.
  EXPECT_EQ(KS_Icc_SetIntent(0, 0, 8), ICC_NONE);
  EXPECT_EQ(KS_Icc_Initial(10), -1);
}

TEST(IccExports, SetUpAndConvertEndToEnd) {
  const auto& p = GetProfiles();
  ASSERT_EQ(KS_Icc_SetProfile(p.rgbIn9.c_str(), p.rgbOut.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(g_IccEngine.pixelFormat, ICC_PIX_8_TO_8_3);
  std::vector<uint8_t> px = Pixels(3 * 1000);
  const std::vector<uint8_t> model = Model(p.rgbIn9, p.rgbOut.c_str(), 0, 0, px);
  ASSERT_EQ(KS_Icc_Initial(1000), 1);
  ASSERT_EQ(KS_Icc_Convert2(px.data(), nullptr, 1000), 1);
  EXPECT_EQ(px, model);

  // KS_Icc_SetIntent rebuilds for 16-bit results, read through Convert.
  ASSERT_EQ(KS_Icc_SetIntent(0, 0, 1), 1);
  EXPECT_EQ(g_IccEngine.pixelFormat, ICC_PIX_8_TO_16_3);
  std::vector<uint8_t> src = Pixels(3 * 10);
  std::vector<uint16_t> out(30);
  ASSERT_EQ(KS_Icc_Convert(src.data(), out.data(), 10), 1);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(out[k] >> 8, model[k]) << k;

  // Adjustments through the exports are 0.0: kind 8 equals an unadjusted
  // private engine.
  ASSERT_EQ(KS_Icc_SetProfile(p.rgbIn9.c_str(), "NULL", 0, 0, 8), 8);
  px = Pixels(300);
  const std::vector<uint8_t> model8 = Model(p.rgbIn9, "NULL", 0, 8, px);
  ASSERT_EQ(KS_Icc_Initial(100), 1);
  ASSERT_EQ(KS_Icc_Convert2(px.data(), nullptr, 100), 1);
  EXPECT_EQ(px, model8);
  EXPECT_EQ(KS_Icc_DeleteWorkingBuf(), 1);
  EXPECT_EQ(g_IccEngine.workBufSamples, 0);
}

TEST(IccExports, TetrahedralFallbackThroughTheEngine) {
  const auto& p = GetProfiles();
  // A name without ".dat" that names an RGB input profile.
  ASSERT_EQ(Load_3DLut_Tetra(p.rgbIn9.c_str(), 0, 220), 1);
  EXPECT_EQ(g_TetraMode, TETRA_ICC);
  EXPECT_EQ(g_IccEngine.status, ICC_KIND_MRGB8_GAMMA);

  std::vector<uint8_t> px = Pixels(7);
  std::vector<uint8_t> model(px.begin(), px.begin() + 6);
  model = Model(p.rgbIn9, "NULL", 0, 8, model);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 7), 1);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 6), model);
  EXPECT_EQ(px[6], Pixels(7)[6]);            // the seventh byte is left alone
  EXPECT_EQ(g_IccEngine.workBufSamples, 6);  // sized for its own pixels

  // A pixel format that is not 3 bytes in and out is refused untouched.
  const struct {
    int mode, kind, format;
  } refused[] = {{1, 8, ICC_PIX_16_TO_8_3}, {0, 9, ICC_PIX_8_TO_16_3}, {1, 11, ICC_PIX_16_TO_16_3}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.format);
    ASSERT_EQ(KS_Icc_SetIntent(0, r.mode, r.kind), r.kind);
    ASSERT_EQ(g_IccEngine.pixelFormat, r.format);
    px = Pixels(30);
    EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), -1);
    EXPECT_EQ(px, Pixels(30));
  }
  ASSERT_EQ(KS_Icc_SetIntent(0, 0, 10), 10);
  px = Pixels(30);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), 1);
  EXPECT_EQ(px, Model(p.rgbIn9, "NULL", 0, 10, Pixels(30)));

  // The same name again keeps the transform set up since.
  ASSERT_EQ(Load_3DLut_Tetra(p.rgbIn9.c_str(), 0, 220), 1);
  EXPECT_EQ(g_IccEngine.status, ICC_KIND_MRGB8_LINEAR);
  EXPECT_EQ(g_TetraMode, TETRA_ICC);

  // A CMYK result through KS_Icc_SetProfile would write 4 bytes per pixel.
  ASSERT_EQ(KS_Icc_SetProfile(p.rgbIn9.c_str(), p.cmykOut.c_str(), 0, 0, 4), 4);
  px = Pixels(30);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), -1);
  EXPECT_EQ(px, Pixels(30));
  // An RGB pair through KS_Icc_SetProfile replaces the tetrahedral transform.
  ASSERT_EQ(KS_Icc_SetProfile(p.rgbIn9.c_str(), p.rgbOut.c_str(), 0, 0, 0), 0);
  px = Pixels(30);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), 1);
  EXPECT_EQ(px, Model(p.rgbIn9, p.rgbOut.c_str(), 0, 0, Pixels(30)));

  // A later failing KS_Icc_SetProfile: the byte count, pixels unchanged.
  ASSERT_EQ(KS_Icc_SetProfile("/nonexistent/b.icc", "NULL", 0, 0, 8), ICC_NONE);
  px = Pixels(31);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 31), 31);
  EXPECT_EQ(px, Pixels(31));
  EXPECT_EQ(ColorMatch_Tetra(nullptr, 0), 0);

  // A name that is neither a table nor a profile.
  EXPECT_EQ(Load_3DLut_Tetra("/nonexistent/profile.icc", 0, 220), 0);
  EXPECT_EQ(g_TetraMode, TETRA_NONE);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), -1);
  // A profile that cannot serve kind 8 (no 'A2B0') is no fallback either.
  EXPECT_EQ(Load_3DLut_Tetra(p.rgbOut.c_str(), 0, 220), 0);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 30), -1);
  EXPECT_EQ(Load_3DLut_Tetra(nullptr, 0, 220), 0);
  EXPECT_EQ(px, Pixels(31));
}

TEST(IccExports, TetrahedralFallbackRefusesANullBuffer) {
  const auto& p = GetProfiles();
  ASSERT_EQ(Load_3DLut_Tetra(p.rgbIn.c_str(), 0, 220), 1);
  EXPECT_EQ(ColorMatch_Tetra(nullptr, 30), -1);
  std::vector<uint8_t> px = Pixels(2);
  EXPECT_EQ(ColorMatch_Tetra(px.data(), 2), 1);  // no whole pixel
  EXPECT_EQ(px, Pixels(2));
}

}  // namespace
