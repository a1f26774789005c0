// The whole ICC engine through the exports: a 4096 x 4096 image of seeded
// random pixels through KS_Icc_Convert2 for kind 0 (8-bit RGB to RGB), kind 1
// (16-bit), kind 4 (8-bit RGB to CMYK) and kind 8 (Lab to RGB by the fixed
// matrix), side by side with Little CMS's cmsDoTransform of the same
// profiles, intent and sample formats, and memcpy of the same buffer. Then
// the set-up: KS_Icc_SetProfile of a profile pair against opening the same
// files and cmsCreateTransform.
//
// The profiles are the v2 'mft2' pair the peer test uses, written by Little
// CMS (33-point grids). Little CMS runs with its defaults (flags 0), which
// optimise the pair into one device link: what an ordinary caller gets. Kind
// 8 has no Little CMS counterpart; it is timed against the source profile to
// Little CMS's built-in sRGB profile, the nearest work it does.
//
// The summary gives the fastest of the iterations of each, ours and the
// peers' (the path and form our chains took are printed first), and our
// nanoseconds per pixel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/globals.h"
#include "bench_util.h"
#include "scancolor/scancolor.h"
#include "support/CpuFeatures.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include "icc_engine/lcms_profiles.h"
#include "lcms219.h"
#endif

namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kPixels = kSide * kSide;

#ifdef SCANCOLOR_HAVE_LCMS2

struct Workload {
  std::string in, in2, rgb, cmyk;
  std::vector<uint8_t> src8;
  std::vector<uint16_t> src16;
  ~Workload() {
    for (const std::string* f : {&in, &in2, &rgb, &cmyk}) std::remove(f->c_str());
  }
};

const Workload& GetWorkload() {
  static const Workload w = [] {
    Workload r;
    r.in = lcms_profiles::WriteInputProfile("bench_in.icc");
    r.in2 = lcms_profiles::WriteInputProfile("bench_in2.icc");  // a second name for set-up
    r.rgb = lcms_profiles::WriteOutputProfile(false, "bench_rgb.icc");
    r.cmyk = lcms_profiles::WriteOutputProfile(true, "bench_cmyk.icc");
    std::mt19937 rng(4096);
    r.src16.resize(size_t(kPixels) * 3);
    for (auto& s : r.src16) s = uint16_t(rng());
    r.src8.resize(r.src16.size());
    for (size_t k = 0; k < r.src8.size(); ++k) r.src8[k] = uint8_t(r.src16[k] >> 8);
    return r;
  }();
  return w;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Hand timing that keeps the fastest iteration beside the total: on a
// shared machine the other processes only ever slow a run down, so the
// fastest of a few is the steadiest figure, for ours and the peers alike.
class Clock {
 public:
  template <typename F>
  void Time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total_ += s;
    if (best_ == 0 || s < best_) best_ = s;
  }
  double MeanMPix(double iterations) const { return kPixels * iterations / total_ / 1e6; }
  double BestMPix() const { return best_ > 0 ? kPixels / best_ / 1e6 : 0; }

 private:
  double total_ = 0, best_ = 0;
};

// Hand-timed pixel rates: both shown as counters, the fastest iteration's
// kept for the summary.
void Record(benchmark::State& state, const std::string& key, const Clock& clock) {
  state.counters["MPix/s"] = clock.MeanMPix(double(state.iterations()));
  state.counters["best MPix/s"] = clock.BestMPix();
  Rates()[key] = clock.BestMPix();
}

struct KindSetup {
  const char* name;
  int kind;
  int srcMode;
  bool cmyk;
  bool nullDst;
};

const KindSetup kKinds[] = {
    {"kind0_rgb8", 0, 0, false, false},
    {"kind1_rgb16", 1, 1, false, false},
    {"kind4_cmyk8", 4, 0, true, false},
    {"kind8_mrgb8", 8, 0, false, true},
};

const char* Destination(const KindSetup& k) {
  const Workload& w = GetWorkload();
  if (k.nullDst) return "NULL";
  return k.cmyk ? w.cmyk.c_str() : w.rgb.c_str();
}

// Same names do not rebuild: the kind and mode then come from SetIntent.
bool SetUp(const KindSetup& k) {
  const Workload& w = GetWorkload();
  KS_Icc_SetProfile(w.in.c_str(), Destination(k), 0, k.srcMode, k.kind);
  return KS_Icc_SetIntent(0, k.srcMode, k.kind) == k.kind;
}

// Our conversion, in place as the pixel format requires: the source is
// copied into the buffer first (outside the timing).
void BM_Engine(benchmark::State& state, KindSetup k) {
  const Workload& w = GetWorkload();
  KS_Icc_DeleteWorkingBuf();
  if (!SetUp(k)) {
    state.SkipWithError("set-up failed");
    return;
  }
  const int outs = k.cmyk ? 4 : 3;
  const bool wide = k.srcMode == 1;
  std::vector<uint8_t> buf8;
  std::vector<uint16_t> buf16;
  if (wide)
    buf16.resize(size_t(kPixels) * outs);
  else
    buf8.resize(size_t(kPixels) * outs);
  if (KS_Icc_Initial(kPixels) != 1) {
    state.SkipWithError("no working buffer");
    return;
  }
  Clock clock;
  for (auto _ : state) {
    if (wide)
      bench::RefillUntimed(state, buf16.data(), w.src16.data(), w.src16.size() * 2);
    else
      bench::RefillUntimed(state, buf8.data(), w.src8.data(), w.src8.size());
    clock.Time([&] {
      KS_Icc_Convert2(wide ? static_cast<void*>(buf16.data()) : buf8.data(), nullptr, kPixels);
    });
    benchmark::DoNotOptimize(buf8.data());
    benchmark::DoNotOptimize(buf16.data());
  }
  Record(state, std::string("ours ") + k.name, clock);
}

cmsHTRANSFORM PeerTransform(const KindSetup& k, cmsHPROFILE& in, cmsHPROFILE& out) {
  const Workload& w = GetWorkload();
  in = cmsOpenProfileFromFile(w.in.c_str(), "r");
  out = k.nullDst ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(Destination(k), "r");
  const bool wide = k.srcMode == 1;
  const cmsUInt32Number inFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
  const cmsUInt32Number outFormat = k.cmyk ? TYPE_CMYK_8 : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
  return cmsCreateTransform(in, inFormat, out, outFormat, INTENT_PERCEPTUAL, 0);
}

void BM_LittleCms(benchmark::State& state, KindSetup k) {
  const Workload& w = GetWorkload();
  cmsHPROFILE in, out;
  cmsHTRANSFORM t = PeerTransform(k, in, out);
  const int outs = k.cmyk ? 4 : 3;
  const bool wide = k.srcMode == 1;
  std::vector<uint8_t> dst8(wide ? 0 : size_t(kPixels) * outs);
  std::vector<uint16_t> dst16(wide ? size_t(kPixels) * outs : 0);
  Clock clock;
  for (auto _ : state) {
    clock.Time([&] {
      if (wide)
        cmsDoTransform(t, w.src16.data(), dst16.data(), kPixels);
      else
        cmsDoTransform(t, w.src8.data(), dst8.data(), kPixels);
    });
    benchmark::DoNotOptimize(dst8.data());
    benchmark::DoNotOptimize(dst16.data());
  }
  Record(state, std::string("lcms ") + k.name, clock);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
}

// The same profiles, formats and intent through Little CMS 2.19 in the
// given configuration (fast-float on one thread is the peer of the targets).
void BM_LittleCms219(benchmark::State& state, KindSetup k, lcms219::Config config) {
  const lcms219::Library* lib = lcms219::Library::Get();
  if (lib == nullptr) {
    state.SkipWithError("Little CMS 2.19 not available");
    return;
  }
  const lcms219::Api& api = lib->api();
  const Workload& w = GetWorkload();
  cmsContext ctx = lib->NewContext(config);
  if (ctx == nullptr) {
    state.SkipWithError("Little CMS 2.19 context not made");
    return;
  }
  cmsHPROFILE in = api.OpenProfileFromFileTHR(ctx, w.in.c_str(), "r");
  cmsHPROFILE out = k.nullDst ? api.Create_sRGBProfileTHR(ctx)
                              : api.OpenProfileFromFileTHR(ctx, Destination(k), "r");
  const bool wide = k.srcMode == 1;
  const cmsUInt32Number inFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
  const cmsUInt32Number outFormat = k.cmyk ? TYPE_CMYK_8 : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
  cmsHTRANSFORM t = api.CreateTransformTHR(ctx, in, inFormat, out, outFormat, INTENT_PERCEPTUAL, 0);
  if (t != nullptr) {
    const int outs = k.cmyk ? 4 : 3;
    std::vector<uint8_t> dst8(wide ? 0 : size_t(kPixels) * outs);
    std::vector<uint16_t> dst16(wide ? size_t(kPixels) * outs : 0);
    Clock clock;
    for (auto _ : state) {
      clock.Time([&] {
        if (wide)
          api.DoTransform(t, w.src16.data(), dst16.data(), kPixels);
        else
          api.DoTransform(t, w.src8.data(), dst8.data(), kPixels);
      });
      benchmark::DoNotOptimize(dst8.data());
      benchmark::DoNotOptimize(dst16.data());
    }
    Record(state, std::string(lcms219::Name(config)) + " " + k.name, clock);
    api.DeleteTransform(t);
  } else {
    state.SkipWithError("Little CMS 2.19 transform not built");
  }
  if (in != nullptr) api.CloseProfile(in);
  if (out != nullptr) api.CloseProfile(out);
  api.DeleteContext(ctx);
}

void BM_Memcpy(benchmark::State& state, int bytesPerPixel) {
  std::vector<uint8_t> a(size_t(kPixels) * bytesPerPixel, 1), b(a.size());
  Clock clock;
  for (auto _ : state) {
    clock.Time([&] { std::memcpy(b.data(), a.data(), a.size()); });
    benchmark::DoNotOptimize(b.data());
  }
  Record(state, "memcpy " + std::to_string(bytesPerPixel) + " bytes/pixel", clock);
}

// Every call rebuilds: the source name alternates between two copies of the
// same profile.
void BM_EngineSetProfile(benchmark::State& state) {
  const Workload& w = GetWorkload();
  bool second = false;
  bench::Stopwatch clock;
  for (auto _ : state) {
    int status = 0;
    clock.Time([&] {
      status = KS_Icc_SetProfile(second ? w.in2.c_str() : w.in.c_str(), w.rgb.c_str(), 0, 0, 0);
    });
    if (status != 0) state.SkipWithError("set-up failed");
    second = !second;
  }
  Rates()["ours set-up (ms)"] = clock.Seconds() / double(state.iterations()) * 1e3;
}

void BM_LittleCmsCreateTransform(benchmark::State& state) {
  const Workload& w = GetWorkload();
  bench::Stopwatch clock;
  for (auto _ : state) {
    cmsHPROFILE in = nullptr, out = nullptr;
    cmsHTRANSFORM t = nullptr;
    clock.Time([&] {
      in = cmsOpenProfileFromFile(w.in.c_str(), "r");
      out = cmsOpenProfileFromFile(w.rgb.c_str(), "r");
      t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    });
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
  }
  Rates()["lcms set-up (ms)"] = clock.Seconds() / double(state.iterations()) * 1e3;
}

// Before any timing: the exports' result on the whole image equals a
// pixel-by-pixel run of the engine's stages (the reference that ignores the
// engine's passes), and its distance to Little CMS is printed.
bool CheckResults() {
  const Workload& w = GetWorkload();
  bool ok = true;
  for (const KindSetup& k : kKinds) {
    if (!SetUp(k)) {
      std::printf("%s: set-up failed\n", k.name);
      return false;
    }
    const int outs = k.cmyk ? 4 : 3;
    const bool wide = k.srcMode == 1;
    std::vector<uint8_t> buf8(wide ? 0 : size_t(kPixels) * outs);
    std::vector<uint16_t> buf16(wide ? size_t(kPixels) * outs : 0);
    if (wide)
      std::memcpy(buf16.data(), w.src16.data(), w.src16.size() * 2);
    else
      std::memcpy(buf8.data(), w.src8.data(), w.src8.size());
    KS_Icc_Initial(kPixels);
    KS_Icc_Convert2(wide ? static_cast<void*>(buf16.data()) : buf8.data(), nullptr, kPixels);
    std::printf("%s: %s path, %s form\n", k.name,
                g_IccEngine.LastPath() == ChainPath::kFused ? "one-pass" : "stage-pass",
                CpuFeatures::Name(CpuFeatures::Active()));
    size_t mismatches = 0;
    for (int32_t i = 0; i < kPixels; ++i) {
      uint8_t p8[4] = {};
      uint16_t p16[4] = {};
      if (wide)
        std::memcpy(p16, &w.src16[size_t(i) * 3], 6);
      else
        std::memcpy(p8, &w.src8[size_t(i) * 3], 3);
      for (auto& stage : g_IccEngine.stages) stage->Convert(p8, p16, 1);
      for (int c = 0; c < outs; ++c) {
        const int got = wide ? buf16[size_t(i) * outs + c] : buf8[size_t(i) * outs + c];
        mismatches += got != (wide ? p16[c] : p8[c]);
      }
    }
    if (!k.nullDst) {
      cmsHPROFILE in, out;
      cmsHTRANSFORM t = PeerTransform(k, in, out);
      double sum = 0;
      int worst = 0;
      if (wide) {
        std::vector<uint16_t> peer(buf16.size());
        cmsDoTransform(t, w.src16.data(), peer.data(), kPixels);
        for (size_t j = 0; j < peer.size(); ++j) {
          const int d = std::abs(int(peer[j]) - int(buf16[j]));
          sum += d, worst = std::max(worst, d);
        }
      } else {
        std::vector<uint8_t> peer(buf8.size());
        cmsDoTransform(t, w.src8.data(), peer.data(), kPixels);
        for (size_t j = 0; j < peer.size(); ++j) {
          const int d = std::abs(int(peer[j]) - int(buf8[j]));
          sum += d, worst = std::max(worst, d);
        }
      }
      std::printf(
          "%s: %zu mismatches against the stage reference; Little CMS (optimised) "
          "distance mean %.3f max %d levels\n",
          k.name, mismatches, sum / double(size_t(kPixels) * outs), worst);
      cmsDeleteTransform(t);
      cmsCloseProfile(in);
      cmsCloseProfile(out);
    } else {
      std::printf("%s: %zu mismatches against the stage reference\n", k.name, mismatches);
    }
    ok = ok && mismatches == 0;
  }
  return ok;
}

void PrintSummary() {
  auto& r = Rates();
  std::printf(
      "\nMPix/s of the fastest iteration; our kernels in their %s form "
      "(SCANCOLOR_CPU=plain|sse2|avx2|avx512 lowers it)\n",
      CpuFeatures::Name(CpuFeatures::Active()));
  std::printf("%-14s %12s %12s %8s %12s %8s %12s %8s %10s\n", "", "ours MPix/s", "lcms MPix/s",
              "ratio", "2.19 MPix/s", "ratio", "2.19ff MPix/s", "ratio", "ours ns/pix");
  for (const KindSetup& k : kKinds) {
    const double ours = r[std::string("ours ") + k.name];
    const double lcms = r[std::string("lcms ") + k.name];
    const double plain = r[std::string(lcms219::Name(lcms219::Config::kPlain)) + " " + k.name];
    const double fast = r[std::string(lcms219::Name(lcms219::Config::kFastFloat)) + " " + k.name];
    std::printf("%-14s %12.1f %12.1f %8.2f %12.1f %8.2f %12.1f %8.2f %10.2f\n", k.name, ours, lcms,
                bench::Ratio(ours, lcms), plain, bench::Ratio(ours, plain), fast,
                bench::Ratio(ours, fast), bench::Ratio(1e3, ours));
  }
  for (int bpp : {3, 4, 6}) {
    std::printf("memcpy %d bytes/pixel: %.1f MPix/s\n", bpp,
                r["memcpy " + std::to_string(bpp) + " bytes/pixel"]);
  }
  const double ours = r["ours set-up (ms)"], lcms = r["lcms set-up (ms)"];
  std::printf("set-up: ours %.2f ms, lcms %.2f ms, ratio (lcms / ours) %.2f\n", ours, lcms,
              bench::Ratio(lcms, ours));
}

#endif  // SCANCOLOR_HAVE_LCMS2

}  // namespace

int main(int argc, char** argv) {
#ifdef SCANCOLOR_HAVE_LCMS2
  if (!CheckResults()) {
    std::printf("the fast output differs from the reference\n");
    return 1;
  }
  for (const KindSetup& k : kKinds) {
    benchmark::RegisterBenchmark((std::string("engine/") + k.name).c_str(), BM_Engine, k)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark((std::string("lcms/") + k.name).c_str(), BM_LittleCms, k)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    for (lcms219::Config c : {lcms219::Config::kPlain, lcms219::Config::kFastFloat}) {
      const std::string name =
          std::string(c == lcms219::Config::kPlain ? "lcms219/" : "lcms219ff/");
      benchmark::RegisterBenchmark((name + k.name).c_str(), BM_LittleCms219, k, c)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
  }
  for (int bpp : {3, 4, 6}) {
    benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bpp)).c_str(), BM_Memcpy, bpp)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::RegisterBenchmark("setup/engine_SetProfile", BM_EngineSetProfile)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("setup/lcms_CreateTransform", BM_LittleCmsCreateTransform)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::Initialize(&argc, argv);
  bench::PrintLoad("before");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  bench::PrintLoad("after");
  return 0;
#else
  (void)argc;
  (void)argv;
  std::printf("Little CMS not found: nothing to compare with\n");
  return 0;
#endif
}
