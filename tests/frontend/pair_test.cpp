// The two profiles of a conversion resolved together (ResolvePair): through
// the engine as the program sets it up, against Little CMS's own transform
// of the original pair (unoptimised, 16-bit), by CIEDE2000 on a cube of
// colours. A wide gamut passes whole (and a preparation that cuts it at the
// v2 Lab range breaks the bound); absolute colorimetric and black point
// compensation are baked into the prepared tables (and the same pair
// without them breaks the bound).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frontend/Inspect.h"
#include "frontend/Profiles.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"

namespace {

using namespace scancolor::frontend;

std::vector<uint8_t> Saved(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> out(size);
  cmsSaveProfileToMem(h, out.data(), &size);
  cmsCloseProfile(h);
  return out;
}

// A matrix/TRC RGB profile: primaries, white, one tone curve (Little CMS's parametric
// type and parameters), device class and media white (nullptr: the D50 that
// Little CMS writes).
std::vector<uint8_t> MatrixProfile(const cmsCIExyYTRIPLE& primaries, const cmsCIExyY& white,
                                   int curveType, const std::vector<double>& params,
                                   cmsProfileClassSignature cls = cmsSigDisplayClass,
                                   const cmsCIEXYZ* media = nullptr) {
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, curveType, params.data());
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cls);
  if (media) cmsWriteTag(h, cmsSigMediaWhitePointTag, media);
  return Saved(h);
}

// ROMM RGB (ProPhoto): primaries far outside the v2 Lab range, gamma 1.8.
std::vector<uint8_t> ProPhoto() {
  const cmsCIExyYTRIPLE romm = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
  return MatrixProfile(romm, *cmsD50_xyY(), 1, {1.8});
}

const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

cmsCIExyY D65() {
  cmsCIExyY w;
  cmsWhitePointFromTemp(&w, 6504);
  return w;
}

std::vector<uint16_t> Cube() {
  std::vector<uint16_t> out;
  constexpr int n = 17;
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b)
        for (int v : {r, g, b}) out.push_back(uint16_t(v * 65535 / (n - 1)));
  return out;
}

struct Stats {
  double mean = 0, p99 = 0, max = 0;
};

std::vector<double> ToLab(const std::vector<uint8_t>& dst, const std::vector<uint16_t>& rgb) {
  cmsHPROFILE d = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(d, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  std::vector<double> out(rgb.size());
  cmsDoTransform(t, rgb.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(d);
  return out;
}

// The engine on the resolved pair (16-bit RGB) against Little CMS on the
// originals with `exact` (intent and black point compensation).
Stats Compare(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst,
              const EngineProfile& es, const EngineProfile& ed, int engineIntent,
              const PairOptions& exact, int bits = 16) {
  CIccEngine engine;
  CIccEngine::ProfileRef rs, rd;
  rs.name = "source";
  rs.data = es.bytes.data();
  rs.size = es.bytes.size();
  rd.name = "destination";
  rd.data = ed.bytes.data();
  rd.size = ed.bytes.size();
  const int kind = bits == 8 ? ICC_KIND_RGB8 : ICC_KIND_RGB16;
  EXPECT_EQ(engine.SetProfile(rs, rd, engineIntent, bits == 8 ? ICC_SRC_DEVICE8 : ICC_SRC_DEVICE16,
                              kind, 0, 0, 0),
            kind)
      << engine.LastFailure().text;
  std::vector<uint16_t> cube = Cube();
  if (bits == 8) {
    for (uint16_t& v : cube) v = uint16_t((v >> 8) * 257);
  }
  std::vector<uint16_t> ours = cube, theirs(cube.size());
  if (bits == 8) {
    std::vector<uint8_t> b8(cube.size());
    std::vector<uint16_t> b16(cube.size());
    for (size_t i = 0; i < cube.size(); ++i) b8[i] = uint8_t(cube[i] >> 8);
    EXPECT_EQ(engine.Convert(b8.data(), b16.data(), int32_t(cube.size() / 3)), 1);
    for (size_t i = 0; i < cube.size(); ++i) ours[i] = uint16_t(b8[i] * 257);
  } else {
    EXPECT_EQ(engine.Convert(nullptr, ours.data(), int32_t(cube.size() / 3)), 1);
  }

  cmsHPROFILE s = cmsOpenProfileFromMem(src.data(), cmsUInt32Number(src.size()));
  cmsHPROFILE d = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
  cmsHTRANSFORM t =
      cmsCreateTransform(s, TYPE_RGB_16, d, TYPE_RGB_16, cmsUInt32Number(exact.iccIntent),
                         cmsFLAGS_NOOPTIMIZE | (exact.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
  cmsDoTransform(t, cube.data(), theirs.data(), cmsUInt32Number(cube.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);

  const std::vector<double> a = ToLab(dst, ours), b = ToLab(dst, theirs);
  std::vector<double> de;
  for (size_t i = 0; i < a.size(); i += 3) {
    const cmsCIELab x = {a[i], a[i + 1], a[i + 2]}, y = {b[i], b[i + 1], b[i + 2]};
    de.push_back(cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
  }
  std::sort(de.begin(), de.end());
  Stats st;
  for (double v : de) st.mean += v / double(de.size());
  st.p99 = de[size_t(0.99 * double(de.size()))];
  st.max = de.back();
  return st;
}

uint32_t Pcs(const EngineProfile& p) {
  return p.bytes.size() < 24 ? 0
                             : uint32_t(p.bytes[20]) << 24 | uint32_t(p.bytes[21]) << 16 |
                                   uint32_t(p.bytes[22]) << 8 | p.bytes[23];
}

std::string Description(const std::vector<uint8_t>& bytes) {
  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  char text[256] = {};
  if (h) cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
  if (h) cmsCloseProfile(h);
  return text;
}

// ProPhoto to itself: both halves prepared meet in XYZ and the pair stays
// within 0.5 of Little CMS (an identity); the same profiles prepared one by
// one into v2 Lab, which cuts a and b at 128, are far from it.
TEST(FrontendPairs, WideGamutPassesWholeAndACutOneBreaksTheBound) {
  const std::vector<uint8_t> pro = ProPhoto();
  PairOptions options;
  options.iccIntent = 1;
  EngineProfile s, d;
  ASSERT_TRUE(ResolvePair("src", pro, "in", "dst", pro, options, s, d).ok());
  EXPECT_EQ(Pcs(s), 0x58595A20u);  // 'XYZ '
  EXPECT_EQ(Pcs(d), 0x58595A20u);
  EXPECT_NE(s.summary.find("XYZ connection space"), std::string::npos) << s.summary;
  const Stats whole = Compare(pro, pro, s, d, PairEngineIntent(options), options);
  EXPECT_LE(whole.p99, 0.5);
  EXPECT_LE(whole.mean, 0.1);

  EngineProfile cs, cd;
  ASSERT_TRUE(ResolveProfile(ProfileRole::Source, "src", pro, 1, "in", cs).ok());
  ASSERT_TRUE(ResolveProfile(ProfileRole::Destination, "dst", pro, 1, "", cd).ok());
  EXPECT_EQ(Pcs(cs), 0x4C616220u);  // 'Lab '
  const Stats cut = Compare(pro, pro, cs, cd, PairEngineIntent(options), options);
  EXPECT_GT(cut.p99, 3.0) << "a preparation cut at the v2 Lab range must break the bound";
  std::printf("ProPhoto to itself: XYZ p99 %.2f, cut v2 Lab p99 %.2f\n", whole.p99, cut.p99);
}

// Absolute colorimetric (a scanner white far from D50 into a display) and
// black point compensation (sRGB into a destination with a raised black):
// each within a mean of 1 of Little CMS's own, the copy's description says
// what it holds, and the same pair without what was asked for is outside.
TEST(FrontendPairs, AbsoluteAndBlackPointCompensationAreBakedIn) {
  const cmsCIEXYZ paper = {0.86, 0.90, 0.70};
  const std::vector<uint8_t> scanner =
      MatrixProfile(kSrgbPrimaries, D65(), 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045},
                    cmsSigInputClass, &paper);
  const std::vector<uint8_t> srgb =
      MatrixProfile(kSrgbPrimaries, D65(), 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  const std::vector<uint8_t> raised = MatrixProfile(
      kSrgbPrimaries, D65(), 5, {2.2, 0.98161, 0, 0, 0, 0.04, 0.04}, cmsSigOutputClass);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& src;
    const std::vector<uint8_t>& dst;
    PairOptions asked, dropped;
    const char* baked;
  };
  PairOptions absolute, relative, bpc;
  absolute.iccIntent = 3;
  relative.iccIntent = 1;
  bpc.iccIntent = 1;
  bpc.bpc = true;
  const Case cases[] = {
      {"absolute colorimetric", scanner, srgb, absolute, relative, "absolute colorimetric"},
      {"black point compensation", srgb, raised, bpc, relative, "black point compensation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineProfile s, d;
    ASSERT_TRUE(ResolvePair("src", c.src, "in", "dst", c.dst, c.asked, s, d).ok());
    EXPECT_NE(Description(d.bytes).find(c.baked), std::string::npos) << Description(d.bytes);
    EXPECT_NE(s.summary.find(c.baked), std::string::npos) << s.summary;
    const Stats asked = Compare(c.src, c.dst, s, d, PairEngineIntent(c.asked), c.asked);
    EXPECT_LE(asked.mean, 1.0);
    EXPECT_LE(asked.p99, 3.0);
    EngineProfile ws, wd;
    ASSERT_TRUE(ResolvePair("src", c.src, "in", "dst", c.dst, c.dropped, ws, wd).ok());
    const Stats dropped = Compare(c.src, c.dst, ws, wd, PairEngineIntent(c.dropped), c.asked);
    EXPECT_GT(dropped.mean, 1.0) << "the pair without " << c.what << " must break the bound";
    std::printf("%s: mean %.2f p99 %.2f; without it mean %.2f\n", c.what, asked.mean, asked.p99,
                dropped.mean);
  }
  EngineProfile s, d;
  PairOptions both = absolute;
  both.bpc = true;
  const Status refused = ResolvePair("src", srgb, "in", "dst", raised, both, s, d);
  EXPECT_EQ(refused.code, Status::kUsage);
  EXPECT_NE(refused.reason.find("does not apply to absolute"), std::string::npos);
}

// A v4 input profile of lookup tables ('mAB ' and 'mBA '), sRGB whose
// perceptual black is the v4 perceptual reference medium black: its
// 'A2B0' maps device black there, its 'B2A0' maps it back to device black.
std::vector<uint8_t> V4LutScanner() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  const cmsCIEXYZ black = {cmsPERCEPTUAL_BLACK_X, cmsPERCEPTUAL_BLACK_Y, cmsPERCEPTUAL_BLACK_Z};
  const cmsCIEXYZ* w = cmsD50_XYZ();
  struct Cargo {
    cmsHTRANSFORM t;
    const cmsCIEXYZ *black, *white;
    bool forward;
  };
  // Device to Lab (v4 encoding in 0..1), or Lab to device.
  auto sample = [](const cmsUInt16Number in16[], cmsUInt16Number out16[],
                   void* p) -> cmsInt32Number {
    const Cargo& c = *static_cast<const Cargo*>(p);
    const double in[3] = {in16[0] / 65535.0, in16[1] / 65535.0, in16[2] / 65535.0};
    double out[3];
    const double b[3] = {c.black->X, c.black->Y, c.black->Z},
                 wp[3] = {c.white->X, c.white->Y, c.white->Z};
    if (c.forward) {
      const double rgb[3] = {in[0], in[1], in[2]};
      double v[3];
      cmsDoTransform(c.t, rgb, v, 1);
      for (int k = 0; k < 3; ++k) v[k] = b[k] + v[k] * (1 - b[k] / wp[k]);
      const cmsCIEXYZ x = {v[0], v[1], v[2]};
      cmsCIELab lab;
      cmsXYZ2Lab(c.white, &lab, &x);
      out[0] = lab.L / 100;
      out[1] = (lab.a + 128) / 255;
      out[2] = (lab.b + 128) / 255;
    } else {
      const cmsCIELab lab = {in[0] * 100.0, in[1] * 255.0 - 128, in[2] * 255.0 - 128};
      cmsCIEXYZ x;
      cmsLab2XYZ(c.white, &x, &lab);
      double v[3] = {x.X, x.Y, x.Z}, rgb[3];
      for (int k = 0; k < 3; ++k) v[k] = (v[k] - b[k]) / (1 - b[k] / wp[k]);
      cmsDoTransform(c.t, v, rgb, 1);
      for (int k = 0; k < 3; ++k) out[k] = rgb[k];
    }
    for (int k = 0; k < 3; ++k)
      out16[k] = cmsUInt16Number(std::lround(std::min(1.0, std::max(0.0, out[k])) * 65535));
    return TRUE;
  };
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigInputClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
  for (const bool forward : {true, false}) {
    Cargo c{forward ? cmsCreateTransform(srgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, 1, 0)
                    : cmsCreateTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_RGB_DBL, 1, 0),
            &black, w, forward};
    // The 'A', grid and 'B' stages of the v4 table types.
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample, &c, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(h, forward ? cmsSigAToB0Tag : cmsSigBToA0Tag, lut);
    cmsPipelineFree(lut);
    cmsDeleteTransform(c.t);
  }
  cmsWriteTag(h, cmsSigMediaWhitePointTag, w);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "v4 LUT scanner");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  cmsCloseProfile(srgb);
  cmsCloseProfile(xyz);
  return Saved(h);
}

// A v4 source's perceptual black goes as Little CMS takes it: into a v2
// destination as it is (Little CMS compensates only into v4 profiles), and
// into a v4 destination from the source's black to the destination's. The
// same pair with the black moved to 0 (what compensation would do) breaks
// the bound.
TEST(FrontendPairs, AV4PerceptualBlackGoesAsLittleCmsTakesIt) {
  const std::vector<uint8_t> scanner = V4LutScanner();
  const std::vector<uint8_t> srgb =
      MatrixProfile(kSrgbPrimaries, D65(), 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  PairOptions perceptual, saturation, moved;
  saturation.iccIntent = 2;
  moved.bpc = true;
  struct Case {
    const char* what;
    const std::vector<uint8_t>& src;
    const std::vector<uint8_t>& dst;
    const PairOptions& options;
  };
  const Case cases[] = {
      {"v4 into v2, perceptual", scanner, srgb, perceptual},
      {"v4 into v2, saturation", scanner, srgb, saturation},
      {"v2 into v4, perceptual", srgb, scanner, perceptual},
      {"v4 into v4, perceptual", scanner, scanner, perceptual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineProfile s, d;
    ASSERT_TRUE(ResolvePair("src", c.src, "in", "dst", c.dst, c.options, s, d).ok());
    const Stats st = Compare(c.src, c.dst, s, d, PairEngineIntent(c.options), c.options);
    EXPECT_LE(st.mean, 0.25);
    EXPECT_LE(st.p99, 1.0);
    std::printf("%s: mean %.3f p99 %.3f max %.3f\n", c.what, st.mean, st.p99, st.max);
  }
  EngineProfile s, d;
  ASSERT_TRUE(ResolvePair("src", scanner, "in", "dst", srgb, moved, s, d).ok());
  const Stats st = Compare(scanner, srgb, s, d, PairEngineIntent(moved), perceptual);
  EXPECT_GT(st.p99, 1.0) << "the black moved to 0 must break the bound";
  std::printf("v4 into v2 with the black moved: mean %.3f p99 %.3f\n", st.mean, st.p99);
}

// 8-bit images into a linear-light destination: the engine reads sample k
// at 256 k of its input tables and keeps the high byte of its 16-bit
// results, both low by up to a level, which in the darks of linear light is
// several units of L*; the prepared source reads k as k / 255 and the
// prepared destination rounds, as Little CMS does at 8 bits. The same pair
// prepared for 16 bits is outside the bound.
TEST(FrontendPairs, EightBitResultsAreRoundedIntoLinearLight) {
  const std::vector<uint8_t> srgb =
      MatrixProfile(kSrgbPrimaries, D65(), 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  const std::vector<uint8_t> linear = MatrixProfile(kSrgbPrimaries, D65(), 1, {1.0});
  PairOptions rounded, cut;
  rounded.iccIntent = cut.iccIntent = 1;
  rounded.eightBitResult = rounded.eightBitInput = true;
  EngineProfile s, d, cs, cd;
  ASSERT_TRUE(ResolvePair("src", srgb, "in", "dst", linear, rounded, s, d).ok());
  ASSERT_TRUE(ResolvePair("src", srgb, "in", "dst", linear, cut, cs, cd).ok());
  EXPECT_NE(d.summary.find("8-bit rounding"), std::string::npos) << d.summary;
  const Stats good = Compare(srgb, linear, s, d, PairEngineIntent(rounded), rounded, 8);
  const Stats bad = Compare(srgb, linear, cs, cd, PairEngineIntent(cut), cut, 8);
  std::printf(
      "8 bits into linear light: rounded mean %.3f p99 %.3f max %.3f; cut mean %.3f "
      "p99 %.3f max %.3f\n",
      good.mean, good.p99, good.max, bad.mean, bad.p99, bad.max);
  EXPECT_LE(good.mean, 0.25);
  EXPECT_LE(good.p99, 3.0);
  EXPECT_GT(bad.mean, good.mean + 0.08) << "results cut to their high byte must break the bound";
}

// A v4 profile with parametric curves: the library's reader refuses it, info
// gives the reader's rule behind its reason and describes the profile as
// Little CMS reads it.
TEST(FrontendInspect, AProfileTheReaderRefusesIsDescribedThroughLittleCms) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(h, 4.3);
  const std::string text = DescribeProfile("v4.icc", Saved(h));
  for (const char* says :
       {"the library's profile reader refuses it: tag 'rTRC' of type 'para' runs past the end",
        "the reader takes every tone curve in the 'curv' layout",
        "as Little CMS reads it: version 4.3",
        "class 'mntr' (display), colour space 'RGB ', connection space 'XYZ '",
        "media white 0.9642 1.0000 0.8249", "'rTRC': 'para'", "engine: preparation"}) {
    EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
  }
}

}  // namespace

namespace {

// sRGB as a v2 display profile in the engine's form: 'mft2' 'A2B0' and
// 'B2A0' with a Lab connection space, on a grid of `grid` points.
std::vector<uint8_t> EngineFormSrgb(int grid) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
  for (const bool forward : {true, false}) {
    cmsHTRANSFORM t =
        forward ? cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_LabV2_16, 1, cmsFLAGS_NOOPTIMIZE)
                : cmsCreateTransform(lab, TYPE_LabV2_16, srgb, TYPE_RGB_16, 1, cmsFLAGS_NOOPTIMIZE);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(grid), 3, 3, nullptr);
    auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* p) -> cmsInt32Number {
      cmsDoTransform(static_cast<cmsHTRANSFORM>(p), in, out, 1);
      return TRUE;
    };
    cmsStageSampleCLut16bit(clut, sample, t, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(h, forward ? cmsSigAToB0Tag : cmsSigBToA0Tag, lut);
    cmsPipelineFree(lut);
    cmsDeleteTransform(t);
  }
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return Saved(h);
}

// Tables in the engine's form on a grid of fewer than 9 points are sampled
// again through Little CMS, as a destination and as a source: the pair is
// then close to Little CMS; such a destination taken as it is (its partner
// prepared into Lab to meet it) breaks the bound. From 9 points the table
// goes as it is and stays within it.
TEST(FrontendPairs, CoarseGridsAreSampledAgain) {
  const std::vector<uint8_t> srgb =
      MatrixProfile(kSrgbPrimaries, D65(), 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  PairOptions o;
  for (const int grid : {3, 5, 7, 9}) {
    const std::vector<uint8_t> coarse = EngineFormSrgb(grid);
    for (const bool asSource : {false, true}) {
      SCOPED_TRACE(std::to_string(grid) + (asSource ? " points, source" : " points, destination"));
      const std::vector<uint8_t>& src = asSource ? coarse : srgb;
      const std::vector<uint8_t>& dst = asSource ? srgb : coarse;
      EngineProfile s, d;
      ASSERT_TRUE(ResolvePair("src", src, "in", "dst", dst, o, s, d).ok());
      // From 9 points the table goes as it is (as the library's exports take it).
      EXPECT_EQ((asSource ? s : d).unchanged, grid >= 9);
      const Stats sampled = Compare(src, dst, s, d, PairEngineIntent(o), o);
      EXPECT_LE(sampled.p99, grid < 9 ? 1.0 : 3.0);
      EXPECT_LE(sampled.mean, grid < 9 ? 0.25 : 1.0);
      if (asSource) continue;
      EngineProfile lab, asIs;
      ASSERT_TRUE(ResolveProfile(ProfileRole::Source, "src", srgb, 0, "in", lab).ok());
      asIs.bytes = coarse;
      const Stats taken = Compare(src, dst, lab, asIs, PairEngineIntent(o), o);
      std::printf("%d-point destination: resolved p99 %.2f, as it is %.2f\n", grid, sampled.p99,
                  taken.p99);
      if (grid < 9) {
        EXPECT_GT(taken.p99, 3.0) << "a coarse grid as it is must break the bound";
      }
    }
  }
}

}  // namespace
