// Profile preparation against Little CMS's own set-up of the same pair: a
// matrix/TRC pair (Little CMS's sRGB to a wide-gamut matrix profile, v4
// parametric curves) and a pair of 33-point v4 LUT profiles ('mAB '/'mBA ',
// made by Little CMS from sRGB). Ours: the source prepared for 'A2B0' and
// the destination for 'B2A0'..'B2A2', 33-point tables, from the bytes.
// Little CMS: both profiles opened from the same bytes and
// cmsCreateTransform for 8-bit RGB with its defaults (flags 0, so that it
// optimises the pair into its own device link, as an ordinary caller gets).
// Then colord's sRGB to AdobeRGB1998 (the pair users have, when installed),
// and each pair again through the cache of prepared profiles (a batch's or
// a session's second file), which must stay under 0.1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include <lcms2.h>

#include "icc/prepare/PreparedCache.h"
#include "icc/prepare/ProfilePrepare.h"
#include "icc_prepare/made_profiles.h"

namespace {

using made_profiles::Saved;

std::vector<uint8_t> WideMatrix() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  const double params[3] = {2.2, 1.0, 0.0};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 2, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsSetProfileVersion(h, 4.3);
  return Saved(h);
}

struct Pair {
  std::vector<uint8_t> src, dst;
};

const Pair& MatrixPair() {
  static const Pair p = {Saved(cmsCreate_sRGBProfile()), WideMatrix()};
  return p;
}

std::vector<uint8_t> ReadBytes(const char* path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Empty when colord's profiles are not installed.
const Pair& ColordPair() {
  static const Pair p = {ReadBytes("/usr/share/color/icc/colord/sRGB.icc"),
                         ReadBytes("/usr/share/color/icc/colord/AdobeRGB1998.icc")};
  return p;
}

const Pair& LutPair() {
  static const Pair p = {made_profiles::LutProfile(true, false, 33),
                         made_profiles::LutProfile(true, true, 33)};
  return p;
}

template <bool kCached>
bool PreparePair(const Pair& p) {
  scancolor::PrepareOptions s, d;
  s.use = scancolor::ProfileUse::Source;
  d.use = scancolor::ProfileUse::Destination;
  scancolor::PreparedProfile a, b;
  std::string reason;
  const auto prepare = kCached ? scancolor::PrepareProfileCached : scancolor::PrepareProfile;
  const bool ok = prepare(p.src.data(), p.src.size(), s, a, reason) &&
                  prepare(p.dst.data(), p.dst.size(), d, b, reason);
  benchmark::DoNotOptimize(a.bytes.data());
  benchmark::DoNotOptimize(b.bytes.data());
  return ok && !a.unchanged && !b.unchanged;
}

bool LcmsPair(const Pair& p) {
  cmsHPROFILE s = cmsOpenProfileFromMem(p.src.data(), cmsUInt32Number(p.src.size()));
  cmsHPROFILE d = cmsOpenProfileFromMem(p.dst.data(), cmsUInt32Number(p.dst.size()));
  cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  const bool ok = t != nullptr;
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  return ok;
}

// The console table, plus each run's time per iteration in milliseconds
// (every benchmark here is registered in milliseconds), for the ratios.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  double Milliseconds(const std::string& prefix) const {
    for (const auto& [name, value] : ms_) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> ms_;
};

template <const Pair& (*Get)(), bool (*Run)(const Pair&)>
void BM_Pair(benchmark::State& state) {
  const Pair& p = Get();
  for (auto _ : state) {
    if (!Run(p)) {
      state.SkipWithError("set-up failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("matrix/prepare", BM_Pair<MatrixPair, PreparePair<false>>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("matrix/lcms_CreateTransform", BM_Pair<MatrixPair, LcmsPair>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("matrix/cached", BM_Pair<MatrixPair, PreparePair<true>>)
      ->Unit(benchmark::kMillisecond);
  if (!ColordPair().src.empty() && !ColordPair().dst.empty()) {
    benchmark::RegisterBenchmark("colord/prepare", BM_Pair<ColordPair, PreparePair<false>>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("colord/lcms_CreateTransform", BM_Pair<ColordPair, LcmsPair>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("colord/cached", BM_Pair<ColordPair, PreparePair<true>>)
        ->Unit(benchmark::kMillisecond);
  } else {
    std::printf("colord's sRGB.icc or AdobeRGB1998.icc missing: their rows are left out\n");
  }
  benchmark::RegisterBenchmark("lut33/prepare", BM_Pair<LutPair, PreparePair<false>>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lut33/lcms_CreateTransform", BM_Pair<LutPair, LcmsPair>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lut33/cached", BM_Pair<LutPair, PreparePair<true>>)
      ->Unit(benchmark::kMillisecond);
  TimeReporter reporter;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::PrintLoad("before");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bench::PrintLoad("after");
  std::printf("\n%-8s %12s %10s %18s %12s\n", "pair", "prepare ms", "lcms ms", "ratio (ours/lcms)",
              "cached ms");
  for (const char* name : {"matrix", "colord", "lut33"}) {
    const double ours = reporter.Milliseconds(std::string(name) + "/prepare");
    const double lcms = reporter.Milliseconds(std::string(name) + "/lcms");
    const double cached = reporter.Milliseconds(std::string(name) + "/cached");
    std::printf("%-8s %12.2f %10.2f %18.1f %12.4f\n", name, ours, lcms, bench::Ratio(ours, lcms),
                cached);
  }
  std::printf("targets: matrix/TRC preparation <= 1.5x cmsCreateTransform, cached <= 0.1 ms\n");
  return 0;
}

#else

int main() {
  std::printf("Little CMS not found: nothing to prepare with\n");
  return 0;
}

#endif
