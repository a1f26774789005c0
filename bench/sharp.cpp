// KS_Sharp on a 4096 x 4096 8-bit RGB image of seeded random pixels with the
// Laplacian sharpening kernel (S11 = 5, S01 = S10 = S12 = S21 = -1, S = 1)
// in a settings file, beside OpenCV's cv::filter2D (one thread) with the same
// 3 x 3 kernel on the same image, and memcpy of the same buffer.
//
// After the table, three rounds time KS_Sharp, filter2D and memcpy side by
// side (best of five each, the rounds interleaved so that a busy machine
// weighs on all three alike) and print the ratio of each round, its best
// and its spread.
//
// KS_Sharp's time includes reading the settings file, as every call does.
// The comparison is of speed only: OpenCV centres its window, extends the
// borders and rounds, where KS_Sharp uses its own window and truncates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"
#include "sharp/CSharp.h"

#ifdef SCANCOLOR_HAVE_OPENCV
// OpenCV declares a global enum CpuFeatures; renamed here, for this file
// only, so that it does not clash with the class that picks our form.
#define CpuFeatures OpenCvCpuFeatures
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#undef CpuFeatures
#endif

#include "support/CpuFeatures.h"

namespace {

constexpr int kSide = 4096;
constexpr int kPixels = kSide * kSide;
// Odd sizes: the tail of every 16-sample block loop is timed too.
constexpr int kOddWidth = 4093, kOddRows = 4091;

const char kSettings[] =
    "[Sharp]\nS=1\nS00=0\nS01=-1\nS02=0\nS10=-1\nS11=5\nS12=-1\n"
    "S20=0\nS21=-1\nS22=0\n";

struct Workload {
  std::vector<uint8_t> source, work;
  std::string dir, file;
  bool ready = false;
};

Workload g_work;

Workload& Load() {
  Workload& w = g_work;
  if (w.ready) return w;
  w.source = bench::SeededBytes(3u * kPixels, 20240611);
  w.work = w.source;
  std::string pattern = "/tmp/scancolor-bench-sharp-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::fprintf(stderr, "bench_sharp: no temporary directory\n");
    std::exit(1);
  }
  w.dir = pattern;
  setenv("WINDIR", w.dir.c_str(), 1);
  w.file = scancolor::platform::SettingsFilePath();
  std::FILE* f = std::fopen(w.file.c_str(), "wb");
  if (f == nullptr || std::fwrite(kSettings, 1, sizeof kSettings - 1, f) != sizeof kSettings - 1 ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "bench_sharp: could not write %s\n", w.file.c_str());
    std::exit(1);
  }
  // The fast form must give the plain form's bytes before it is timed.
  CSharp sharp;
  if (sharp.S11 != 5 || sharp.S01 != -1 || sharp.S != 1) {
    std::fprintf(stderr, "bench_sharp: settings not read\n");
    std::exit(1);
  }
  std::vector<uint8_t> fast = w.source, plain = w.source;
  KS_Sharp(fast.data(), kSide, kSide);
  sharp.ApplyReference(plain.data(), kSide, kSide);
  if (fast != plain) {
    std::fprintf(stderr, "bench_sharp: fast form differs from the reference\n");
    std::exit(1);
  }
  fast = w.source;
  plain = w.source;
  KS_Sharp(fast.data(), kOddWidth, kOddRows);
  sharp.ApplyReference(plain.data(), kOddWidth, kOddRows);
  if (fast != plain) {
    std::fprintf(stderr, "bench_sharp: fast form differs from the reference (odd size)\n");
    std::exit(1);
  }
  w.ready = true;
  return w;
}

void BM_KSSharp(benchmark::State& state) {
  Workload& w = Load();
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), w.source.size());
    benchmark::DoNotOptimize(KS_Sharp(w.work.data(), kSide, kSide));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_KSSharp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KSSharpOddSize(benchmark::State& state) {
  Workload& w = Load();
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), 3u * kOddWidth * kOddRows);
    benchmark::DoNotOptimize(KS_Sharp(w.work.data(), kOddWidth, kOddRows));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOddWidth * kOddRows);
}
BENCHMARK(BM_KSSharpOddSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SSE2 form on the same image, for the record of what AVX2 gains.
void BM_KSSharpSse2(benchmark::State& state) {
  Workload& w = Load();
  if (!CpuFeatures::CanRun(SimdForm::kSse2)) {
    state.SkipWithError("no SSE2 form in this build");
    return;
  }
  const SimdForm previous = CpuFeatures::Force(SimdForm::kSse2);
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), w.source.size());
    benchmark::DoNotOptimize(KS_Sharp(w.work.data(), kSide, kSide));
    benchmark::ClobberMemory();
  }
  CpuFeatures::Force(previous);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_KSSharpSse2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain form, for the record of what the fast form gains.
void BM_Reference(benchmark::State& state) {
  Workload& w = Load();
  CSharp sharp;
  for (auto _ : state) {
    bench::RefillUntimed(state, w.work.data(), w.source.data(), w.source.size());
    benchmark::DoNotOptimize(sharp.ApplyReference(w.work.data(), kSide, kSide));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  Workload& w = Load();
  bench::CopyLoop(state, w.work.data(), w.source.data(), w.source.size(), kPixels);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef SCANCOLOR_HAVE_OPENCV
// filter2D on one thread with the Laplacian of the settings file, from the
// workload's source into its work buffer.
class OpenCvLaplacian {
 public:
  explicit OpenCvLaplacian(Workload& w)
      : src_(kSide, kSide, CV_8UC3, w.source.data()),
        dst_(kSide, kSide, CV_8UC3, w.work.data()),
        kernel_(3, 3, CV_32F, const_cast<float*>(kTaps)) {
    cv::setNumThreads(1);
  }
  void Run() { cv::filter2D(src_, dst_, -1, kernel_); }

 private:
  static constexpr float kTaps[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  cv::Mat src_, dst_, kernel_;
};

void BM_OpenCvFilter2D(benchmark::State& state) {
  OpenCvLaplacian filter(Load());
  for (auto _ : state) {
    filter.Run();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_OpenCvFilter2D)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The interleaved rounds (see the head of the file).
void SideBySide() {
#ifdef SCANCOLOR_HAVE_OPENCV
  Workload& w = Load();
  OpenCvLaplacian filter(w);
  auto refill = [&] { std::memcpy(w.work.data(), w.source.data(), w.source.size()); };
  auto nothing = [] {};
  bench::RatioSpread spread;
  std::printf("\nSide by side, %s form, one thread:\n", CpuFeatures::Name(CpuFeatures::Active()));
  for (int round = 1; round <= 3; ++round) {
    const double ours =
        bench::BestRate(kPixels, refill, [&] { KS_Sharp(w.work.data(), kSide, kSide); });
    const double cv = bench::BestRate(kPixels, nothing, [&] { filter.Run(); });
    const double copy = bench::BestRate(kPixels, nothing, [&] {
      std::memcpy(w.work.data(), w.source.data(), w.source.size());
      benchmark::ClobberMemory();
    });
    const double ratio = ours / cv;
    spread.Add(ratio);
    std::printf(
        "round %d: KS_Sharp %.0f MPix/s, filter2D %.0f MPix/s, memcpy %.0f MPix/s; "
        "KS_Sharp / filter2D = %.2f, KS_Sharp / memcpy = %.3f\n",
        round, ours, cv, copy, ratio, ours / copy);
  }
  spread.Print("KS_Sharp / OpenCV filter2D");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bench::SummaryReporter reporter;
  if (!bench::RunBenchmarks(&argc, argv, reporter)) return 1;
  const double ours = reporter.Rate("BM_KSSharp/"), cv = reporter.Rate("BM_OpenCvFilter2D"),
               plain = reporter.Rate("BM_Reference"), copy = reporter.Rate("BM_Memcpy");
  std::printf("\nKS_Sharp ran the %s form\n", CpuFeatures::Name(CpuFeatures::Active()));
  std::printf(
      "KS_Sharp %.1f MPix/s, SSE2 form %.1f MPix/s, plain form %.1f MPix/s, OpenCV filter2D %.1f "
      "MPix/s, "
      "memcpy %.1f MPix/s\n",
      ours, reporter.Rate("BM_KSSharpSse2"), plain, cv, copy);
  bench::PrintRatio("KS_Sharp", "OpenCV filter2D", ours, cv, 2);
  bench::PrintRatio("KS_Sharp", "memcpy", ours, copy, 3);
  if (g_work.ready && !bench::QuickMode()) SideBySide();
  if (g_work.ready) {
    std::remove(g_work.file.c_str());
    rmdir(g_work.dir.c_str());
  }
  return 0;
}
