// RGB LUT profiles made by Little CMS from sRGB, of the kinds the system's
// packages do not install: for the peer test and the preparation benchmark.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace made_profiles {

struct SampleCargo {
  cmsHTRANSFORM transform;
};

inline int SampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
  cmsDoTransform(static_cast<SampleCargo*>(data)->transform, in, out, 1);
  return 1;
}

// [gamma curves,] a grid sampled from `from` to `to`, identity curves.
inline cmsHTRANSFORM Through(std::vector<cmsHPROFILE> chain, cmsUInt32Number fromFormat,
                             cmsUInt32Number toFormat) {
  return cmsCreateMultiprofileTransform(chain.data(), cmsUInt32Number(chain.size()), fromFormat,
                                        toFormat, INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_NOOPTIMIZE);
}

// Takes over `t`.
inline cmsPipeline* SampledPipeline(cmsHTRANSFORM t, bool decode, int grid) {
  SampleCargo cargo{t};
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsToneCurve* curve = cmsBuildGamma(nullptr, decode ? 1.0 / 2.2 : 1.0);
  cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* in[3] = {curve, curve, curve};
  cmsToneCurve* out[3] = {identity, identity, identity};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(grid), 3, 3, nullptr);
  // The grid sees the input through the curve: undo it while sampling.
  cmsToneCurve* undo = cmsReverseToneCurve(curve);
  struct Wrapped {
    SampleCargo* cargo;
    cmsToneCurve* undo;
  } wrapped{&cargo, undo};
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number i[], cmsUInt16Number o[], void* d) -> int {
        auto* w = static_cast<Wrapped*>(d);
        const cmsUInt16Number raw[3] = {cmsEvalToneCurve16(w->undo, i[0]),
                                        cmsEvalToneCurve16(w->undo, i[1]),
                                        cmsEvalToneCurve16(w->undo, i[2])};
        return SampleThrough(raw, o, w->cargo);
      },
      &wrapped, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out));
  cmsFreeToneCurve(undo);
  cmsFreeToneCurve(curve);
  cmsFreeToneCurve(identity);
  cmsDeleteTransform(t);
  return lut;
}

// The profile's bytes as Little CMS writes them; the profile is closed.
inline std::vector<uint8_t> Saved(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

// A display profile with 'A2B0' and 'B2A0' tables of `grid` points sampled
// from sRGB: v4 with a Lab connection space ('mAB '/'mBA '), or v2 with XYZ
// ('mft2'). `intents`: its 'B2A0' desaturates (as a perceptual table may),
// and a colorimetric 'B2A1' is added.
inline std::vector<uint8_t> LutProfile(bool v4, bool intents = false, int grid = 17) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE pcs = v4 ? cmsCreateLab4Profile(nullptr) : cmsCreateXYZProfile();
  const cmsUInt32Number pcsFormat = v4 ? TYPE_Lab_16 : TYPE_XYZ_16;
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, v4 ? 4.3 : 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, v4 ? cmsSigLabData : cmsSigXYZData);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", v4 ? "sRGB as v4 Lab tables" : "sRGB as v2 XYZ tables");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* a2b = SampledPipeline(Through({srgb, pcs}, TYPE_RGB_16, pcsFormat), true, grid);
  cmsWriteTag(h, cmsSigAToB0Tag, a2b);
  cmsPipelineFree(a2b);
  cmsHPROFILE muted = cmsCreateBCHSWabstractProfile(17, 0, 1, 0, -40, 0, 0);
  cmsPipeline* b2a = SampledPipeline(intents ? Through({pcs, muted, srgb}, pcsFormat, TYPE_RGB_16)
                                             : Through({pcs, srgb}, pcsFormat, TYPE_RGB_16),
                                     false, grid);
  cmsWriteTag(h, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(b2a);
  cmsCloseProfile(muted);
  if (intents) {
    cmsPipeline* b2a1 = SampledPipeline(Through({pcs, srgb}, pcsFormat, TYPE_RGB_16), false, grid);
    cmsWriteTag(h, cmsSigBToA1Tag, b2a1);
    cmsPipelineFree(b2a1);
  }
  cmsCloseProfile(pcs);
  cmsCloseProfile(srgb);
  return Saved(h);
}

}  // namespace made_profiles
