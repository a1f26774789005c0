// Speed of the negative converter on a 5400 x 3600 frame (a 35 mm scan at
// 3600 dpi), each beside memcpy of the same frame in the same run:
// KS_Negative_Input at 16 and 8 bits (KS_Negative_Adjust before every call,
// so the histograms start empty), the 16-bit curve building inside it on its
// own, the 16-bit KS_Negative_GetGamma tables and KS_Negative_Convert.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/globals.h"
#include "negative/negative_images.h"
#include "scancolor/scancolor.h"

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
    std::printf("  Input 8-bit             %8.2f  ratio %.2f (target 4)\n", in8, in8 / m8);
    std::printf("  Input 16-bit            %8.2f  ratio %.2f\n", in16, in16 / m16);
    std::printf("    of which 16-bit curves %7.2f\n", curves);
    std::printf("    without the curves    %8.2f  ratio %.2f (target 4)\n", in16 - curves,
                (in16 - curves) / m16);
    std::printf("  GetGamma 16-bit tables  %8.2f  (target 20 ms)\n", get("BM_GetGamma16"));
    std::printf("  Convert 8-bit           %8.2f  ratio %.2f (target 2)\n", conv, conv / m8);
  }
  benchmark::Shutdown();
  return 0;
}
