// ColorMatch_Tetra on a 4096 x 4096 8-bit RGB image of seeded random pixels,
// in the active form and in every other form the machine has, beside Little
// CMS converting the same image through the same 33-point table (written as
// a device link) and memcpy of the same buffer; after the table,
// interleaved side-by-side rounds give the ratios to quote.
//
// Little CMS runs with its defaults (flags 0): the pipeline is optimised for
// 8-bit RGB (prelinearised 8-bit tetrahedral evaluation) and its one-pixel
// cache is on; both are what an ordinary caller gets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/globals.h"
#include "bench_util.h"
#include "fixtures/dat_writer.h"
#include "scancolor/scancolor.h"
#include "support/CpuFeatures.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include <lcms2.h>

#include "lcms219.h"
#endif

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint32_t kPixels = kSide * kSide;
// Not a multiple of anything convenient, with two trailing bytes: the tail
// of the loop is timed too.
constexpr uint32_t kOddBytes = 3u * (4093u * 4091u) + 2u;

// A smooth, non-separable table (every channel mixes all three axes), so
// that no peer can reduce it to curves or a matrix.
void Nodes(int i, int j, int k, uint8_t out[3]) {
  const double r = std::min(8 * i, 255) / 255.0, g = std::min(8 * j, 255) / 255.0,
               b = std::min(8 * k, 255) / 255.0;
  const double o[3] = {0.80 * r + 0.15 * g + 0.05 * b * b,
                       0.10 * r + 0.85 * std::sqrt(g) + 0.05 * b,
                       0.05 * r * g + 0.15 * g + 0.80 * b};
  for (int c = 0; c < 3; ++c) {
    const double v = std::min(1.0, std::max(0.0, o[c]));
    out[c] = static_cast<uint8_t>(std::lround(v * 255.0));
  }
}

struct Workload {
  std::vector<uint8_t> source;
  std::vector<uint8_t> work;
  std::vector<uint8_t> grid;
  std::string tablePath;
  bool ready = false;
};

Workload g_work;

Workload& Load() {
  Workload& w = g_work;
  if (w.ready) return w;
  w.source = bench::SeededBytes(3u * kPixels, 20240601);
  w.work = w.source;
  w.grid = fixtures::MakeDatGrid(Nodes);
  w.tablePath = (std::filesystem::temp_directory_path() / "scancolor_bench_tetra.dat").string();
  if (!fixtures::WriteDatFile(w.tablePath, Nodes) ||
      Load_3DLut_Tetra(w.tablePath.c_str(), 1, 220) != 1) {
    std::fprintf(stderr, "bench_tetra: could not load %s\n", w.tablePath.c_str());
    std::exit(1);
  }
  // Every form timed must give the reference's results before it is timed.
  std::vector<uint8_t> want(w.source.size());
  for (uint32_t n = 0; n < kPixels; ++n) {
    const uint8_t* in = &w.source[3 * n];
    int o[3];
    g_TetraLut.Interpolate(in[0], in[1], in[2], &o[0], &o[1], &o[2]);
    for (int c = 0; c < 3; ++c)
      want[3 * n + c] = static_cast<uint8_t>(g_TetraLut.outputTable[o[c]]);
  }
  for (SimdForm form : CpuFeatures::Available()) {
    const SimdForm previous = CpuFeatures::Force(form);
    std::vector<uint8_t> check = w.source;
    ColorMatch_Tetra(check.data(), static_cast<uint32_t>(check.size()));
    CpuFeatures::Force(previous);
    for (uint32_t n = 0; n < kPixels; ++n) {
      for (int c = 0; c < 3; ++c) {
        if (check[3 * n + c] != want[3 * n + c]) {
          std::fprintf(stderr, "bench_tetra: the %s form differs from the reference at pixel %u\n",
                       CpuFeatures::Name(form), n);
          std::exit(1);
        }
      }
    }
  }
  w.ready = true;
  return w;
}

void BM_ColorMatchTetra(benchmark::State& state) {
  Workload& w = Load();
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), w.source.size());
    benchmark::DoNotOptimize(ColorMatch_Tetra(w.work.data(), static_cast<uint32_t>(w.work.size())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_ColorMatchTetra)->Unit(benchmark::kMillisecond)->UseRealTime();

// One form on the same data, for the gain of the active one over the plain
// form and beside the other wide forms (registered in main for the forms
// this machine has).
void BM_ColorMatchTetraForm(benchmark::State& state, SimdForm form) {
  Workload& w = Load();
  const SimdForm previous = CpuFeatures::Force(form);
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), w.source.size());
    benchmark::DoNotOptimize(ColorMatch_Tetra(w.work.data(), static_cast<uint32_t>(w.work.size())));
    benchmark::ClobberMemory();
  }
  CpuFeatures::Force(previous);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_ColorMatchTetraOddSize(benchmark::State& state) {
  Workload& w = Load();
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), kOddBytes);
    benchmark::DoNotOptimize(ColorMatch_Tetra(w.work.data(), kOddBytes));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kOddBytes / 3));
}
BENCHMARK(BM_ColorMatchTetraOddSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  Workload& w = Load();
  bench::CopyLoop(state, w.work.data(), w.source.data(), w.source.size(), kPixels);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef SCANCOLOR_HAVE_LCMS2
// The same grid as an RGB device link: identity curves, a 33-point CLUT
// holding the grid bytes scaled by 257, identity curves.
cmsHPROFILE MakeDeviceLink(const std::vector<uint8_t>& grid) {
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, cmsSigRgbData);
  std::vector<cmsUInt16Number> table(grid.size());
  for (std::size_t n = 0; n < grid.size(); ++n)
    table[n] = static_cast<cmsUInt16Number>(grid[n] * 257);
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 33, 3, 3, table.data()));
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  cmsPipelineFree(pipe);
  cmsFreeToneCurve(linear);
  return link;
}

// The device link through Little CMS 2.14 with its defaults.
cmsHTRANSFORM LinkTransform(const std::vector<uint8_t>& grid) {
  cmsHPROFILE link = MakeDeviceLink(grid);
  cmsHTRANSFORM xform =
      cmsCreateMultiprofileTransform(&link, 1, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(link);
  return xform;
}

void BM_LittleCms(benchmark::State& state) {
  Workload& w = Load();
  cmsHTRANSFORM xform = LinkTransform(w.grid);
  if (xform == nullptr) {
    state.SkipWithError("Little CMS transform not built");
    return;
  }
  // The link must hold the same table: Little CMS rounds where we
  // truncate, so its results lie within a level or two of the grid alone.
  cmsDoTransform(xform, w.source.data(), w.work.data(), kPixels);
  int worst = 0;
  for (uint32_t n = 0; n < kPixels; n += 7) {
    const uint8_t* in = &w.source[3 * n];
    int o[3];
    g_TetraLut.Interpolate(in[0], in[1], in[2], &o[0], &o[1], &o[2]);
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(w.work[3 * n + c] - o[c]));
  }
  state.counters["max_diff"] = worst;
  for (auto _ : state) {
    cmsDoTransform(xform, w.source.data(), w.work.data(), kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
  cmsDeleteTransform(xform);
}
BENCHMARK(BM_LittleCms)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same device link through Little CMS 2.19, plain and with fast-float
// (its 8-bit tetrahedral kernel), on one thread.
// The device link through Little CMS 2.19 in a context of the given
// configuration; empty (ok() false) when 2.19 or the transform is missing.
class Transform219 {
 public:
  Transform219(lcms219::Config config, const std::vector<uint8_t>& grid)
      : lib_(lcms219::Library::Get()) {
    if (lib_ == nullptr) return;
    ctx_ = lib_->NewContext(config);
    cmsHPROFILE link14 = MakeDeviceLink(grid);
    link_ = ctx_ ? lcms219::CopyProfile(*lib_, ctx_, link14) : nullptr;
    cmsCloseProfile(link14);
    if (link_ != nullptr)
      xform_ = lib_->api().CreateMultiprofileTransformTHR(ctx_, &link_, 1, TYPE_RGB_8, TYPE_RGB_8,
                                                          INTENT_PERCEPTUAL, 0);
  }
  ~Transform219() {
    if (xform_ != nullptr) lib_->api().DeleteTransform(xform_);
    if (link_ != nullptr) lib_->api().CloseProfile(link_);
    if (ctx_ != nullptr) lib_->api().DeleteContext(ctx_);
  }
  Transform219(const Transform219&) = delete;
  Transform219& operator=(const Transform219&) = delete;

  bool ok() const { return xform_ != nullptr; }
  void Run(const uint8_t* in, uint8_t* out) const {
    lib_->api().DoTransform(xform_, in, out, kPixels);
  }

 private:
  const lcms219::Library* lib_;
  cmsContext ctx_ = nullptr;
  cmsHPROFILE link_ = nullptr;
  cmsHTRANSFORM xform_ = nullptr;
};

// The same device link through Little CMS 2.19, plain and with fast-float
// (its 8-bit tetrahedral kernel), on one thread.
void BM_LittleCms219(benchmark::State& state, lcms219::Config config) {
  Workload& w = Load();
  const Transform219 xform(config, w.grid);
  if (!xform.ok()) {
    state.SkipWithError("Little CMS 2.19 not available");
    return;
  }
  for (auto _ : state) {
    xform.Run(w.source.data(), w.work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK_CAPTURE(BM_LittleCms219, plain, lcms219::Config::kPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LittleCms219, fast_float, lcms219::Config::kFastFloat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Three rounds of ColorMatch_Tetra in every form, Little CMS 2.14 and 2.19
// with fast-float, best of five each and interleaved, so that a busy machine
// weighs on all of them alike: the ratios to quote.
void SideBySide() {
  Workload& w = Load();
  cmsHTRANSFORM lcms = LinkTransform(w.grid);
  const Transform219 fast(lcms219::Config::kFastFloat, w.grid);
  if (lcms == nullptr) return;
  auto refill = [&] { std::memcpy(w.work.data(), w.source.data(), w.source.size()); };
  auto nothing = [] {};
  const std::vector<SimdForm> forms = CpuFeatures::Available();
  const SimdForm active = CpuFeatures::Active();
  bench::RatioSpread toLcms, toFast, wideToAvx2;
  std::printf("\nSide by side, one thread, MPix/s (ColorMatch_Tetra by form; %s is active):\n",
              CpuFeatures::Name(active));
  for (int round = 1; round <= 3; ++round) {
    double ours = 0, avx2 = 0, avx512 = 0;
    std::printf("round %d:", round);
    for (SimdForm form : forms) {
      const SimdForm previous = CpuFeatures::Force(form);
      const double rate = bench::BestRate(kPixels, refill, [&] {
        ColorMatch_Tetra(w.work.data(), static_cast<uint32_t>(w.work.size()));
      });
      CpuFeatures::Force(previous);
      if (form == active) ours = rate;
      if (form == SimdForm::kAvx2) avx2 = rate;
      if (form == SimdForm::kAvx512) avx512 = rate;
      std::printf(" %s %.1f,", CpuFeatures::Name(form), rate);
    }
    const double l14 = bench::BestRate(
        kPixels, nothing, [&] { cmsDoTransform(lcms, w.source.data(), w.work.data(), kPixels); });
    const double ff = fast.ok() ? bench::BestRate(kPixels, nothing,
                                                  [&] { fast.Run(w.source.data(), w.work.data()); })
                                : 0.0;
    toLcms.Add(ours / l14);
    if (ff > 0) toFast.Add(ours / ff);
    if (avx2 > 0 && avx512 > 0) wideToAvx2.Add(avx512 / avx2);
    std::printf(" Little CMS %.1f, 2.19 fast-float %.1f; active / each %.2f and %.2f\n", l14, ff,
                ours / l14, bench::Ratio(ours, ff));
  }
  toLcms.Print("ColorMatch_Tetra / Little CMS");
  toFast.Print("ColorMatch_Tetra / Little CMS 2.19 fast-float");
  if (CpuFeatures::CanRun(SimdForm::kAvx512)) wideToAvx2.Print("AVX-512 form / AVX2 form");
  cmsDeleteTransform(lcms);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bench::SummaryReporter reporter;
  for (SimdForm form : CpuFeatures::Available()) {
    if (form == SimdForm::kSse2) continue;  // the plain loop again (SSE2 has no gather)
    const std::string name = std::string("BM_ColorMatchTetraForm/") + CpuFeatures::Name(form);
    benchmark::RegisterBenchmark(name.c_str(), BM_ColorMatchTetraForm, form)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  if (!bench::RunBenchmarks(&argc, argv, reporter)) return 1;
  const double ours = reporter.Rate("BM_ColorMatchTetra/"),
               ownPlain = reporter.Rate("BM_ColorMatchTetraForm/plain/"),
               ownAvx2 = reporter.Rate("BM_ColorMatchTetraForm/avx2/"),
               ownAvx512 = reporter.Rate("BM_ColorMatchTetraForm/avx512/"),
               lcms = reporter.Rate("BM_LittleCms/"),
               plain = reporter.Rate("BM_LittleCms219/plain"),
               fast = reporter.Rate("BM_LittleCms219/fast_float"),
               copy = reporter.Rate("BM_Memcpy");
  std::printf("\nColorMatch_Tetra %.1f MPix/s, Little CMS %.1f MPix/s, memcpy %.1f MPix/s\n", ours,
              lcms, copy);
  std::printf("Little CMS 2.19 %.1f MPix/s, with fast-float %.1f MPix/s\n", plain, fast);
  std::printf("ColorMatch_Tetra ran the %s form; the plain form %.1f MPix/s\n",
              CpuFeatures::Name(CpuFeatures::Active()), ownPlain);
  bench::PrintRatio("ColorMatch_Tetra", "its plain form", ours, ownPlain, 2);
  bench::PrintRatio("Its AVX-512 form", "its AVX2 form", ownAvx512, ownAvx2, 2);
  bench::PrintRatio("ColorMatch_Tetra", "Little CMS", ours, lcms, 2);
  bench::PrintRatio("ColorMatch_Tetra", "Little CMS 2.19", ours, plain, 2);
  bench::PrintRatio("ColorMatch_Tetra", "Little CMS 2.19 fast-float", ours, fast, 2);
  bench::PrintRatio("ColorMatch_Tetra", "memcpy", ours, copy, 3);
#ifdef SCANCOLOR_HAVE_LCMS2
  if (g_work.ready && !bench::QuickMode()) SideBySide();
#endif
  std::error_code ec;
  if (g_work.ready) std::filesystem::remove(g_work.tablePath, ec);
  return 0;
}
