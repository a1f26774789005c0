// Profile preparation: what it makes of each kind of profile, that its
// bytes are stable and read by the library's own reader, that profiles in
// the engine's form pass unchanged, and the refusals.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"
#include "icc/engine/CIccEngine.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
#include "icc/prepare/LcmsProfile.h"
#include "icc/prepare/PreparedCache.h"
#include "icc/prepare/ProfilePrepare.h"
#include "icc/prepare/ProfileSampler.h"
#include "installed_profiles.h"
#include "made_profiles.h"
#include "scancolor/scancolor.h"

namespace {

using made_profiles::Saved;

using fixtures::Sig;
using scancolor::PreparedProfile;
using scancolor::PrepareOptions;
using scancolor::ProfileUse;

// A v4 matrix/TRC profile with parametric curves, written by Little CMS.
std::vector<uint8_t> MatrixProfile() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  // Parameters in the order g, a, b, c, d of type 4: (aX + b)^g from d upwards, cX below. The two
  // pieces meet at 0.04045, where both give about 0.0031.
  const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
  // The profile holds its own copy of the curves. The three channels share one curve, so it is
  // freed once.
  cmsFreeToneCurve(curve);
  return Saved(h);
}

// The defaults suit tests that do not care about use, intent or grid size. On a refusal it returns
// false and the cause is in `reason`.
bool Prepare(const std::vector<uint8_t>& bytes, PreparedProfile& out, std::string& reason,
             ProfileUse use = ProfileUse::Any, int intent = 0, int grid = 33) {
  PrepareOptions o;
  o.use = use;
  o.intent = intent;
  o.grid = grid;
  return scancolor::PrepareProfile(bytes.data(), bytes.size(), o, out, reason);
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Prepares each profile twice, compares the bytes, then loads the result with CIccFile and checks
// the tables that were written.
TEST(Prepare, SampledProfilesAreStableAndReadByTheLibrary) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int grid;
    std::vector<uint32_t> tags;  // the lookup tables it must carry
    int outputs;                 // of the 'B2A' tables
    // Looked for inside the full summary, so a fragment is enough, as in the 'mft1' case.
    const char* summary;
  };
  const std::string gs = "/usr/share/color/icc/ghostscript/";
  const Case cases[] = {
      {"v4 matrix/TRC, parametric curves",
       MatrixProfile(),
       33,
       {Sig("A2B0"), Sig("B2A0"), Sig("B2A1"), Sig("B2A2")},
       3,
       "matrix/TRC profile, sampled into 33-point tables"},
      {"v4 CMYK, 'mft2' with XYZ",
       installed_profiles::Read(gs + "ps_cmyk.icc"),
       17,
       {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")},
       4,
       "v4 LUT profile ('mft2' tables, XYZ connection space), sampled into 17-point tables"},
      {"v2 CMYK, 'mft1' B2A tables",
       installed_profiles::Read(gs + "default_cmyk.icc"),
       33,
       {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")},
       4,
       "'mft2'/'mft1' tables, Lab connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read gives an empty vector for a file that cannot be opened, so a machine without the
    // Ghostscript profiles skips those cases.
    if (c.bytes.empty()) continue;  // not installed here
    PreparedProfile a, b;
    std::string reason;
    ASSERT_TRUE(Prepare(c.bytes, a, reason, ProfileUse::Any, 0, c.grid)) << reason;
    ASSERT_TRUE(Prepare(c.bytes, b, reason, ProfileUse::Any, 0, c.grid)) << reason;
    // Equal bytes mean that nothing varying between runs, such as a creation time, may enter the
    // output.
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_FALSE(a.unchanged);
    EXPECT_NE(a.summary.find(c.summary), std::string::npos) << a.summary;

    const std::string path = WriteTemp(a.bytes, "prepared.icc");
    CIccFile f;
    ASSERT_EQ(f.Load(path.c_str()), 1);
    std::remove(path.c_str());
    // Holds for the XYZ case too: sampling moves the profile to a Lab connection space.
    EXPECT_EQ(f.header.pcs, Sig("Lab "));
    EXPECT_EQ(f.header.profileSize, a.bytes.size());
    for (uint32_t sig : c.tags) {
      // The cast gives null both for a missing tag and for a tag of another type, so one check
      // covers the two.
      auto* lut = dynamic_cast<CLut16Type*>(f.GetTag(sig));
      ASSERT_NE(lut, nullptr) << std::hex << sig;
      EXPECT_EQ(lut->gridPoints, c.grid);
      EXPECT_EQ(lut->inputChannels, 3);
      // 'A2B0' leads to the three Lab channels, while the 'B2A' tables lead to the device: 3
      // channels for RGB, 4 for CMYK.
      EXPECT_EQ(lut->outputChannels, sig == Sig("A2B0") ? 3 : c.outputs);
      // 4096 entries is the most an 'mft2' curve table may have.
      EXPECT_LE(lut->inputEntries, 4096);
      EXPECT_LE(lut->outputEntries, 4096);
      ASSERT_NE(lut->grid, nullptr);
      ASSERT_NE(lut->outputTables, nullptr);
    }
    auto* desc = dynamic_cast<CTextDescriptionType*>(f.GetTag(Sig("desc")));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(std::string(desc->description), a.facts.description);
    EXPECT_NE(f.GetTag(Sig("wtpt")), nullptr);
  }
}

TEST(Prepare, EngineFormPassesByteForByte) {
  auto a2b0 = fixtures::MakeLut16({3, 3, 9, 256, 256}, fixtures::IdentityNodes(3, 9));
  const std::vector<uint8_t> input = fixtures::InputProfile(a2b0).Bytes();
  auto b2a = fixtures::LabToDeviceLut(3, 9, fixtures::IdentityNodes(3, 9));
  fixtures::ProfileWriter full = fixtures::OutputProfile(Sig("RGB "), b2a);
  // With all three 'B2A' tables present, no intent needs filling in. With 'B2A0' alone, a relative
  // colorimetric destination would be changed, as the next test shows.
  full.Add(Sig("B2A1"), b2a).Add(Sig("B2A2"), b2a);
  const std::vector<uint8_t> output = full.Bytes();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    ProfileUse use;
    int intent;
  };
  const Case cases[] = {
      {"input profile as a source, relative", &input, ProfileUse::Source, 1},
      {"input profile on its own", &input, ProfileUse::Any, 0},
      {"output profile as a destination, saturation", &output, ProfileUse::Destination, 2},
      {"output profile on its own", &output, ProfileUse::Any, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedProfile p;
    std::string reason;
    ASSERT_TRUE(Prepare(*c.bytes, p, reason, c.use, c.intent)) << reason;
    EXPECT_TRUE(p.unchanged);
    // The flag alone is not enough: the returned bytes must equal the input as well.
    EXPECT_EQ(p.bytes, *c.bytes);
  }
}

// The ICC rule for a destination without the intent's table: its own
// 'B2A0', never the source's (the library's fallback for drivers).
TEST(Prepare, MissingIntentTableIsTheDestinationsOwnB2A0) {
  auto a2b0 = fixtures::MakeLut16({3, 3, 9, 256, 256}, fixtures::IdentityNodes(3, 9));
  // The source's 'B2A0' has other nodes than the destination's, so the converted pixels reveal
  // which of the two tables was used.
  auto srcB2a0 = fixtures::LabToDeviceLut(3, 9, fixtures::RandomNodes(3, 7));
  fixtures::ProfileWriter source = fixtures::InputProfile(a2b0);
  source.Add(Sig("B2A0"), srcB2a0);
  auto dstB2a0 = fixtures::LabToDeviceLut(3, 9, fixtures::RandomNodes(3, 11));
  const std::vector<uint8_t> dst = fixtures::OutputProfile(Sig("RGB "), dstB2a0).Bytes();
  PreparedProfile p;
  std::string reason;
  ASSERT_TRUE(Prepare(dst, p, reason, ProfileUse::Destination, 1)) << reason;
  EXPECT_FALSE(p.unchanged);
  EXPECT_NE(p.summary.find("its own 'B2A0'"), std::string::npos) << p.summary;

  const std::string srcPath = source.WriteTemp("prep_src.icc");
  const std::string original = WriteTemp(dst, "prep_dst.icc");
  const std::string prepared = WriteTemp(p.bytes, "prep_dst_b2a1.icc");
  // Converts one fixed set of pixels in place with a new engine for each call, so the results
  // differ only through the destination file and the intent.
  auto convert = [&](const std::string& dstPath, int engineIntent) {
    CIccEngine e;
    EXPECT_EQ(e.SetProfile(srcPath.c_str(), dstPath.c_str(), engineIntent, ICC_SRC_DEVICE8,
                           ICC_KIND_RGB8, 0, 0, 0),
              ICC_KIND_RGB8);
    std::vector<uint8_t> px(3 * 4096);
    // A repeatable spread of byte values, wrapping at 256: i = 1 gives 37, i = 3 gives 112 and i =
    // 7 gives 261, stored as 5.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + i / 3);
    e.Initial(4096);
    e.Convert2(px.data(), nullptr, 4096);
    return px;
  };
  // Intent 0 reads the destination's own 'B2A0'; this is the reference for both comparisons below.
  const std::vector<uint8_t> own = convert(original, 0);
  // EngineIntent(1) is 2, which reads 'B2A1'. The match shows that preparation put the
  // destination's 'B2A0' there.
  EXPECT_EQ(convert(prepared, scancolor::EngineIntent(1)), own);
  // The library alone falls back to the source's 'B2A0': a different result.
  EXPECT_NE(convert(original, scancolor::EngineIntent(1)), own);
  for (const std::string& f : {srcPath, original, prepared}) std::remove(f.c_str());
}

// An 'mft2' source whose grid runs past the end of the file: Little CMS
// opens it (it reads tables when asked), the library's reader does not.
std::vector<uint8_t> ShortTableProfile() {
  auto lut = fixtures::MakeLut16({3, 3, 33, 256, 256}, fixtures::IdentityNodes(3, 33));
  // The table still declares 33 points, which is 33 * 33 * 33 * 3 = 107811 values, but only 12 are
  // written.
  lut.grid.resize(12);
  return fixtures::InputProfile(lut).Bytes();
}

std::vector<uint8_t> GreyProfile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  std::vector<uint8_t> out = Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  // Freed only after Saved has written and closed the profile.
  cmsFreeToneCurve(gamma);
  return out;
}

TEST(Prepare, RefusalsSayWhy) {
  std::vector<uint8_t> cut = MatrixProfile();
  cut.resize(300);
  std::vector<uint8_t> garbage(1000, 0x41);
  const std::vector<uint8_t> cmyk =
      fixtures::OutputProfile(Sig("CMYK"),
                              fixtures::LabToDeviceLut(4, 3, fixtures::IdentityNodes(3, 3)))
          .Bytes();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ProfileUse use;
    int intent;
    const char* says;
  };
  const Case cases[] = {
      {"abstract Lab", Saved(cmsCreateLab2Profile(nullptr)), ProfileUse::Source, 0,
       "a Lab abstract profile"},
      {"CMYK as a source", cmyk, ProfileUse::Source, 0, "a source profile must be RGB"},
      {"cut short", cut, ProfileUse::Any, 0, "cut short"},
      {"not a profile", garbage, ProfileUse::Any, 0, "Little CMS cannot open it"},
      {"too short", std::vector<uint8_t>(40, 0), ProfileUse::Any, 0, "too short"},
      {"absolute colorimetric, stand-alone", MatrixProfile(), ProfileUse::Any, 3,
       "absolute colorimetric (3) is baked into the tables of a source or destination only"},
      {"engine-form table past the end", ShortTableProfile(), ProfileUse::Source, 0,
       "the library's profile reader refuses it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedProfile p;
    std::string reason;
    EXPECT_FALSE(Prepare(c.bytes, p, reason, c.use, c.intent));
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
  }
}

// A grey source becomes an RGB profile for the engine: its header says RGB,
// the library's reader takes it, and its neutral axis is the grey (the
// engine's figures are in the peer test).
TEST(Prepare, AGreySourceIsPreparedAsAnRgbTable) {
  for (const int intent : {0, 1, 3}) {
    SCOPED_TRACE(intent);
    PreparedProfile p;
    std::string reason;
    ASSERT_TRUE(Prepare(GreyProfile(), p, reason, ProfileUse::Source, intent)) << reason;
    EXPECT_FALSE(p.unchanged);
    EXPECT_EQ(p.facts.colorSpace, Sig("GRAY"));
    EXPECT_NE(p.summary.find("grey profile, as the neutral axis of an RGB table"),
              std::string::npos)
        << p.summary;
    ASSERT_GE(p.bytes.size(), 132u);
    const uint8_t* space = p.bytes.data() + 16;
    EXPECT_EQ(
        uint32_t(space[0]) << 24 | uint32_t(space[1]) << 16 | uint32_t(space[2]) << 8 | space[3],
        Sig("RGB "));
    CIccFile reader;
    EXPECT_EQ(reader.LoadFromMemory(p.bytes.data(), p.bytes.size()), 1);
    // Little CMS reads it too, and gives R = G = B the grey's Lab.
    cmsHPROFILE rgb = cmsOpenProfileFromMem(p.bytes.data(), cmsUInt32Number(p.bytes.size()));
    const std::vector<uint8_t> original = GreyProfile();
    cmsHPROFILE grey = cmsOpenProfileFromMem(original.data(), cmsUInt32Number(original.size()));
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    const cmsUInt32Number peerIntent = cmsUInt32Number(intent == 3 ? 1 : intent);
    cmsHTRANSFORM fromRgb = cmsCreateTransform(rgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, peerIntent,
                                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    cmsHTRANSFORM fromGrey =
        cmsCreateTransform(grey, TYPE_GRAY_16, lab, TYPE_Lab_DBL, cmsUInt32Number(intent),
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_TRUE(fromRgb && fromGrey);
    double worst = 0;
    for (int v = 0; v <= 65535; v += 255) {
      const cmsUInt16Number triple[3] = {cmsUInt16Number(v), cmsUInt16Number(v),
                                         cmsUInt16Number(v)};
      const cmsUInt16Number one = cmsUInt16Number(v);
      cmsCIELab a, b;
      cmsDoTransform(fromRgb, triple, &a, 1);
      cmsDoTransform(fromGrey, &one, &b, 1);
      worst = std::max(worst, cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
    }
    EXPECT_LE(worst, 0.1);
    cmsDeleteTransform(fromRgb);
    cmsDeleteTransform(fromGrey);
    cmsCloseProfile(lab);
    cmsCloseProfile(grey);
    cmsCloseProfile(rgb);
  }
}

// The engine numbers relative colorimetric and saturation the other way round from ICC, so callers
// must map the intent before SetProfile.
TEST(Prepare, EngineIntentsFollowTheTagsTheEngineReads) {
  // ICC 1 (relative) must reach 'B2A1', which the engine reads for its 2.
  EXPECT_EQ(scancolor::EngineIntent(0), 0);
  EXPECT_EQ(scancolor::EngineIntent(1), 2);
  // Saturation is the other half of the swap: the engine's 1 reads 'B2A2'.
  EXPECT_EQ(scancolor::EngineIntent(2), 1);
  // Absolute colorimetric has no engine number; -1 marks that, and preparation refuses this intent
  // too.
  EXPECT_EQ(scancolor::EngineIntent(3), -1);
}

// The cache gives what preparation gives, refusals and reasons included;
// the same bytes and options are prepared once; other options, other bytes
// (one byte changed) and entries pushed out by many others are prepared again.
TEST(PreparedCache, GivesWhatPreparationGivesOnce) {
  const std::vector<uint8_t> matrix = MatrixProfile();
  std::vector<uint8_t> changed = matrix;
  changed[changed.size() - 1] ^= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ProfileUse use;
    int intent, grid;
    scancolor::PreparedConnection connection = scancolor::PreparedConnection::LabV2;
    bool bpc = false;
  };
  // Each option is part of the key: the same bytes prepared in another
  // connection space or with black point compensation are other entries.
  const Case cases[] = {
      {"matrix source", matrix, ProfileUse::Source, 0, 33},
      {"matrix destination", matrix, ProfileUse::Destination, 1, 33},
      {"matrix, another grid", matrix, ProfileUse::Source, 0, 17},
      {"matrix, XYZ", matrix, ProfileUse::Source, 0, 33, scancolor::PreparedConnection::Xyz},
      {"matrix destination, black point compensation", matrix, ProfileUse::Destination, 1, 33,
       scancolor::PreparedConnection::LabV2, true},
      {"one byte changed", changed, ProfileUse::Source, 0, 33},
      {"LUT destination", made_profiles::LutProfile(true, true, 9), ProfileUse::Destination, 0, 33},
      {"grey, refused", GreyProfile(), ProfileUse::Any, 0, 33},
  };
  scancolor::ClearPreparedCache();
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? ", cached" : ", first"));
      PreparedProfile direct, cached;
      std::string directReason, cachedReason;
      PrepareOptions o;
      o.use = c.use, o.intent = c.intent, o.grid = c.grid;
      o.connection = c.connection, o.bpc = c.bpc;
      const bool ok =
          scancolor::PrepareProfile(c.bytes.data(), c.bytes.size(), o, direct, directReason);
      EXPECT_EQ(
          scancolor::PrepareProfileCached(c.bytes.data(), c.bytes.size(), o, cached, cachedReason),
          ok);
      EXPECT_EQ(cached.bytes, direct.bytes);
      EXPECT_EQ(cached.summary, direct.summary);
      EXPECT_EQ(cached.unchanged, direct.unchanged);
      EXPECT_EQ(cachedReason, directReason);
    }
  }
  const size_t n = sizeof cases / sizeof cases[0];
  scancolor::PreparedCacheCounts use = scancolor::PreparedCacheUse();
  EXPECT_EQ(use.misses, n);
  EXPECT_EQ(use.hits, n);
  // Twenty other grids push the first entries out; they are prepared again,
  // with the same result.
  PrepareOptions o;
  o.use = ProfileUse::Source;
  PreparedProfile p, first;
  std::string reason;
  ASSERT_TRUE(Prepare(matrix, first, reason, ProfileUse::Source));
  for (int grid = 2; grid < 22; ++grid) {
    o.grid = grid;
    ASSERT_TRUE(scancolor::PrepareProfileCached(matrix.data(), matrix.size(), o, p, reason));
  }
  o.grid = 33;
  const size_t misses = scancolor::PreparedCacheUse().misses;
  ASSERT_TRUE(scancolor::PrepareProfileCached(matrix.data(), matrix.size(), o, p, reason));
  EXPECT_EQ(scancolor::PreparedCacheUse().misses, misses + 1);
  EXPECT_LE(scancolor::PreparedCacheUse().entries, 16u);
  EXPECT_EQ(p.bytes, first.bytes);
}

}  // namespace

namespace {

std::vector<uint8_t> WithClass(std::vector<uint8_t> bytes, uint32_t deviceClass) {
  for (int i = 0; i < 4; ++i) bytes[12 + i] = uint8_t(deviceClass >> (24 - 8 * i));
  return bytes;
}

bool HasTag(const std::vector<uint8_t>& bytes, uint32_t sig) {
  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  const bool has = h && cmsIsTag(h, cmsTagSignature(sig));
  if (h) cmsCloseProfile(h);
  return has;
}

// Little CMS's transforms from the device to Lab and back at `intent`.
void LittleCmsBothWays(const std::vector<uint8_t>& bytes, int intent, bool& toLab, bool& fromLab) {
  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  toLab = fromLab = false;
  if (h) {
    const cmsUInt32Number format =
        cmsGetColorSpace(h) == cmsSigCmykData ? TYPE_CMYK_16 : TYPE_RGB_16;
    cmsHTRANSFORM a = cmsCreateTransform(h, format, lab, TYPE_Lab_16, cmsUInt32Number(intent), 0);
    cmsHTRANSFORM b = cmsCreateTransform(lab, TYPE_Lab_16, h, format, cmsUInt32Number(intent), 0);
    toLab = a != nullptr;
    fromLab = b != nullptr;
    if (a) cmsDeleteTransform(a);
    if (b) cmsDeleteTransform(b);
    cmsCloseProfile(h);
  }
  cmsCloseProfile(lab);
}

// The library's exports with `src` to `dst` at the engine's `intent`: set
// up, and a few pixels converted.
bool ExportsConvert(const std::string& src, const std::string& dst, int intent, bool cmyk) {
  const int kind = cmyk ? ICC_KIND_CMYK8 : ICC_KIND_RGB8;
  if (KS_Icc_SetProfile(src.c_str(), dst.c_str(), intent, ICC_SRC_DEVICE8, kind) != kind)
    return false;
  std::vector<uint8_t> px(4 * 64);
  for (size_t i = 0; i < 3 * 64; ++i) px[i] = uint8_t(i * 13);
  return KS_Icc_Initial(64) == 1 && KS_Icc_Convert2(px.data(), nullptr, 64) == 1;
}

}  // namespace

// Matrix/TRC profiles are evaluated by the sampler itself, in Little CMS's
// own steps; the tables must equal, bit for bit, those sampled through
// Little CMS's transforms, in every form the sampler makes, on every
// installed matrix/TRC profile and on made ones (v2 and v4, parametric,
// tabulated and linear curves, a different curve on each channel).
TEST(Prepare, DirectMatrixSamplingEqualsLittleCmsTransforms) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (const std::string& path : installed_profiles::List())
    cases.push_back({installed_profiles::ShortName(path), installed_profiles::Read(path)});
  cases.push_back({"made v4 sRGB curves", MatrixProfile()});
  {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 5003);
    const cmsCIExyYTRIPLE primaries = {
        {0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    cmsUInt16Number ramp[3][256];
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      ramp[0][i] = cmsUInt16Number(std::lround(65535.0 * x * x));
      ramp[1][i] = cmsUInt16Number(std::lround(65535.0 * std::sqrt(x)));
      ramp[2][i] = cmsUInt16Number(std::lround(65535.0 * x * (2.0 - x)));
    }
    cmsToneCurve* tab[3];
    for (int c = 0; c < 3; ++c) tab[c] = cmsBuildTabulatedToneCurve16(nullptr, 256, ramp[c]);
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, tab);
    cmsSetProfileVersion(h, 2.1);
    cases.push_back({"made v2 tabulated curves, one a channel", Saved(h)});
    for (cmsToneCurve* t : tab) cmsFreeToneCurve(t);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* mixed[3] = {linear, gamma, linear};
    h = cmsCreateRGBProfile(&white, &primaries, mixed);
    cmsSetProfileVersion(h, 4.3);
    cases.push_back({"made v4 linear and gamma curves", Saved(h)});
    cmsFreeToneCurve(linear);
    cmsFreeToneCurve(gamma);
  }
  int direct = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scancolor::LcmsProfile profile;
    std::string reason;
    ASSERT_TRUE(profile.Open(c.bytes.data(), c.bytes.size(), reason)) << reason;
    if (!scancolor::EvaluatedDirectly(profile.Handle())) continue;
    ++direct;
    for (const int grid : {33, 17}) {
      for (const auto connection : {scancolor::Connection::LabV2, scancolor::Connection::Xyz}) {
        for (int intent = 0; intent < 4; ++intent) {
          for (const bool bpc : {false, true}) {
            if (intent == 3 && bpc) continue;
            SCOPED_TRACE("grid " + std::to_string(grid) + ", XYZ " +
                         std::to_string(connection == scancolor::Connection::Xyz) + ", intent " +
                         std::to_string(intent) + ", bpc " + std::to_string(bpc));
            for (const bool source : {true, false}) {
              scancolor::SampleForm form;
              form.grid = grid;
              form.connection = connection;
              form.iccIntent = intent;
              form.bpc = bpc;
              scancolor::Lut16Table fast, general;
              std::string a, b;
              const auto sample =
                  source ? scancolor::SampleDeviceToPcs : scancolor::SamplePcsToDevice;
              ASSERT_TRUE(sample(profile, form, fast, a)) << a;
              form.throughTransform = true;
              ASSERT_TRUE(sample(profile, form, general, b)) << b;
              EXPECT_EQ(fast.grid, general.grid);
              EXPECT_EQ(fast.outputs, general.outputs);
              EXPECT_EQ(fast.inputEntries, general.inputEntries);
              EXPECT_EQ(fast.outputEntries, general.outputEntries);
              EXPECT_TRUE(fast.inputCurves == general.inputCurves);
              EXPECT_TRUE(fast.outputCurves == general.outputCurves);
              ASSERT_EQ(fast.nodes.size(), general.nodes.size());
              size_t differ = 0;
              for (size_t n = 0; n < fast.nodes.size(); ++n)
                differ += fast.nodes[n] != general.nodes[n];
              EXPECT_EQ(differ, 0u) << (source ? "source" : "destination");
            }
          }
        }
      }
    }
  }
  // The installed set holds many matrix/TRC profiles (colord's among them).
  EXPECT_GE(direct, 6);
}

// What `scancolor profile` writes keeps both directions of the original:
// 'A2B0' (and the 'A2B1', 'A2B2' it has) wherever the original reads
// colours, CMYK outputs included, and 'B2A0' to 'B2A2' for displays,
// outputs, grey profiles (as RGB) and the input profiles that have a
// 'B2A0'. Every copy of every installed profile and of made ones loads in
// Little CMS both ways at every intent, and in the library's exports both
// ways (as a destination only for CMYK, which the engine does not take as
// a source) at every intent.
TEST(Prepare, EveryPreparedProfileWorksBothWaysInTheLibraryAndLittleCms) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (const std::string& path : installed_profiles::List())
    cases.push_back({installed_profiles::ShortName(path), installed_profiles::Read(path)});
  auto a2b0 = fixtures::MakeLut16({3, 3, 9, 256, 256}, fixtures::IdentityNodes(3, 9));
  fixtures::ProfileWriter scanner = fixtures::InputProfile(a2b0);
  scanner.Add(Sig("B2A0"), fixtures::LabToDeviceLut(3, 9, fixtures::RandomNodes(3, 7)));
  cases.push_back({"engine-form scanner with 'B2A0' only", scanner.Bytes()});
  cases.push_back({"v4 LUT scanner", WithClass(made_profiles::LutProfile(true), Sig("scnr"))});
  cases.push_back({"v4 LUT display", made_profiles::LutProfile(true, true)});
  cases.push_back({"v2 XYZ LUT display", made_profiles::LutProfile(false)});
  cases.push_back({"v4 matrix/TRC", MatrixProfile()});
  cases.push_back({"grey, gamma 2.2", GreyProfile()});

  PreparedProfile anchor;
  std::string reason;
  ASSERT_TRUE(Prepare(MatrixProfile(), anchor, reason)) << reason;
  const std::string anchorPath = WriteTemp(anchor.bytes, "anchor.icc");
  int prepared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedProfile p;
    if (!Prepare(c.bytes, p, reason)) {
      // Only profiles the engine has no use for are refused.
      EXPECT_TRUE(p.facts.colorSpace == Sig("Lab ") ||
                  (p.facts.deviceClass != Sig("scnr") && p.facts.deviceClass != Sig("mntr") &&
                   p.facts.deviceClass != Sig("prtr")))
          << reason;
      continue;
    }
    ++prepared;
    const bool cmyk = p.facts.colorSpace == Sig("CMYK");
    const bool scannerClass = p.facts.deviceClass == Sig("scnr");
    const bool readsBack = !scannerClass || HasTag(c.bytes, Sig("B2A0"));
    EXPECT_TRUE(HasTag(p.bytes, Sig("A2B0")));
    for (const uint32_t b2a : {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")})
      EXPECT_EQ(HasTag(p.bytes, b2a), readsBack) << std::hex << b2a;
    for (const uint32_t a2b : {Sig("A2B1"), Sig("A2B2")})
      EXPECT_EQ(HasTag(p.bytes, a2b), HasTag(c.bytes, a2b)) << std::hex << a2b;
    // A name of its own: the exports keep the profiles of names they have seen.
    const std::string path = WriteTemp(p.bytes, "both_ways_" + std::to_string(prepared) + ".icc");
    for (int intent = 0; intent < 3; ++intent) {
      SCOPED_TRACE(intent);
      bool toLab = false, fromLab = false;
      LittleCmsBothWays(p.bytes, intent, toLab, fromLab);
      EXPECT_TRUE(toLab);
      EXPECT_EQ(fromLab, readsBack);
      const int engineIntent = scancolor::EngineIntent(intent);
      if (!cmyk) {
        EXPECT_TRUE(ExportsConvert(path, anchorPath, engineIntent, false));
      }
      if (readsBack) {
        EXPECT_TRUE(ExportsConvert(anchorPath, path, engineIntent, cmyk));
      }
    }
    std::remove(path.c_str());
  }
  std::remove(anchorPath.c_str());
  EXPECT_GE(prepared, 5);
}
