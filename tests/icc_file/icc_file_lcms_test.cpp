// A real v2 lookup-table profile written by Little CMS (curves, a 17-point
// CLUT and curves saved as 'A2B0', which a v2 profile stores as 'mft2'), read
// by CIccFile and compared with what Little CMS itself reads back.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"

using fixtures::Sig;

namespace {

constexpr int kGrid = 17;
constexpr int kEntries = 256;

// A rising curve from 0 to 65535 for each channel; the channel only bends the middle. At k = 51, x
// is 0.2: channel 0 gives 0.04, stored as 2621, and channel 2 gives 0.048 / 1.04, stored as 3025.
// A swapped channel therefore shows.
std::vector<uint16_t> CurveTable(int channel) {
  std::vector<uint16_t> t(kEntries);
  for (int k = 0; k < kEntries; ++k) {
    double x = double(k) / (kEntries - 1);
    double y = x * x * (1.0 + 0.1 * channel) / (1.0 + 0.1 * channel * x);
    t[k] = uint16_t(y * 65535.0 + 0.5);
  }
  return t;
}

// Keeps the tables as they were handed to Little CMS, so the test can compare against the source
// data as well as against the library's own reading.
struct LcmsProfile {
  std::string path;
  std::vector<uint16_t> in[3], out[3], clut;
};

LcmsProfile WriteLcmsProfile() {
  LcmsProfile p;
  p.path = fixtures::TempProfilePath("lcms_v2_lut.icc");
  cmsToneCurve* inCurves[3];
  cmsToneCurve* outCurves[3];
  for (int c = 0; c < 3; ++c) {
    p.in[c] = CurveTable(c);
    // Output curves take the shapes in the opposite channel order and are reversed to fall, so
    // input and output tables cannot be confused.
    p.out[c] = CurveTable(2 - c);
    std::reverse(p.out[c].begin(), p.out[c].end());
    inCurves[c] = cmsBuildTabulatedToneCurve16(nullptr, kEntries, p.in[c].data());
    outCurves[c] = cmsBuildTabulatedToneCurve16(nullptr, kEntries, p.out[c].data());
  }
  // The first input varies slowest and the last fastest, the order in which the CLUT is stored.
  // Each axis changes each value by a different amount, so swapped axes show. The results stay
  // within 16 bits: the largest first value is 64000 + 592 + 16 = 64608.
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j)
      for (int k = 0; k < kGrid; ++k) {
        p.clut.push_back(uint16_t(i * 4000 + j * 37 + k));
        p.clut.push_back(uint16_t(65535 - j * 4000 - k));
        p.clut.push_back(uint16_t((i * 13 + j * 131 + k * 1031) * 3));
      }
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, inCurves));
  cmsPipelineInsertStage(lut, cmsAT_END,
                         cmsStageAllocCLut16bit(nullptr, kGrid, 3, 3, p.clut.data()));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, outCurves));
  // The stages hold their own copies of the curves, so the originals can go now. The inserted
  // stages belong to the pipeline and are freed with it.
  cmsFreeToneCurveTriple(inCurves);
  cmsFreeToneCurveTriple(outCurves);

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  // The version must be set before the tags are written, because Little CMS picks each tag's
  // stored type from it; a v4 profile would not store this table as 'mft2'.
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigInputClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
  cmsSetHeaderRenderingIntent(h, 1);
  cmsSetHeaderManufacturer(h, Sig("SCAN"));
  cmsSetHeaderModel(h, Sig("M123"));
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Little CMS v2 LUT fixture");
  cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(cprt, "en", "US", "No copyright");
  cmsCIEXYZ white = {0.9642, 1.0, 0.8249};
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
  cmsWriteTag(h, cmsSigCopyrightTag, cprt);
  // EXPECT records a failed save and still lets the handles below be released.
  EXPECT_TRUE(cmsSaveProfileToFile(h, p.path.c_str()));
  cmsCloseProfile(h);
  cmsMLUfree(desc);
  cmsMLUfree(cprt);
  cmsPipelineFree(lut);
  return p;
}

// For a curve built from a table, the estimated table is that table itself, so the values can be
// compared exactly.
std::vector<uint16_t> CurveOf(cmsStage* stage, int c) {
  auto* data = static_cast<_cmsStageToneCurvesData*>(cmsStageData(stage));
  const cmsToneCurve* curve = data->TheCurves[c];
  const cmsUInt16Number* t = cmsGetToneCurveEstimatedTable(curve);
  return std::vector<uint16_t>(t, t + cmsGetToneCurveEstimatedTableEntries(curve));
}

// Sampler callback that appends the three outputs of each node to the vector in cargo. A non-zero
// return continues the walk.
int CollectNode(const cmsUInt16Number[], cmsUInt16Number out[], void* cargo) {
  auto* v = static_cast<std::vector<uint16_t>*>(cargo);
  v->insert(v->end(), out, out + 3);
  return 1;
}

TEST(CIccFileLcms, V2LutProfileMatchesLittleCms) {
  LcmsProfile made = WriteLcmsProfile();
  CIccFile icc;
  ASSERT_EQ(icc.Load(made.path.c_str()), 1);

  cmsHPROFILE h = cmsOpenProfileFromFile(made.path.c_str(), "r");
  ASSERT_NE(h, nullptr);
  const IccHeader& hd = icc.header;
  EXPECT_EQ(hd.version, cmsGetEncodedICCversion(h));
  EXPECT_EQ(hd.version >> 24, 2u);
  EXPECT_EQ(hd.deviceClass, uint32_t(cmsGetDeviceClass(h)));
  EXPECT_EQ(hd.deviceClass, Sig("scnr"));
  EXPECT_EQ(hd.colorSpace, uint32_t(cmsGetColorSpace(h)));
  EXPECT_EQ(hd.colorSpace, Sig("RGB "));
  EXPECT_EQ(hd.pcs, uint32_t(cmsGetPCS(h)));
  EXPECT_EQ(hd.pcs, Sig("Lab "));
  EXPECT_EQ(hd.renderingIntent, cmsGetHeaderRenderingIntent(h));
  EXPECT_EQ(hd.manufacturer, cmsGetHeaderManufacturer(h));
  EXPECT_EQ(hd.model, cmsGetHeaderModel(h));
  EXPECT_EQ(hd.creator, cmsGetHeaderCreator(h));
  EXPECT_EQ(hd.flags, cmsGetHeaderFlags(h));
  EXPECT_EQ(hd.magic, Sig("acsp"));
  struct tm when = {};
  ASSERT_TRUE(cmsGetHeaderCreationDateTime(h, &when));
  // struct tm counts years from 1900 and months from 0, while the header stores the plain values.
  EXPECT_EQ(hd.dateTime[0], when.tm_year + 1900);
  EXPECT_EQ(hd.dateTime[1], when.tm_mon + 1);
  EXPECT_EQ(hd.dateTime[2], when.tm_mday);
  EXPECT_EQ(hd.dateTime[3], when.tm_hour);
  EXPECT_EQ(hd.dateTime[4], when.tm_min);
  EXPECT_EQ(hd.dateTime[5], when.tm_sec);
  std::FILE* f = std::fopen(made.path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(int64_t(hd.profileSize), int64_t(std::ftell(f)));
  std::fclose(f);

  // The counts must agree before the loop, which uses one index for both directories.
  ASSERT_EQ(icc.tagCount, cmsGetTagCount(h));
  for (int k = 0; k < icc.tagCount; ++k)
    EXPECT_EQ(icc.directory[k].signature, uint32_t(cmsGetTagSignature(h, cmsUInt32Number(k))));

  auto* t = dynamic_cast<CLut16Type*>(icc.GetTag(Sig("A2B0")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->typeSignature, Sig("mft2"));
  ASSERT_EQ(t->inputChannels, 3);
  ASSERT_EQ(t->outputChannels, 3);
  ASSERT_EQ(t->gridPoints, kGrid);
  ASSERT_EQ(t->inputEntries, kEntries);
  ASSERT_EQ(t->outputEntries, kEntries);
  // The matrix is 16.16 fixed point, so 0x10000 is 1.0 and these entries belong to an identity.
  EXPECT_EQ(t->matrix[0][0], 0x10000);
  EXPECT_EQ(t->matrix[0][1], 0);
  EXPECT_EQ(t->matrix[1][1], 0x10000);

  // What cmsReadTag returns belongs to the open profile, so the profile is closed only after the
  // last comparison.
  auto* lut = static_cast<cmsPipeline*>(cmsReadTag(h, cmsSigAToB0Tag));
  ASSERT_NE(lut, nullptr);
  cmsStage* s = cmsPipelineGetPtrToFirstStage(lut);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(cmsStageType(s), cmsSigCurveSetElemType);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // Tables are stored one channel after another: channel 2 occupies entries 512 to 767.
    std::vector<uint16_t> ours(t->inputTables + c * kEntries, t->inputTables + (c + 1) * kEntries);
    EXPECT_EQ(ours, CurveOf(s, c));
    EXPECT_EQ(ours, made.in[c]);
  }
  s = cmsStageNext(s);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(cmsStageType(s), cmsSigCLutElemType);
  std::vector<uint16_t> nodes;
  // SAMPLER_INSPECT visits the nodes without changing them, in stored order, giving 17 * 17 * 17 *
  // 3 = 14739 values.
  ASSERT_TRUE(cmsStageSampleCLut16bit(s, CollectNode, &nodes, SAMPLER_INSPECT));
  std::vector<uint16_t> grid(t->grid, t->grid + kGrid * kGrid * kGrid * 3);
  EXPECT_EQ(grid, nodes);
  EXPECT_EQ(grid, made.clut);
  s = cmsStageNext(s);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(cmsStageType(s), cmsSigCurveSetElemType);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    std::vector<uint16_t> ours(t->outputTables + c * kEntries,
                               t->outputTables + (c + 1) * kEntries);
    EXPECT_EQ(ours, CurveOf(s, c));
    EXPECT_EQ(ours, made.out[c]);
  }

  // The other tags Little CMS wrote for a v2 profile.
  auto* d = dynamic_cast<CTextDescriptionType*>(icc.GetTag(Sig("desc")));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->typeSignature, Sig("desc"));
  char ascii[64] = {};
  cmsMLUgetASCII(static_cast<cmsMLU*>(cmsReadTag(h, cmsSigProfileDescriptionTag)), "en", "US",
                 ascii, sizeof ascii);
  // The count includes the terminating zero: the 25-character description is stored as 26.
  EXPECT_EQ(d->asciiCount, std::string(ascii).size() + 1);
  EXPECT_STREQ(d->description, ascii);
  auto* w = dynamic_cast<CXYZType*>(icc.GetTag(Sig("wtpt")));
  ASSERT_NE(w, nullptr);
  auto* white = static_cast<cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag));
  ASSERT_NE(white, nullptr);
  // Both sides come from the same stored integer, 63190 for 0.9642. The tolerance only covers the
  // division; one unit of difference would be about 1.5e-5.
  EXPECT_NEAR(w->x / 65536.0, white->X, 1e-9);
  EXPECT_NEAR(w->y / 65536.0, white->Y, 1e-9);
  EXPECT_NEAR(w->z / 65536.0, white->Z, 1e-9);
  auto* c = dynamic_cast<CTextType*>(icc.GetTag(Sig("cprt")));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->typeSignature, Sig("text"));
  EXPECT_STREQ(c->text, "No copyright");

  cmsCloseProfile(h);
  std::remove(made.path.c_str());
}

}  // namespace
