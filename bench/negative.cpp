// Speed of the negative converter on a 5400 x 3600 frame (a 35 mm scan at
// 3600 dpi), each beside memcpy of the same frame in the same run:
// KS_Negative_Input at 16 and 8 bits (KS_Negative_Adjust before every call,
// so the histograms start empty), the 16-bit curve building inside it on its
// own, the histogram and selection passes of the analysis on their own, the
// 16-bit KS_Negative_GetGamma tables and KS_Negative_Convert.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/globals.h"
#include "negative/NegativeKernels.h"
#include "negative/negative_images.h"
#include "scancolor/scancolor.h"
#include "support/CpuFeatures.h"

namespace {

constexpr int32_t kW = 5400, kH = 3600;

const std::vector<uint8_t>& Frame(int bits) {
  static std::vector<uint8_t> f8, f16;
  std::vector<uint8_t>& f = bits == 16 ? f16 : f8;
  if (f.empty()) f = negative_images::MaskedChart(kW, kH, bits);
  return f;
}

void SetPix(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kW) * kH / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Memcpy(benchmark::State& state) {
  const auto& src = Frame(static_cast<int>(state.range(0)));
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  SetPix(state);
}

void BM_Input(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const auto& f = Frame(bits);
  for (auto _ : state) {
    KS_Negative_Adjust(0, 0, 0, 0, 0);
    benchmark::DoNotOptimize(
        KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, bits, 0));
  }
  if (g_Negative.stats.status != 1) state.SkipWithError("analysis failed");
  SetPix(state);
}

// The passes of the analysis one by one, on the inner region Input reads
// (the frame less a tenth at every edge) with the window Input chose.
negative_kernels::PixelRun InnerRun(int bits) {
  const auto& f = Frame(bits);
  const size_t lane = bits == 16 ? 2 : 1, rowBytes = 3 * lane * kW;
  const size_t left = kW / 10, top = kH / 10;
  return {f.data() + top * rowBytes + 3 * lane * left + (lane - 1),
          static_cast<size_t>(kW - 2 * left),
          lane,
          3 * lane,
          static_cast<size_t>(kH - 2 * top),
          rowBytes};
}

void BM_HistogramPass(benchmark::State& state) {
  const auto run = InnerRun(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint32_t hist[3][256] = {};
    negative_kernels::Histogram(run, hist);
    benchmark::DoNotOptimize(hist);
  }
}

void BM_SelectionPass(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const auto run = InnerRun(bits);
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  KS_Negative_Input(Frame(bits).data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, bits, 0);
  // The window that selected the pixels Input counted.
  bool sel[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) sel[c][k] = g_Negative.stats.histogram[3 + c][k] != 0;
  for (int c = 0; c < 3; ++c) {
    int lo = 0, hi = 255;
    while (lo < 256 && !sel[c][lo]) ++lo;
    while (hi > lo && !sel[c][hi]) --hi;
    for (int k = 0; k < 256; ++k) sel[c][k] = lo <= k && k <= hi;
  }
  for (auto _ : state) {
    uint32_t hist[3][256] = {};
    benchmark::DoNotOptimize(negative_kernels::SelectHistogram(run, sel, hist));
    benchmark::DoNotOptimize(hist);
  }
}

void BM_BuildCurves8(benchmark::State& state) {
  const auto& f = Frame(8);
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, 8, 0);
  for (auto _ : state) benchmark::DoNotOptimize(g_Negative.BuildCurves(100));
}

void BM_BuildCurves16(benchmark::State& state) {
  const auto& f = Frame(16);
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, 16, 0);
  for (auto _ : state) benchmark::DoNotOptimize(g_Negative.BuildCurves(100));
}

void BM_GetGamma16(benchmark::State& state) {
  const auto& f = Frame(16);
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, 16, 0);
  std::vector<uint16_t> t(3 * 65536);
  for (auto _ : state) {
    KS_Negative_GetGamma(t.data(), t.data() + 65536, t.data() + 131072, 220, 16);
    benchmark::ClobberMemory();
  }
}

void BM_Convert8(benchmark::State& state) {
  const auto& f = Frame(8);
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, 8, 0);
  std::vector<uint8_t> buf(f);
  // Checked once before timing: the conversion equals the preview tables
  // applied by a plain loop.
  uint8_t pre[3][256];
  KS_Negative_GetPreviewGamma(pre[0], pre[1], pre[2], 220, 8);
  KS_Negative_Convert(buf.data());
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != pre[i % 3][f[i]]) {
      state.SkipWithError("conversion differs from the reference");
      return;
    }
  }
  for (auto _ : state) {
    // Converting in place again and again: the tables are applied to whatever
    // the buffer holds, which costs the same.
    benchmark::DoNotOptimize(KS_Negative_Convert(buf.data()));
    benchmark::ClobberMemory();
  }
  SetPix(state);
}

BENCHMARK(BM_Memcpy)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Input)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramPass)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionPass)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCurves8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCurves16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGamma16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert8)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration (ms) for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        ms[r.benchmark_name()] = r.GetAdjustedRealTime();  // in the run's unit (ms)
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Frame(8);
  Frame(16);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  auto get = [&](const char* n) { return rec.ms.count(n) ? rec.ms[n] : 0.0; };
  const double m8 = get("BM_Memcpy/8"), m16 = get("BM_Memcpy/16");
  const double in8 = get("BM_Input/8"), in16 = get("BM_Input/16");
  const double curves = get("BM_BuildCurves16"), conv = get("BM_Convert8");
  std::printf("\nSummary (%d x %d, times in ms, ratio = time / memcpy of the same frame)\n", kW,
              kH);
  if (m8 > 0 && m16 > 0) {
    std::printf("  memcpy 8-bit frame      %8.2f\n", m8);
    std::printf("  memcpy 16-bit frame     %8.2f\n", m16);
    std::printf("  kernel form             %8s\n", CpuFeatures::Name(CpuFeatures::Active()));
    std::printf("  Input 8-bit             %8.2f  ratio %.2f (target 3.5)\n", in8, in8 / m8);
    std::printf("    histogram pass        %8.2f\n", get("BM_HistogramPass/8"));
    std::printf("    selection pass        %8.2f  (cold; Input reads it warm)\n",
                get("BM_SelectionPass/8"));
    std::printf("    8-bit curves          %8.2f\n", get("BM_BuildCurves8"));
    std::printf("  Input 16-bit            %8.2f  ratio %.2f\n", in16, in16 / m16);
    std::printf("    histogram pass        %8.2f\n", get("BM_HistogramPass/16"));
    std::printf("    selection pass        %8.2f  (cold)\n", get("BM_SelectionPass/16"));
    std::printf("    of which 16-bit curves %7.2f\n", curves);
    std::printf("    without the curves    %8.2f  ratio %.2f (target 4)\n", in16 - curves,
                (in16 - curves) / m16);
    std::printf("  GetGamma 16-bit tables  %8.2f  (target 20 ms)\n", get("BM_GetGamma16"));
    std::printf("  Convert 8-bit           %8.2f  ratio %.2f (target 2)\n", conv, conv / m8);
  }
  benchmark::Shutdown();
  return 0;
}
