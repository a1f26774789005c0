// How close `scancolor icc` comes to exact Little CMS on the profiles the
// system installed (colord-data, icc-profiles-free, libgs-common): every RGB
// source with every RGB and CMYK destination, perceptual and relative
// colorimetric (and, on request, absolute colorimetric and black point
// compensation), at 8 and 16 bits. Ours: both profiles resolved by the
// front-end layer as the program resolves them, one engine of the program's
// kind. Exact: Little CMS on the original profiles, unoptimised
// (cmsFLAGS_NOOPTIMIZE) with 16-bit samples (8-bit inputs widened). Both
// results go back to Lab through the original destination (relative
// colorimetric) and are compared by CIEDE2000 on a fixed set of colours: a
// 13-point cube and 2800 seeded colours between its nodes. Grey sources
// (every installed grey profile) go the program's way, fed as R = G = B to
// their prepared RGB table, against Little CMS's own grey transform, on a
// ramp of every 257th value and 1000 seeded greys; grey destinations (their
// prepared RGB table's first result, as the program writes one grey) come
// back to Lab through the original grey; both are tallied apart.
//
// A plain report, not a timed program. By default a subset of the pairs
// (every wide-gamut source, and about a fifth of the others); --full every
// pair. --pairs prints every run, --src TEXT / --dst TEXT keep the pairs
// whose names contain TEXT, --intents 0,1,3 chooses the intents, --bpc adds
// black point compensation. SCANCOLOR_BENCH_QUICK=1 (the benchmarks'
// quick check) keeps a handful of pairs.
#include <cstdio>

#if !defined(SCANCOLOR_HAVE_LCMS2) || !defined(SCANCOLOR_HAVE_FRONTEND)
int main() {
  std::puts("bench_colour_report needs Little CMS and the front-end layer");
  return 0;
}
#else
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Profiles.h"
#include "icc/engine/CIccEngine.h"
#include "icc/prepare/ProfilePrepare.h"
#include "icc_prepare/installed_profiles.h"
#include "scancolor/scancolor.h"

namespace {

using scancolor::frontend::EngineProfile;
using scancolor::frontend::PairOptions;

constexpr int kCube = 13;
constexpr int kBetween = 2800;

struct Profile {
  std::string name;
  std::vector<uint8_t> bytes;
  scancolor::ProfileFacts facts;
  bool cmyk = false, wide = false, grey = false;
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
  s.mean = sum / double(d.size());
  s.p99 = d[std::min(d.size() - 1, size_t(0.99 * double(d.size())))];
  s.max = d.back();
  return s;
}

// The colours at 16 bits; at 8 bits each is cut to its high byte and widened
// back. Grey: one sample each.
std::vector<uint16_t> Colours(int bits, bool grey = false) {
  std::vector<uint16_t> out;
  if (grey) {
    for (int v = 0; v <= 65535; v += 257) out.push_back(uint16_t(v));
    std::mt19937 rng(25);
    for (int i = 0; i < 1000; ++i) out.push_back(uint16_t(rng() >> 16));
    if (bits == 8) {
      for (uint16_t& v : out) v = uint16_t((v >> 8) * 257);
    }
    return out;
  }
  for (int r = 0; r < kCube; ++r)
    for (int g = 0; g < kCube; ++g)
      for (int b = 0; b < kCube; ++b)
        for (int v : {r, g, b}) out.push_back(uint16_t(v * 65535 / (kCube - 1)));
  std::mt19937 rng(14);
  for (int i = 0; i < 3 * kBetween; ++i) out.push_back(uint16_t(rng() >> 16));
  if (bits == 8) {
    for (uint16_t& v : out) v = uint16_t((v >> 8) * 257);
  }
  return out;
}

cmsHPROFILE Open(const std::vector<uint8_t>& bytes) {
  return cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

// Device values of the destination to Lab, through the original profile.
std::vector<double> ToLab(const Profile& dst, const std::vector<uint16_t>& device) {
  cmsHPROFILE d = Open(dst.bytes);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(
      d, dst.cmyk ? TYPE_CMYK_16 : (dst.grey ? TYPE_GRAY_16 : TYPE_RGB_16), lab, TYPE_Lab_DBL,
      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  const size_t n = device.size() / (dst.cmyk ? 4 : (dst.grey ? 1 : 3));
  std::vector<double> out(3 * n);
  if (t) cmsDoTransform(t, device.data(), out.data(), cmsUInt32Number(n));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(d);
  return out;
}

bool Exact(const Profile& src, const Profile& dst, const PairOptions& o,
           const std::vector<uint16_t>& in, std::vector<uint16_t>& out) {
  cmsHPROFILE s = Open(src.bytes), d = Open(dst.bytes);
  const cmsUInt32Number flags =
      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE | (o.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  const size_t inSamples = src.grey ? 1 : 3;
  cmsHTRANSFORM t =
      cmsCreateTransform(s, src.grey ? TYPE_GRAY_16 : TYPE_RGB_16, d,
                         dst.cmyk ? TYPE_CMYK_16 : (dst.grey ? TYPE_GRAY_16 : TYPE_RGB_16),
                         cmsUInt32Number(o.iccIntent), flags);
  out.assign(in.size() / inSamples * (dst.cmyk ? 4 : (dst.grey ? 1 : 3)), 0);
  if (t) cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / inSamples));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  return t != nullptr;
}

// Little CMS as tificc runs it on 8-bit images: 8-bit samples in and out,
// its own optimisation (the peer a user compares 8-bit results with).
bool Tificc8(const Profile& src, const Profile& dst, const PairOptions& o,
             const std::vector<uint16_t>& in, std::vector<uint16_t>& out) {
  cmsHPROFILE s = Open(src.bytes), d = Open(dst.bytes);
  const size_t inSamples = src.grey ? 1 : 3, outSamples = dst.cmyk ? 4 : (dst.grey ? 1 : 3);
  cmsHTRANSFORM t =
      cmsCreateTransform(s, src.grey ? TYPE_GRAY_8 : TYPE_RGB_8, d,
                         dst.cmyk ? TYPE_CMYK_8 : (dst.grey ? TYPE_GRAY_8 : TYPE_RGB_8),
                         cmsUInt32Number(o.iccIntent), o.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  const size_t n = in.size() / inSamples;
  std::vector<uint8_t> a(in.size()), b(n * outSamples);
  for (size_t i = 0; i < in.size(); ++i) a[i] = uint8_t(in[i] >> 8);
  if (t) cmsDoTransform(t, a.data(), b.data(), cmsUInt32Number(n));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  out.resize(b.size());
  for (size_t i = 0; i < b.size(); ++i) out[i] = uint16_t(b[i] * 257);
  return t != nullptr;
}

bool Ours(const Profile& src, const Profile& dst, PairOptions o, int bits,
          const std::vector<uint16_t>& given, std::vector<uint16_t>& out, std::string& error) {
  // A grey image is fed as R = G = B, as the program packs it; 8-bit
  // samples are read and 8-bit results rounded as the program prepares them.
  o.greyImage = src.grey;
  o.eightBitResult = o.eightBitInput = bits == 8;
  std::vector<uint16_t> in;
  if (src.grey) {
    for (uint16_t v : given) in.insert(in.end(), {v, v, v});
  }
  if (!src.grey) in = given;
  EngineProfile es, ed;
  const scancolor::frontend::Status status =
      ResolvePair(src.name, src.bytes, "the image", dst.name, dst.bytes, o, es, ed);
  if (!status.ok()) {
    error = status.reason;
    return false;
  }
  // The program keeps the pixels of a matrix/TRC profile converted to itself.
  if (scancolor::SameMatrixProfile(src.bytes, dst.bytes)) {
    out = given;
    return true;
  }
  const int kind = dst.cmyk ? (bits == 8 ? ICC_KIND_CMYK8 : ICC_KIND_CMYK16)
                            : (bits == 8 ? ICC_KIND_RGB8 : ICC_KIND_RGB16);
  CIccEngine engine;
  CIccEngine::ProfileRef rs, rd;
  rs.name = "source";
  rs.data = es.bytes.data();
  rs.size = es.bytes.size();
  rd.name = "destination";
  rd.data = ed.bytes.data();
  rd.size = ed.bytes.size();
  if (engine.SetProfile(rs, rd, scancolor::frontend::PairEngineIntent(o),
                        bits == 8 ? ICC_SRC_DEVICE8 : ICC_SRC_DEVICE16, kind, 0, 0, 0) != kind) {
    error = "the engine refused the pair: " + engine.LastFailure().text;
    return false;
  }
  const int n = int(in.size() / 3);
  const int outSamples = dst.cmyk ? 4 : 3;
  std::vector<uint16_t> b16(size_t(n) * 4);
  std::vector<uint8_t> b8(size_t(n) * 4);
  if (bits == 8) {
    for (size_t i = 0; i < in.size(); ++i) b8[i] = uint8_t(in[i] >> 8);
  } else {
    std::copy(in.begin(), in.end(), b16.begin());
  }
  if (engine.Convert(b8.data(), b16.data(), n) != 1) {
    error = "the engine could not convert";
    return false;
  }
  out.assign(size_t(n) * outSamples, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = bits == 8 ? uint16_t(b8[i] * 257) : b16[i];
  // A grey destination's three results are one grey, as the program writes it.
  if (dst.grey) {
    for (int i = 0; i < n; ++i) out[size_t(i)] = out[size_t(3) * i];
    out.resize(size_t(n));
  }
  return true;
}

struct Run {
  size_t src, dst;
  PairOptions options;
  int bits;
  Stats stats;
  Stats tificc;  // 8 bits: Little CMS as tificc runs it, against exact
  bool haveTificc = false;
  int identityLevels = -1;  // a profile to itself: the largest level moved
  std::string error;
};

std::string IntentText(const PairOptions& o) {
  static const char* const names[4] = {"perceptual", "relative", "saturation", "absolute"};
  return std::string(names[o.iccIntent]) + (o.bpc ? "+bpc" : "");
}

void Measure(const std::vector<Profile>& all, Run& run) {
  const Profile &s = all[run.src], &d = all[run.dst];
  const std::vector<uint16_t> in = Colours(run.bits, s.grey);
  std::vector<uint16_t> ours, exact;
  if (!Ours(s, d, run.options, run.bits, in, ours, run.error)) return;
  if (!Exact(s, d, run.options, in, exact)) {
    run.error = "Little CMS has no transform for the pair";
    return;
  }
  // A profile to itself that Little CMS keeps (within a level) as an identity.
  auto moved = [&](const std::vector<uint16_t>& out) {
    int most = 0;
    for (size_t i = 0; i < in.size() && out.size() == in.size(); ++i) {
      const int m = run.bits == 8 ? std::abs((out[i] + 128) / 257 - in[i] / 257)
                                  : std::abs(int(out[i]) - int(in[i]));
      most = std::max(most, m);
    }
    return most;
  };
  if (run.src == run.dst && !d.cmyk && !d.grey && moved(exact) <= 1)
    run.identityLevels = moved(ours);
  const std::vector<double> b = ToLab(d, exact);
  auto against = [&](const std::vector<uint16_t>& result) {
    const std::vector<double> a = ToLab(d, result);
    std::vector<double> de(a.size() / 3);
    for (size_t i = 0; i < de.size(); ++i) {
      const cmsCIELab x = {a[3 * i], a[3 * i + 1], a[3 * i + 2]},
                      y = {b[3 * i], b[3 * i + 1], b[3 * i + 2]};
      de[i] = cmsCIE2000DeltaE(&x, &y, 1, 1, 1);
    }
    return Summarise(de);
  };
  run.stats = against(ours);
  std::vector<uint16_t> peer;
  if (run.bits == 8 && Tificc8(s, d, run.options, in, peer)) {
    run.tificc = against(peer);
    run.haveTificc = true;
  }
}

// Through Little CMS, the share of the cube outside the v2 Lab range.
bool WideGamut(const Profile& p) {
  cmsHPROFILE h = Open(p.bytes), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  bool wide = false;
  if (t) {
    const std::vector<uint16_t> in = Colours(16);
    std::vector<double> out(in.size());
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    for (size_t i = 0; i < out.size() / 3 && !wide; ++i) {
      wide = std::max(std::abs(out[3 * i + 1]), std::abs(out[3 * i + 2])) >= 128.0;
    }
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(lab);
  cmsCloseProfile(h);
  return wide;
}

struct Args {
  bool full = false, pairs = false, bpc = false, quick = false;
  std::string src, dst;
  std::vector<int> intents = {0, 1};
  std::vector<int> depths = {8, 16};
  int threads = 4;
};

bool ParseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--full") {
      a.full = true;
    } else if (arg == "--pairs") {
      a.pairs = true;
    } else if (arg == "--bpc") {
      a.bpc = true;
    } else if (arg == "--src") {
      if (!value(a.src)) return false;
    } else if (arg == "--dst") {
      if (!value(a.dst)) return false;
    } else if (arg == "--intents" || arg == "--depths") {
      if (!value(v)) return false;
      std::vector<int>& list = arg == "--intents" ? a.intents : a.depths;
      list.clear();
      for (const char* p = v.c_str(); *p;) {
        list.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    } else if (arg == "--threads") {
      if (!value(v)) return false;
      a.threads = std::max(1, std::atoi(v.c_str()));
    } else if (arg.rfind("--benchmark", 0) == 0) {
      // The benchmarks' quick check passes its own flags; they mean nothing here.
    } else {
      return false;
    }
  }
  const char* quick = std::getenv("SCANCOLOR_BENCH_QUICK");
  a.quick = quick && *quick && std::strcmp(quick, "0") != 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: bench_colour_report [--full] [--pairs] [--src TEXT] [--dst TEXT]\n"
                 "                           [--intents 0,1,3] [--depths 8,16] [--bpc] "
                 "[--threads N]\n");
    return 2;
  }
  std::vector<Profile> all;
  for (const std::string& path : installed_profiles::List()) {
    Profile p;
    p.name = installed_profiles::ShortName(path);
    p.bytes = installed_profiles::Read(path);
    std::string reason;
    if (!scancolor::ReadProfileFacts(p.bytes.data(), p.bytes.size(), p.facts, reason)) continue;
    const uint32_t space = p.facts.colorSpace, cls = p.facts.deviceClass;
    // 'RGB ', 'CMYK', 'GRAY'
    if (space != 0x52474220u && space != 0x434D594Bu && space != 0x47524159u) continue;
    if (cls != 0x73636E72u && cls != 0x6D6E7472u && cls != 0x70727472u) continue;
    p.cmyk = space == 0x434D594Bu;
    p.grey = space == 0x47524159u;
    p.wide = !p.cmyk && !p.grey && WideGamut(p);
    all.push_back(std::move(p));
  }
  // The subset is chosen by each profile's place among the RGB and CMYK ones,
  // so that the grey profiles leave the colour pairs' subset as it was.
  std::vector<size_t> place(all.size());
  for (size_t i = 0, colour = 0; i < all.size(); ++i) place[i] = all[i].grey ? 0 : colour++;
  std::vector<Run> runs;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cmyk || all[i].name.find(args.src) == std::string::npos) continue;
    for (size_t j = 0; j < all.size(); ++j) {
      if (all[j].name.find(args.dst) == std::string::npos) continue;
      const bool filtered = !args.src.empty() || !args.dst.empty();
      if (args.quick && !filtered && (place[i] * 7 + place[j]) % 97 != 0) continue;
      if (!args.quick && !args.full && !filtered && !all[i].wide && !all[i].grey && !all[j].grey &&
          (place[i] + place[j]) % 5 != 0)
        continue;
      for (int intent : args.intents) {
        for (int bits : args.depths) {
          Run r;
          r.src = i;
          r.dst = j;
          r.options.iccIntent = intent;
          r.options.bpc = args.bpc;
          r.bits = bits;
          runs.push_back(r);
        }
      }
    }
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  threads.reserve(size_t(std::max(args.threads, 0)));
  for (int t = 0; t < args.threads; ++t) {
    threads.emplace_back([&] {
      for (size_t k; (k = next++) < runs.size();) Measure(all, runs[k]);
    });
  }
  for (auto& t : threads) t.join();

  // Per depth and intent: runs, refusals, the share within the bounds, pooled figures.
  struct Tally {
    int runs = 0, refused = 0, within = 0, identities = 0, identityLevels = 0;
    int peerRuns = 0, asGoodAsPeer = 0;  // 8 bits: within, or no worse than tificc
    double sumPeerMean = 0, worstPeerP99 = 0;
    double sumMean = 0, worstP99 = 0;
  };
  std::map<std::string, Tally> tallies;
  std::vector<const Run*> misses;
  for (const Run& r : runs) {
    const std::string key = std::to_string(r.bits) + "-bit " + (all[r.src].grey ? "grey " : "") +
                            (all[r.dst].grey ? "to grey " : "") + IntentText(r.options);
    Tally& t = tallies[key];
    ++t.runs;
    const std::string pair = all[r.src].name + " -> " + all[r.dst].name;
    if (!r.error.empty()) {
      ++t.refused;
      if (args.pairs) std::printf("%-60s %s: %s\n", pair.c_str(), key.c_str(), r.error.c_str());
      continue;
    }
    const bool ok = r.stats.mean <= 1.0 && r.stats.p99 <= 3.0;
    t.within += ok ? 1 : 0;
    if (r.haveTificc) {
      ++t.peerRuns;
      t.sumPeerMean += r.tificc.mean;
      t.worstPeerP99 = std::max(t.worstPeerP99, r.tificc.p99);
      t.asGoodAsPeer +=
          ok || (r.stats.p99 <= r.tificc.p99 && r.stats.mean <= std::max(1.0, r.tificc.mean)) ? 1
                                                                                              : 0;
    }
    t.sumMean += r.stats.mean;
    t.worstP99 = std::max(t.worstP99, r.stats.p99);
    if (!ok) misses.push_back(&r);
    if (r.identityLevels >= 0) {
      ++t.identities;
      t.identityLevels = std::max(t.identityLevels, r.identityLevels);
    }
    if (args.pairs) {
      std::printf("%-60s %-22s mean %5.2f p99 %5.2f max %6.2f%s\n", pair.c_str(), key.c_str(),
                  r.stats.mean, r.stats.p99, r.stats.max, ok ? "" : "  MISS");
    }
  }
  std::printf(
      "%zu profiles (%zu wide-gamut RGB), %zu runs%s\n", all.size(),
      size_t(std::count_if(all.begin(), all.end(), [](const Profile& p) { return p.wide; })),
      runs.size(), args.full ? " (every pair)" : (args.quick ? " (quick)" : " (subset)"));
  std::printf("%-32s %6s %8s %8s %10s %10s %10s %10s\n", "runs", "count", "refused", "within",
              "mean of", "worst p99", "identity", "~tificc");
  for (const auto& [key, t] : tallies) {
    const int measured = t.runs - t.refused;
    char peer[64] = "-";
    if (t.peerRuns) {
      std::snprintf(peer, sizeof peer, "%.1f%% (%.3f, %.2f)", 100.0 * t.asGoodAsPeer / t.peerRuns,
                    t.sumPeerMean / t.peerRuns, t.worstPeerP99);
    }
    std::printf("%-32s %6d %8d %7.1f%% %10.3f %10.2f %10s %10s\n", key.c_str(), t.runs, t.refused,
                measured ? 100.0 * t.within / measured : 0.0, measured ? t.sumMean / measured : 0.0,
                t.worstP99, t.identities ? (std::to_string(t.identityLevels) + " lv").c_str() : "-",
                peer);
  }
  std::sort(misses.begin(), misses.end(),
            [](const Run* a, const Run* b) { return a->stats.p99 > b->stats.p99; });
  std::printf(
      "(identity: the largest level moved of the profiles converted to themselves that "
      "Little CMS keeps within a level; ~tificc: the 8-bit runs within the bounds or no worse "
      "than Little CMS at 8 bits, optimised, as tificc runs it, and that peer's mean and worst "
      "p99)\n");
  if (!misses.empty()) std::printf("misses (mean > 1 or p99 > 3), worst first:\n");
  for (size_t k = 0; k < misses.size() && k < 40; ++k) {
    const Run& r = *misses[k];
    std::printf("  %-58s %2d-bit %-16s mean %5.2f p99 %5.2f max %6.2f",
                (all[r.src].name + " -> " + all[r.dst].name).c_str(), r.bits,
                IntentText(r.options).c_str(), r.stats.mean, r.stats.p99, r.stats.max);
    if (r.haveTificc) {
      std::printf("  (tificc mean %5.2f p99 %5.2f max %6.2f)", r.tificc.mean, r.tificc.p99,
                  r.tificc.max);
    }
    std::printf("\n");
  }
  return 0;
}
#endif
