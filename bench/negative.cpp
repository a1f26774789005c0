// Speed of the negative converter on a 5400 x 3600 frame (a 35 mm scan at
// 3600 dpi), each beside memcpy of the same frame in the same run:
// KS_Negative_Input at 16 and 8 bits (KS_Negative_Adjust before every call,
// so the histograms start empty), the 16-bit curve building inside it on its
// own, the histogram and selection passes of the analysis on their own, the
// 16-bit KS_Negative_GetGamma tables and KS_Negative_Convert. Input runs on
// two frames: the chart (nearly free of noise) and the same chart with film
// grain of sigma 3 levels (8-bit scale), as real scans have. After the table,
// rounds that interleave memcpy and Input on each frame give the ratio with
// its best and spread, so that a busy machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/globals.h"
#include "bench_util.h"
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

// The chart with film grain: Gaussian noise of sigma 3 levels on the 8-bit
// scale (3 x 257 at 16 bits) on every sample, from a fixed seed.
const std::vector<uint8_t>& GrainyFrame(int bits) {
  static std::vector<uint8_t> g8, g16;
  std::vector<uint8_t>& g = bits == 16 ? g16 : g8;
  if (!g.empty()) return g;
  g = Frame(bits);
  std::mt19937 rng(3);
  std::normal_distribution<double> grain(0.0, bits == 16 ? 3.0 * 257 : 3.0);
  if (bits == 8) {
    for (uint8_t& v : g) v = uint8_t(std::clamp(v + std::lround(grain(rng)), 0L, 255L));
  } else {
    for (size_t i = 0; i + 1 < g.size(); i += 2) {
      const long v = g[i] | (g[i + 1] << 8);
      const long n = std::clamp(v + std::lround(grain(rng)), 0L, 65535L);
      g[i] = uint8_t(n), g[i + 1] = uint8_t(n >> 8);
    }
  }
  return g;
}

const std::vector<uint8_t>& FrameOf(int bits, bool grainy) {
  return grainy ? GrainyFrame(bits) : Frame(bits);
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

// range(1): 1 for the grainy frame.
void BM_Input(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const auto& f = FrameOf(bits, state.range(1) != 0);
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
negative_kernels::PixelRun InnerRun(int bits, bool grainy = false) {
  const auto& f = FrameOf(bits, grainy);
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
  const auto run = InnerRun(static_cast<int>(state.range(0)), state.range(1) != 0);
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
BENCHMARK(BM_Input)->Args({8, 0})->Args({16, 0})->Args({8, 1})->Args({16, 1})->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_HistogramPass)
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({8, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);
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

double Ms(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of memcpy and Input, one after the other on the same frame: the
// best time of each and the ratio Input / memcpy per round (best and
// spread). False when an analysis failed.
bool Interleaved(int bits, bool grainy, int rounds) {
  const auto& f = FrameOf(bits, grainy);
  std::vector<uint8_t> dst(f.size());
  double bestCopy = 1e30, bestInput = 1e30, lo = 1e30, hi = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), f.data(), f.size());
    benchmark::ClobberMemory();
    const double copy = Ms(t0);
    KS_Negative_Adjust(0, 0, 0, 0, 0);
    t0 = std::chrono::steady_clock::now();
    KS_Negative_Input(f.data(), kW, kH, 0, 0, kW, kH, nullptr, nullptr, nullptr, bits, 0);
    const double input = Ms(t0);
    if (g_Negative.stats.status != 1) return false;
    bestCopy = std::min(bestCopy, copy), bestInput = std::min(bestInput, input);
    lo = std::min(lo, input / copy), hi = std::max(hi, input / copy);
  }
  std::printf(
      "  %2d-bit %-7s memcpy %7.2f ms  Input %7.2f ms  ratio best %.2f (rounds %.2f .. %.2f)\n",
      bits, grainy ? "grainy" : "chart", bestCopy, bestInput, bestInput / bestCopy, lo, hi);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Frame(8);
  Frame(16);
  GrainyFrame(8);
  GrainyFrame(16);
  Recorder rec;
  bench::PrintLoad("before");
  benchmark::RunSpecifiedBenchmarks(&rec);
  auto get = [&](const char* n) { return rec.ms.count(n) ? rec.ms[n] : 0.0; };
  const double m8 = get("BM_Memcpy/8"), m16 = get("BM_Memcpy/16");
  const double in8 = get("BM_Input/8/0"), in16 = get("BM_Input/16/0");
  const double grain8 = get("BM_Input/8/1"), grain16 = get("BM_Input/16/1");
  const double curves = get("BM_BuildCurves16"), conv = get("BM_Convert8");
  std::printf("\nSummary (%d x %d, times in ms, ratio = time / memcpy of the same frame)\n", kW,
              kH);
  if (m8 > 0 && m16 > 0) {
    std::printf("  memcpy 8-bit frame      %8.2f\n", m8);
    std::printf("  memcpy 16-bit frame     %8.2f\n", m16);
    std::printf("  kernel form             %8s\n", CpuFeatures::Name(CpuFeatures::Active()));
    std::printf("  Input 8-bit             %8.2f  ratio %.2f (target 3.5)\n", in8, in8 / m8);
    std::printf("    histogram pass        %8.2f\n", get("BM_HistogramPass/8/0"));
    std::printf("  Input 8-bit, grainy     %8.2f  ratio %.2f (target 3)\n", grain8, grain8 / m8);
    std::printf("    histogram pass        %8.2f\n", get("BM_HistogramPass/8/1"));
    std::printf("    selection pass        %8.2f  (cold; Input reads it warm)\n",
                get("BM_SelectionPass/8"));
    std::printf("    8-bit curves          %8.2f\n", get("BM_BuildCurves8"));
    std::printf("  Input 16-bit            %8.2f  ratio %.2f\n", in16, in16 / m16);
    std::printf("    histogram pass        %8.2f\n", get("BM_HistogramPass/16/0"));
    std::printf("  Input 16-bit, grainy    %8.2f  ratio %.2f\n", grain16, grain16 / m16);
    std::printf("    selection pass        %8.2f  (cold)\n", get("BM_SelectionPass/16"));
    std::printf("    of which 16-bit curves %7.2f\n", curves);
    std::printf("    without the curves    %8.2f  ratio %.2f (target 4)\n", in16 - curves,
                (in16 - curves) / m16);
    std::printf("  GetGamma 16-bit tables  %8.2f  (target 20 ms)\n", get("BM_GetGamma16"));
    std::printf("  Convert 8-bit           %8.2f  ratio %.2f (target 2)\n", conv, conv / m8);
  }
  benchmark::Shutdown();
  // The quick check runs one round: the analyses must succeed on both frames.
  const int rounds = bench::QuickMode() ? 1 : 7;
  std::printf("\nInterleaved rounds (%d), one after the other on the same frame:\n", rounds);
  bool ok = true;
  for (bool grainy : {false, true})
    for (int bits : {8, 16}) ok = Interleaved(bits, grainy, rounds) && ok;
  if (!ok) std::printf("ERROR OCCURRED: an analysis failed\n");
  bench::PrintLoad("after");
  return ok ? 0 : 1;
}
