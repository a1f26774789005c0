// What every benchmark program here shares: the pixel rates kept for the
// summary printed after the table, the ratios in it, the memcpy of the same
// buffer that every conversion is shown against, and hand timing for
// benchmarks that time only part of an iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench {

// The console table as usual, plus the pixel rate (items per second, in
// millions) of every run, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) mpix_[r.benchmark_name()] = it->second.value / 1e6;
    }
  }

  // MPix/s of the first run (in name order) whose name starts with prefix;
  // 0 when none ran (filtered out, or its peer not built).
  double Rate(const std::string& prefix) const {
    for (const auto& [name, value] : mpix_) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> mpix_;
};

// Runs the benchmarks the command line selects through reporter; false
// (nothing run) when the command line holds options Google Benchmark does
// not know.
inline bool RunBenchmarks(int* argc, char** argv, SummaryReporter& reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// 0 when the denominator did not run, so that a missing peer prints as 0
// rather than inf.
// A fixed workload: n bytes from a seeded generator, the same on every run.
inline std::vector<uint8_t> SeededBytes(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng() >> 24);
  return bytes;
}

inline double Ratio(double num, double den) { return den > 0 ? num / den : 0.0; }

// "ours / peer = ratio", only when the peer ran.
inline void PrintRatio(const char* ours, const char* peer, double num, double den, int digits) {
  if (den > 0) std::printf("%s / %s = %.*f\n", ours, peer, digits, num / den);
}

// Puts the source back into a buffer that a conversion works on in place,
// outside the timing.
inline void RefillUntimed(benchmark::State& state, void* dst, const void* src, std::size_t bytes) {
  state.PauseTiming();
  std::memcpy(dst, src, bytes);
  state.ResumeTiming();
}

// memcpy of the same buffer, timed by Google Benchmark: the limit a
// conversion of it is shown against. pixels is what the buffer holds.
inline void CopyLoop(benchmark::State& state, void* dst, const void* src, std::size_t bytes,
                     int64_t pixels) {
  for (auto _ : state) {
    std::memcpy(dst, src, bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
}

// Wall time summed over the calls it times, for benchmarks that leave their
// own set-up inside an iteration out of the figure.
class Stopwatch {
 public:
  template <typename F>
  void Time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  double Seconds() const { return seconds_; }
  // Millions of pixels per second over everything timed.
  double MPix(double pixels) const { return pixels / seconds_ / 1e6; }

 private:
  double seconds_ = 0;
};

}  // namespace bench
