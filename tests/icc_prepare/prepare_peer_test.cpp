// Prepared profiles through the library's engine against Little CMS's own
// transform of the original pair, on the profiles the system installed:
// every RGB source with a sample of the RGB destinations and with every
// CMYK destination, in the three intents, on a fixed image of 16-bit RGB
// that covers the cube.
// Both results are taken back to Lab through the original destination
// (relative colorimetric) and compared by CIEDE2000.
//
// The engine's connection space is v2 Lab in 16 bits, which holds a and b
// from -128 to 128 only: colours of the very wide sources (ProPhoto, CIE RGB,
// Wide Gamut) beyond that cannot pass it, so each pair is measured on the
// cube colours whose Lab under the source fits (the count is printed).
//
// Pairs are sampled so that the suite stays short: all matrix/TRC pairs
// whose indices sum to a multiple of 7 (intents do not differ for them),
// and every pair with a LUT profile in all three intents.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "icc/engine/CIccEngine.h"
#include "icc/prepare/ProfilePrepare.h"
#include "installed_profiles.h"
#include "made_profiles.h"
#include "scancolor/scancolor.h"

namespace {

using scancolor::PreparedProfile;
using scancolor::PrepareOptions;
using scancolor::ProfileUse;

// The fixed image: a 13-point cube (its corners, edges and grey axis) and
// seeded colours between its nodes, where interpolation errors show.
constexpr int kCube = 13;
constexpr int kBetween = 2800;
constexpr int kColours = kCube * kCube * kCube + kBetween;

struct Profile {
  std::string path, name;
  std::vector<uint8_t> bytes;
  scancolor::ProfileFacts facts;
  bool lut = false;
};

// A prepared profile in a file of its own, for the engine's reader.
struct PreparedFile {
  std::string path;
  explicit PreparedFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    // Suites run side by side: each process keeps to its own names.
    path = ::testing::TempDir() + "prepared_" + std::to_string(::getpid()) + "_" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~PreparedFile() { std::remove(path.c_str()); }
};

struct Stats {
  double mean = 0, p99 = 0, max = 0;
};

Stats Summarise(std::vector<double> d) {
  Stats s;
  if (d.empty()) return s;
  std::sort(d.begin(), d.end());
  double sum = 0;
  for (double v : d) sum += v;
  s.mean = sum / d.size();
  s.p99 = d[std::min(d.size() - 1, size_t(0.99 * d.size()))];
  s.max = d.back();
  return s;
}

std::vector<uint16_t> CubeImage() {
  std::vector<uint16_t> out;
  for (int r = 0; r < kCube; ++r)
    for (int g = 0; g < kCube; ++g)
      for (int b = 0; b < kCube; ++b)
        for (int v : {r, g, b}) out.push_back(uint16_t(v * 65535 / (kCube - 1)));
  std::mt19937 rng(14);
  for (int i = 0; i < 3 * kBetween; ++i) out.push_back(uint16_t(rng() >> 16));
  return out;
}

cmsHPROFILE Open(const Profile& p) {
  return cmsOpenProfileFromMem(p.bytes.data(), cmsUInt32Number(p.bytes.size()));
}

// Device values of the destination to Lab, through the original profile.
std::vector<double> ToLab(const Profile& dst, const std::vector<uint16_t>& device, int channels) {
  cmsHPROFILE d = Open(dst);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t =
      cmsCreateTransform(d, channels == 4 ? TYPE_CMYK_16 : TYPE_RGB_16, lab, TYPE_Lab_DBL,
                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  const size_t n = device.size() / channels;
  std::vector<double> out(3 * n);
  cmsDoTransform(t, device.data(), out.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(d);
  return out;
}

// Each profile is prepared once per use, intent and black point rule.
const PreparedFile* Prepared(const Profile& p, ProfileUse use, int iccIntent, std::string& error,
                             scancolor::V4Black v4Black = scancolor::V4Black::Default) {
  static std::map<std::string, std::unique_ptr<PreparedFile>> cache;
  const std::string key = p.path + (use == ProfileUse::Source ? "#s" : "#d") +
                          std::to_string(iccIntent) + "#" + std::to_string(int(v4Black));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  PrepareOptions o;
  o.use = use;
  o.intent = iccIntent;
  o.v4Black = v4Black;
  PreparedProfile out;
  if (!scancolor::PrepareProfile(p.bytes.data(), p.bytes.size(), o, out, error)) return nullptr;
  auto file = std::make_unique<PreparedFile>(out.bytes, std::to_string(cache.size()) + ".icc");
  return (cache[key] = std::move(file)).get();
}

// The engine's result for a pair, through the same preparation the program uses
// (Little CMS's black point rule for v4 destinations as the pair gets it).
// `srcFile` stands in for the source's preparation when given.
bool EngineResult(const Profile& src, const Profile& dst, int iccIntent, int engineIntent,
                  const PreparedFile* srcFile, std::vector<uint16_t>& out, std::string& error) {
  const scancolor::V4Black rule = scancolor::PairMovesBlack(src.bytes, dst.bytes, iccIntent)
                                      ? scancolor::V4Black::Moved
                                      : scancolor::V4Black::Kept;
  const PreparedFile* ps =
      srcFile ? srcFile : Prepared(src, ProfileUse::Source, iccIntent, error, rule);
  const PreparedFile* pd = Prepared(dst, ProfileUse::Destination, iccIntent, error, rule);
  if (!ps || !pd) return false;
  const PreparedFile &fs = *ps, &fd = *pd;
  const bool cmyk = dst.facts.colorSpace == 0x434D594Bu;
  const int kind = cmyk ? ICC_KIND_CMYK16 : ICC_KIND_RGB16;
  CIccEngine e;
  if (e.SetProfile(fs.path.c_str(), fd.path.c_str(), engineIntent, ICC_SRC_DEVICE16, kind, 0, 0,
                   0) != kind) {
    error = "the engine refused the prepared pair";
    return false;
  }
  const std::vector<uint16_t> cube = CubeImage();
  const int n = int(cube.size() / 3);
  out.assign(size_t(n) * (cmyk ? 4 : 3), 0);
  std::copy(cube.begin(), cube.end(), out.begin());
  return e.Convert2(out.data(), nullptr, n) == 1;
}

std::vector<uint16_t> PeerResult(const Profile& src, const Profile& dst, int iccIntent) {
  const bool cmyk = dst.facts.colorSpace == 0x434D594Bu;
  cmsHPROFILE s = Open(src), d = Open(dst);
  cmsHTRANSFORM t =
      cmsCreateTransform(s, TYPE_RGB_16, d, cmyk ? TYPE_CMYK_16 : TYPE_RGB_16,
                         cmsUInt32Number(iccIntent), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  const std::vector<uint16_t> cube = CubeImage();
  std::vector<uint16_t> out(cube.size() / 3 * (cmyk ? 4 : 3));
  if (t) cmsDoTransform(t, cube.data(), out.data(), cmsUInt32Number(cube.size() / 3));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  return out;
}

// Which cube colours the source puts inside the engine's connection space.
std::vector<bool> Encodable(const Profile& src, int iccIntent) {
  cmsHPROFILE s = Open(src), lab = cmsCreateLab2Profile(nullptr);
  cmsHTRANSFORM t =
      cmsCreateTransform(s, TYPE_RGB_16, lab, TYPE_Lab_DBL, cmsUInt32Number(iccIntent),
                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  const std::vector<uint16_t> cube = CubeImage();
  std::vector<double> labs(cube.size());
  cmsDoTransform(t, cube.data(), labs.data(), cmsUInt32Number(cube.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(s);
  std::vector<bool> out(cube.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = labs[3 * i] <= 100.0 && labs[3 * i + 1] >= -128 && labs[3 * i + 1] <= 127.99 &&
             labs[3 * i + 2] >= -128 && labs[3 * i + 2] <= 127.99;
  }
  return out;
}

std::vector<double> DeltaE(const Profile& src, const Profile& dst, int iccIntent, int engineIntent,
                           const PreparedFile* srcFile = nullptr) {
  std::vector<uint16_t> ours;
  std::string error;
  EXPECT_TRUE(EngineResult(src, dst, iccIntent, engineIntent, srcFile, ours, error)) << error;
  if (ours.empty()) return {};
  const int channels = dst.facts.colorSpace == 0x434D594Bu ? 4 : 3;
  const std::vector<double> a = ToLab(dst, ours, channels),
                            b = ToLab(dst, PeerResult(src, dst, iccIntent), channels);
  const std::vector<bool> fits = Encodable(src, iccIntent);
  std::vector<double> d;
  for (size_t i = 0; i < fits.size(); ++i) {
    if (!fits[i]) continue;
    const cmsCIELab x = {a[3 * i], a[3 * i + 1], a[3 * i + 2]},
                    y = {b[3 * i], b[3 * i + 1], b[3 * i + 2]};
    d.push_back(cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
  }
  return d;
}

Profile LutProfile(bool v4, bool intents = false) {
  Profile p;
  p.bytes = made_profiles::LutProfile(v4, intents);
  p.path = p.name = std::string(v4 ? "made/sRGB-v4-Lab-LUT" : "made/sRGB-v2-XYZ-LUT") +
                    (intents ? "-intents.icc" : ".icc");
  p.lut = true;
  std::string reason;
  scancolor::ReadProfileFacts(p.bytes.data(), p.bytes.size(), p.facts, reason);
  return p;
}

struct Installed {
  std::vector<Profile> sources, destinations;
  // Grey sources, prepared as RGB tables whose neutral axis is the grey.
  std::vector<Profile> greys;
};

constexpr uint32_t kGrey = 0x47524159u;  // 'GRAY'

// A grey profile with a gamma 2.2 curve, as Little CMS makes one.
Profile MadeGrey() {
  Profile p;
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  p.bytes = made_profiles::Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  p.path = p.name = "made/grey-gamma-2.2.icc";
  std::string reason;
  scancolor::ReadProfileFacts(p.bytes.data(), p.bytes.size(), p.facts, reason);
  return p;
}

bool Usable(const Profile& p, ProfileUse use) {
  PrepareOptions o;
  o.use = use;
  PreparedProfile out;
  std::string reason;
  return scancolor::PrepareProfile(p.bytes.data(), p.bytes.size(), o, out, reason);
}

const Installed& GetInstalled() {
  static const Installed all = [] {
    Installed in;
    for (const std::string& path : installed_profiles::List()) {
      Profile p;
      p.path = path;
      p.name = installed_profiles::ShortName(path);
      p.bytes = installed_profiles::Read(path);
      std::string reason;
      if (!scancolor::ReadProfileFacts(p.bytes.data(), p.bytes.size(), p.facts, reason)) continue;
      cmsHPROFILE h = Open(p);
      p.lut = cmsIsTag(h, cmsSigAToB0Tag) || cmsIsTag(h, cmsSigBToA0Tag);
      cmsCloseProfile(h);
      if (Usable(p, ProfileUse::Source)) {
        (p.facts.colorSpace == kGrey ? in.greys : in.sources).push_back(p);
      }
      // Grey destinations are measured on their own (GreyDestinations).
      if (p.facts.colorSpace != kGrey && Usable(p, ProfileUse::Destination))
        in.destinations.push_back(p);
    }
    for (const Profile& p : {LutProfile(true), LutProfile(false), LutProfile(true, true)}) {
      EXPECT_TRUE(Usable(p, ProfileUse::Source) && Usable(p, ProfileUse::Destination)) << p.name;
      in.sources.push_back(p);
      in.destinations.push_back(p);
    }
    in.greys.push_back(MadeGrey());
    return in;
  }();
  return all;
}

const char* kIntentNames[3] = {"perceptual", "relative", "saturation"};

using PairFilter = bool (*)(const Profile& src, const Profile& dst, size_t i, size_t j);

// Every selected pair within the bounds; the figures by pair class and
// intent are printed.
void MeasurePairs(PairFilter select) {
  const Installed& in = GetInstalled();
  std::map<std::string, std::vector<double>> byClass;
  int pairs = 0, outside = 0;
  for (size_t i = 0; i < in.sources.size(); ++i) {
    for (size_t j = 0; j < in.destinations.size(); ++j) {
      const Profile &s = in.sources[i], &d = in.destinations[j];
      if (!select(s, d, i, j)) continue;
      const bool lut = s.lut || d.lut;
      const std::string cls = std::string(s.lut ? "LUT" : "matrix") + " -> " +
                              (d.lut ? "LUT " : "matrix ") +
                              scancolor::ColorSpaceName(d.facts.colorSpace);
      // Matrix/TRC profiles have one table for every intent.
      for (int intent = 0; intent < (lut ? 3 : 1); ++intent) {
        SCOPED_TRACE(s.name + " -> " + d.name + ", " + kIntentNames[intent]);
        const std::vector<double> d2000 = DeltaE(s, d, intent, scancolor::EngineIntent(intent));
        const Stats st = Summarise(d2000);
        EXPECT_LE(st.mean, 1.0);
        EXPECT_LE(st.p99, 3.0);
        outside += kColours - int(d2000.size());
        auto& all = byClass[cls + ", " + kIntentNames[intent]];
        all.insert(all.end(), d2000.begin(), d2000.end());
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0);
  std::printf("%d pairs; %d of %d colours outside the connection space left out\n", pairs, outside,
              pairs * kColours);
  std::printf("%-40s %6s %6s %6s\n", "pair class, intent", "mean", "p99", "max");
  for (const auto& c : byClass) {
    const Stats st = Summarise(c.second);
    std::printf("%-40s %6.2f %6.2f %6.2f\n", c.first.c_str(), st.mean, st.p99, st.max);
  }
}

TEST(PreparePeer, MatrixPairs) {
  MeasurePairs([](const Profile& s, const Profile& d, size_t i, size_t j) {
    return !s.lut && !d.lut && (i + j) % 7 == 0;
  });
}

TEST(PreparePeer, LutSources) {
  MeasurePairs([](const Profile& s, const Profile&, size_t, size_t) { return s.lut; });
}

TEST(PreparePeer, LutDestinations) {
  MeasurePairs([](const Profile& s, const Profile& d, size_t i, size_t j) {
    return !s.lut && d.lut && (i + j) % 2 == 0;
  });
}

// The ICC intent number handed to the engine as it stands (1, relative
// colorimetric, is the engine's saturation): on a destination whose
// perceptual table differs from its colorimetric one, the result is far
// outside the bounds, so the bounds catch a wrong intent mapping.
TEST(PreparePeer, UnmappedIntentBreaksTheBounds) {
  const Installed& in = GetInstalled();
  const Profile* src = nullptr;
  const Profile* dst = nullptr;
  for (const Profile& p : in.sources) {
    if (!p.lut) src = &p;
  }
  for (const Profile& p : in.destinations) {
    if (p.name == "made/sRGB-v4-Lab-LUT-intents.icc") dst = &p;
  }
  ASSERT_TRUE(src && dst);
  const int relative = 1;
  const Stats right = Summarise(DeltaE(*src, *dst, relative, scancolor::EngineIntent(relative)));
  const Stats wrong = Summarise(DeltaE(*src, *dst, relative, relative));
  EXPECT_LE(right.p99, 3.0);
  EXPECT_TRUE(wrong.mean > 1.0 && wrong.p99 > 3.0) << wrong.mean << " " << wrong.p99;
  std::printf("relative colorimetric: mapped mean %.2f p99 %.2f; unmapped mean %.2f p99 %.2f\n",
              right.mean, right.p99, wrong.mean, wrong.p99);
}

// A grey source's results: a 16-bit ramp (every 257th value and seeded ones
// between) fed to the engine as R = G = B through the prepared grey, against
// Little CMS's own grey transform of the original pair; both back to Lab
// through the original destination.
std::vector<double> GreyDeltaE(const Profile& grey, const Profile& dst, int iccIntent) {
  std::vector<uint16_t> ramp;
  for (int v = 0; v <= 65535; v += 257) ramp.push_back(uint16_t(v));
  std::mt19937 rng(25);
  for (int i = 0; i < 768; ++i) ramp.push_back(uint16_t(rng() >> 16));
  const int n = int(ramp.size());
  const bool cmyk = dst.facts.colorSpace == 0x434D594Bu;
  const int channels = cmyk ? 4 : 3;

  std::string error;
  const PreparedFile* ps = Prepared(grey, ProfileUse::Source, iccIntent, error);
  const PreparedFile* pd = Prepared(dst, ProfileUse::Destination, iccIntent, error);
  EXPECT_TRUE(ps && pd) << error;
  if (!ps || !pd) return {};
  const int kind = cmyk ? ICC_KIND_CMYK16 : ICC_KIND_RGB16;
  CIccEngine e;
  EXPECT_EQ(e.SetProfile(ps->path.c_str(), pd->path.c_str(), scancolor::EngineIntent(iccIntent),
                         ICC_SRC_DEVICE16, kind, 0, 0, 0),
            kind);
  std::vector<uint16_t> ours(size_t(n) * channels, 0);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) ours[size_t(3) * i + c] = ramp[size_t(i)];
  EXPECT_EQ(e.Convert2(ours.data(), nullptr, n), 1);

  std::vector<uint16_t> peer(size_t(n) * channels, 0);
  cmsHPROFILE s = Open(grey), d = Open(dst);
  cmsHTRANSFORM t =
      cmsCreateTransform(s, TYPE_GRAY_16, d, cmyk ? TYPE_CMYK_16 : TYPE_RGB_16,
                         cmsUInt32Number(iccIntent), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  EXPECT_NE(t, nullptr);
  if (t) cmsDoTransform(t, ramp.data(), peer.data(), cmsUInt32Number(n));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);

  const std::vector<double> a = ToLab(dst, ours, channels), b = ToLab(dst, peer, channels);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const cmsCIELab x = {a[3 * i], a[3 * i + 1], a[3 * i + 2]},
                    y = {b[3 * i], b[3 * i + 1], b[3 * i + 2]};
    out.push_back(cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
  }
  return out;
}

// Every grey source (the installed ones and one made here) into a sample of
// the RGB and CMYK destinations, perceptual and relative colorimetric,
// within the bounds of the RGB pairs.
TEST(PreparePeer, GreySources) {
  const Installed& in = GetInstalled();
  ASSERT_FALSE(in.greys.empty());
  std::map<std::string, std::vector<double>> byClass;
  int pairs = 0;
  for (size_t i = 0; i < in.greys.size(); ++i) {
    for (size_t j = 0; j < in.destinations.size(); ++j) {
      const Profile &g = in.greys[i], &d = in.destinations[j];
      if ((i + j) % 3 != 0) continue;
      const std::string cls = std::string("grey -> ") + (d.lut ? "LUT " : "matrix ") +
                              scancolor::ColorSpaceName(d.facts.colorSpace);
      for (int intent = 0; intent < 2; ++intent) {
        SCOPED_TRACE(g.name + " -> " + d.name + ", " + kIntentNames[intent]);
        const std::vector<double> d2000 = GreyDeltaE(g, d, intent);
        const Stats st = Summarise(d2000);
        EXPECT_LE(st.mean, 1.0);
        EXPECT_LE(st.p99, 3.0);
        auto& all = byClass[cls + ", " + kIntentNames[intent]];
        all.insert(all.end(), d2000.begin(), d2000.end());
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0);
  std::printf("%zu grey sources, %d pairs\n", in.greys.size(), pairs);
  std::printf("%-40s %6s %6s %6s\n", "pair class, intent", "mean", "p99", "max");
  for (const auto& c : byClass) {
    const Stats st = Summarise(c.second);
    std::printf("%-40s %6.2f %6.2f %6.2f\n", c.first.c_str(), st.mean, st.p99, st.max);
  }
}

// RGB sources (a sample) into every grey destination, prepared as an RGB
// output whose three results are the grey: the engine's three results equal,
// and the grey within the bounds of Little CMS's own RGB-to-grey transform,
// both back to Lab through the original grey.
TEST(PreparePeer, GreyDestinations) {
  const Installed& in = GetInstalled();
  std::map<std::string, std::vector<double>> byClass;
  int pairs = 0;
  const std::vector<uint16_t> cube = CubeImage();
  const int n = int(cube.size() / 3);
  for (size_t j = 0; j < in.greys.size(); ++j) {
    const Profile& g = in.greys[j];
    for (size_t i = 0; i < in.sources.size(); ++i) {
      const Profile& s = in.sources[i];
      if ((i + j) % 4 != 0) continue;
      for (int intent = 0; intent < 2; ++intent) {
        SCOPED_TRACE(s.name + " -> " + g.name + ", " + kIntentNames[intent]);
        std::string error;
        const PreparedFile* ps = Prepared(s, ProfileUse::Source, intent, error);
        const PreparedFile* pd = Prepared(g, ProfileUse::Destination, intent, error);
        ASSERT_TRUE(ps && pd) << error;
        CIccEngine e;
        ASSERT_EQ(e.SetProfile(ps->path.c_str(), pd->path.c_str(), scancolor::EngineIntent(intent),
                               ICC_SRC_DEVICE16, ICC_KIND_RGB16, 0, 0, 0),
                  ICC_KIND_RGB16);
        std::vector<uint16_t> ours = cube;
        ASSERT_EQ(e.Convert2(ours.data(), nullptr, n), 1);
        std::vector<uint16_t> ourGrey(static_cast<size_t>(n)), peer(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
          const uint16_t* px = &ours[size_t(3) * k];
          ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << k;
          ourGrey[size_t(k)] = px[0];
        }
        cmsHPROFILE hs = Open(s), hg = Open(g);
        cmsHTRANSFORM t =
            cmsCreateTransform(hs, TYPE_RGB_16, hg, TYPE_GRAY_16, cmsUInt32Number(intent),
                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        ASSERT_NE(t, nullptr);
        cmsDoTransform(t, cube.data(), peer.data(), cmsUInt32Number(n));
        cmsDeleteTransform(t);
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM toLab =
            cmsCreateTransform(hg, TYPE_GRAY_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        std::vector<double> a(size_t(3) * n), b(size_t(3) * n);
        cmsDoTransform(toLab, ourGrey.data(), a.data(), cmsUInt32Number(n));
        cmsDoTransform(toLab, peer.data(), b.data(), cmsUInt32Number(n));
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
        cmsCloseProfile(hs);
        cmsCloseProfile(hg);
        const std::vector<bool> fits = Encodable(s, intent);
        std::vector<double> d;
        for (int k = 0; k < n; ++k) {
          if (!fits[size_t(k)]) continue;
          const cmsCIELab x = {a[3 * k], a[3 * k + 1], a[3 * k + 2]},
                          y = {b[3 * k], b[3 * k + 1], b[3 * k + 2]};
          d.push_back(cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
        }
        const Stats st = Summarise(d);
        EXPECT_LE(st.mean, 1.0);
        EXPECT_LE(st.p99, 3.0);
        auto& all = byClass[std::string(s.lut ? "LUT" : "matrix") + " RGB -> grey, " +
                            kIntentNames[intent]];
        all.insert(all.end(), d.begin(), d.end());
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0);
  std::printf("%zu grey destinations, %d pairs\n", in.greys.size(), pairs);
  for (const auto& c : byClass) {
    const Stats st = Summarise(c.second);
    std::printf("%-40s %6.2f %6.2f %6.2f\n", c.first.c_str(), st.mean, st.p99, st.max);
  }
}

}  // namespace
