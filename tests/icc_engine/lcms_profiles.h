// Real profile pairs written by Little CMS, for the peer test and the
// benchmark: v2 profiles whose 'A2B0' and 'B2An' tags are 'mft2' tables
// sampled from matrix-shaper profiles (sRGB and two other RGB spaces) and
// from simple CMYK separations of sRGB. The Lab values in the tables are in
// the v2 16-bit encoding, which Little CMS reads back as the same colours.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"

namespace lcms_profiles {

constexpr int kGrid = 33;

// A transform handed to the samplers, plus how to finish its result.
struct Cargo {
  cmsHTRANSFORM transform = nullptr;
  int separation = -1;  // -1: the transform's own 16-bit result; 0..2: a CMYK separation
};

inline cmsToneCurve* Linear256() {
  cmsUInt16Number v[256];
  for (int k = 0; k < 256; ++k) v[k] = cmsUInt16Number(k * 257);
  return cmsBuildTabulatedToneCurve16(nullptr, 256, v);
}

// Samples of an sRGB-like decoding curve, for the input profile's input
// curves: the grid then holds linear RGB to Lab.
inline cmsToneCurve* Decoding(int entries) {
  cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* parametric = cmsBuildParametricToneCurve(nullptr, 4, params);
  std::vector<cmsUInt16Number> v(entries);
  for (int k = 0; k < entries; ++k)
    v[k] = cmsEvalToneCurve16(parametric,
                              cmsUInt16Number((k * 65535 + (entries - 1) / 2) / (entries - 1)));
  cmsFreeToneCurve(parametric);
  return cmsBuildTabulatedToneCurve16(nullptr, entries, v.data());
}

inline int Sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
  auto* cargo = static_cast<Cargo*>(data);
  if (cargo->separation < 0) {
    cmsDoTransform(cargo->transform, in, out, 1);
    return 1;
  }
  double rgb[3];
  cmsDoTransform(cargo->transform, in, rgb, 1);
  double c = 1 - std::clamp(rgb[0], 0.0, 1.0), m = 1 - std::clamp(rgb[1], 0.0, 1.0),
         y = 1 - std::clamp(rgb[2], 0.0, 1.0);
  const double low = std::min(c, std::min(m, y));
  double k = 0;
  // Separation 0: all of the grey as black; 2: half of it; 1: no black.
  if (cargo->separation == 0) k = low;
  if (cargo->separation == 2) k = low / 2;
  c -= k, m -= k, y -= k;
  const double cmyk[4] = {c, m, y, k};
  for (int i = 0; i < 4; ++i) out[i] = cmsUInt16Number(std::lround(cmyk[i] * 65535));
  return 1;
}

// [curves, 33-point grid, curves], 3 inputs and `outputs` outputs.
inline cmsPipeline* SampledLut(int outputs, Cargo& cargo, cmsToneCurve* inputCurve) {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, outputs);
  cmsToneCurve* in[3] = {inputCurve, inputCurve, inputCurve};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, kGrid, 3, outputs, nullptr);
  cmsStageSampleCLut16bit(clut, Sampler, &cargo, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsToneCurve* linear = Linear256();
  cmsToneCurve* out[4] = {linear, linear, linear, linear};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, out));
  cmsFreeToneCurve(linear);
  return lut;
}

inline cmsHPROFILE Placeholder(cmsProfileClassSignature cls, cmsColorSpaceSignature space,
                               const char* description) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cls);
  cmsSetColorSpace(h, space);
  cmsSetPCS(h, cmsSigLabData);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", description);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return h;
}

// An RGB matrix-shaper profile: sRGB, or primaries and a plain gamma.
inline cmsHPROFILE MatrixProfile(int which) {
  if (which == 0) return cmsCreate_sRGBProfile();
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  cmsCIExyYTRIPLE primaries;
  double gamma;
  if (which == 1) {  // wide primaries, gamma 2.2
    primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    gamma = 2.2;
  } else {  // narrower green, gamma 1.8
    primaries = {{0.625, 0.34, 1}, {0.28, 0.595, 1}, {0.155, 0.07, 1}};
    gamma = 1.8;
  }
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return h;
}

// The RGB input profile: 'A2B0' only, linearising input curves of 1024
// entries and a grid of linear sRGB to Lab.
inline std::string WriteInputProfile(const std::string& name) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The grid's inputs are linear, so the sampler encodes them first.
  cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* ids[3] = {identity, identity, identity};
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsHPROFILE linear = cmsCreateRGBProfile(&white, &primaries, ids);
  Cargo cargo;
  cargo.transform = cmsCreateTransform(linear, TYPE_RGB_16, lab, TYPE_LabV2_16,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsToneCurve* decode = Decoding(1024);
  cmsPipeline* lut = SampledLut(3, cargo, decode);
  cmsHPROFILE h = Placeholder(cmsSigInputClass, cmsSigRgbData, "scancolor test sRGB input");
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  const std::string path = fixtures::TempProfilePath(name);
  const bool ok = cmsSaveProfileToFile(h, path.c_str());
  cmsPipelineFree(lut);
  cmsFreeToneCurve(decode);
  cmsFreeToneCurve(identity);
  cmsDeleteTransform(cargo.transform);
  cmsCloseProfile(h);
  cmsCloseProfile(linear);
  cmsCloseProfile(lab);
  return ok ? path : std::string();
}

// An output profile with three distinct tables: RGB 'B2A0' from sRGB,
// 'B2A1' and 'B2A2' from the other two matrix profiles; CMYK 'B2A0' with
// all of the grey as black, 'B2A1' without black, 'B2A2' with half.
inline std::string WriteOutputProfile(bool cmyk, const std::string& name) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE h = Placeholder(cmyk ? cmsSigOutputClass : cmsSigDisplayClass,
                              cmyk ? cmsSigCmykData : cmsSigRgbData,
                              cmyk ? "scancolor test CMYK output" : "scancolor test RGB output");
  const cmsTagSignature tags[3] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag};
  for (int t = 0; t < 3; ++t) {
    cmsHPROFILE device = MatrixProfile(cmyk ? 0 : t);
    Cargo cargo;
    cargo.separation = cmyk ? t : -1;
    cargo.transform =
        cmsCreateTransform(lab, TYPE_LabV2_16, device, cmyk ? TYPE_RGB_DBL : TYPE_RGB_16,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsToneCurve* linear = Linear256();
    cmsPipeline* lut = SampledLut(cmyk ? 4 : 3, cargo, linear);
    cmsWriteTag(h, tags[t], lut);
    cmsPipelineFree(lut);
    cmsFreeToneCurve(linear);
    cmsDeleteTransform(cargo.transform);
    cmsCloseProfile(device);
  }
  const std::string path = fixtures::TempProfilePath(name);
  const bool ok = cmsSaveProfileToFile(h, path.c_str());
  cmsCloseProfile(h);
  cmsCloseProfile(lab);
  return ok ? path : std::string();
}

// The Little CMS intent that reads the tag the engine's intent reads: the
// engine takes 'B2A2' for intent 1 and 'B2A1' for intent 2.
inline cmsUInt32Number PeerIntent(int engineIntent) {
  switch (engineIntent) {
    case 1:
      return INTENT_SATURATION;
    case 2:
      return INTENT_RELATIVE_COLORIMETRIC;
    default:
      return INTENT_PERCEPTUAL;
  }
}

}  // namespace lcms_profiles
