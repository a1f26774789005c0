// The engine against Little CMS's own transform of the same profile pair,
// kinds 0, 1, 4 and 5, each intent paired with the Little CMS intent that
// reads the same destination tag. The profiles are v2 'mft2' tables written
// by Little CMS from matrix profiles (lcms_profiles.h).
//
// The two differ by design: the engine folds both profiles into one
// 33-point grid and interpolates it tetrahedrally, while Little CMS runs
// each table and interpolates the Lab-input tables trilinearly. A wrong
// tag, a swapped channel or a missed finishing step moves the mean far
// beyond the bounds below (the test shows that for a wrong tag).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "icc/engine/CIccEngine.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
#include "lcms_profiles.h"
#include "scancolor/scancolor.h"

namespace {

constexpr int kPixels = 250000;

struct Paths {
  std::string in, rgb, cmyk;
  ~Paths() {
    for (const std::string* f : {&in, &rgb, &cmyk}) std::remove(f->c_str());
  }
};

const Paths& GetPaths() {
  static const Paths p = {lcms_profiles::WriteInputProfile("lcms_in.icc"),
                          lcms_profiles::WriteOutputProfile(false, "lcms_rgb.icc"),
                          lcms_profiles::WriteOutputProfile(true, "lcms_cmyk.icc")};
  return p;
}

struct Distance {
  double mean = 0;  // mean absolute difference per sample
  int max = 0;
};

// Engine and Little CMS on the same seeded pixels; differences in output
// levels (8- or 16-bit, as the kind's samples).
Distance Measure(int kind, int engineIntent, cmsUInt32Number peerIntent) {
  const Paths& p = GetPaths();
  const bool cmyk = kind == 4 || kind == 5;
  const bool wide = kind == 1 || kind == 5;
  const int outs = cmyk ? 4 : 3;
  CIccEngine e;
  const std::string& dst = cmyk ? p.cmyk : p.rgb;
  EXPECT_EQ(e.SetProfile(p.in.c_str(), dst.c_str(), engineIntent, wide ? 1 : 0, kind, 0, 0, 0),
            kind);
  cmsHPROFILE in = cmsOpenProfileFromFile(p.in.c_str(), "r");
  cmsHPROFILE out = cmsOpenProfileFromFile(dst.c_str(), "r");
  const cmsUInt32Number inFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
  const cmsUInt32Number outFormat =
      cmyk ? (wide ? TYPE_CMYK_16 : TYPE_CMYK_8) : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
  cmsHTRANSFORM t = cmsCreateTransform(in, inFormat, out, outFormat, peerIntent,
                                       cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  EXPECT_NE(t, nullptr);
  Distance d;
  if (t == nullptr) return d;

  std::mt19937 rng(20240517);
  std::vector<uint16_t> src16(size_t(kPixels) * 3);
  for (auto& s : src16) s = uint16_t(rng());
  for (int c = 0; c < 3; ++c) src16[c] = 0, src16[3 + c] = 65535;
  std::vector<uint8_t> src8(src16.size());
  for (size_t k = 0; k < src16.size(); ++k) src8[k] = uint8_t(src16[k] >> 8);

  std::vector<int> ours(size_t(kPixels) * outs), theirs(ours.size());
  if (wide) {
    std::vector<uint16_t> buf(size_t(kPixels) * outs);
    std::copy(src16.begin(), src16.end(), buf.begin());
    EXPECT_EQ(e.Convert2(buf.data(), nullptr, kPixels), 1);
    std::copy(buf.begin(), buf.end(), ours.begin());
    std::vector<uint16_t> peer(ours.size());
    cmsDoTransform(t, src16.data(), peer.data(), kPixels);
    std::copy(peer.begin(), peer.end(), theirs.begin());
  } else {
    std::vector<uint8_t> buf(size_t(kPixels) * outs);
    std::copy(src8.begin(), src8.end(), buf.begin());
    EXPECT_EQ(e.Initial(kPixels), 1);
    EXPECT_EQ(e.Convert2(buf.data(), nullptr, kPixels), 1);
    std::copy(buf.begin(), buf.end(), ours.begin());
    std::vector<uint8_t> peer(ours.size());
    cmsDoTransform(t, src8.data(), peer.data(), kPixels);
    std::copy(peer.begin(), peer.end(), theirs.begin());
  }
  double sum = 0;
  for (size_t k = 0; k < ours.size(); ++k) {
    const int diff = std::abs(ours[k] - theirs[k]);
    sum += diff;
    d.max = std::max(d.max, diff);
  }
  d.mean = sum / double(ours.size());
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return d;
}

TEST(IccEngineLcmsPeer, ProfilesAreWrittenAsMft2) {
  const Paths& p = GetPaths();
  ASSERT_FALSE(p.in.empty());
  ASSERT_FALSE(p.rgb.empty());
  ASSERT_FALSE(p.cmyk.empty());
  CIccFile f;
  ASSERT_EQ(f.Load(p.cmyk.c_str()), 1);
  for (uint32_t sig : {fixtures::Sig("B2A0"), fixtures::Sig("B2A1"), fixtures::Sig("B2A2")}) {
    auto* lut = dynamic_cast<CLut16Type*>(f.GetTag(sig));
    ASSERT_NE(lut, nullptr) << std::hex << sig;
    EXPECT_EQ(lut->gridPoints, 33);
    EXPECT_EQ(lut->outputChannels, 4);
  }
}

TEST(IccEngineLcmsPeer, KindsStayCloseToLittleCms) {
  struct Case {
    int kind;
    double meanBound;  // in output levels
    int maxBound;
  } cases[] = {
      // 8-bit: a correct engine lands near 1 level on average.
      {0, 1.5, 32},
      {4, 1.5, 32},
      // 16-bit: the same distance times 257.
      {1, 1.5 * 257, 32 * 257},
      {5, 1.5 * 257, 32 * 257},
  };
  for (const Case& c : cases) {
    for (int intent = 0; intent < 3; ++intent) {
      const Distance d = Measure(c.kind, intent, lcms_profiles::PeerIntent(intent));
      const double scale = (c.kind == 1 || c.kind == 5) ? 257.0 : 1.0;
      std::printf("kind %d intent %d: mean %.3f max %d (8-bit levels: mean %.3f max %.1f)\n",
                  c.kind, intent, d.mean, d.max, d.mean / scale, d.max / scale);
      SCOPED_TRACE("kind " + std::to_string(c.kind) + " intent " + std::to_string(intent));
      EXPECT_LE(d.mean, c.meanBound);
      EXPECT_LE(d.max, c.maxBound);
    }
  }
}

TEST(IccEngineLcmsPeer, AWrongTagIsFarAway) {
  // Engine intent 1 reads 'B2A2'; Little CMS's relative intent reads 'B2A1'.
  for (int kind : {0, 4}) {
    const Distance d = Measure(kind, 1, INTENT_RELATIVE_COLORIMETRIC);
    std::printf("kind %d, mismatched tags: mean %.3f max %d\n", kind, d.mean, d.max);
    EXPECT_GT(d.mean, 3.0) << kind;
  }
}

}  // namespace
