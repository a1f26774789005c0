// What every benchmark program here shares: the pixel rates kept for the
// summary printed after the table, the ratios in it, the memcpy of the same
// buffer that every conversion is shown against, and hand timing for
// benchmarks that time only part of an iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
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

// The machine's load (/proc/loadavg) and core count, printed beside every
// benchmark's figures: the machine is shared, and a figure means little
// without how busy it was. `when` says which end of the run it is.
inline void PrintLoad(const char* when) {
  char line[128] = "unknown";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(line, sizeof line, f)) std::snprintf(line, sizeof line, "unknown");
    std::fclose(f);
  }
  line[std::strcspn(line, "\n")] = '\0';
  std::printf("load %s: %s (1, 5, 15 min; running/threads; last pid), %u cores\n", when, line,
              std::thread::hardware_concurrency());
  std::fflush(stdout);
}

// Runs the benchmarks the command line selects through reporter; false
// (nothing run) when the command line holds options Google Benchmark does
// not know.
// The load is printed before and after.
inline bool RunBenchmarks(int* argc, char** argv, SummaryReporter& reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  PrintLoad("before");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintLoad("after");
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

// The best of five timings of f in MPix/s of pixels; before runs untimed
// ahead of each (the refill of a buffer worked in place). Side-by-side
// rounds interleave these so that a busy machine weighs on every contender
// alike.
template <typename Before, typename F>
double BestRate(double pixels, Before before, F f) {
  double best = 0;
  for (int k = 0; k < 5; ++k) {
    before();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, pixels / s / 1e6);
  }
  return best;
}

// True in the quick mode of scripts/bench_check.sh (SCANCOLOR_BENCH_QUICK
// set), where only the result checks matter and side-by-side rounds are
// skipped.
inline bool QuickMode() { return std::getenv("SCANCOLOR_BENCH_QUICK") != nullptr; }

// The best and worst of a ratio over rounds.
struct RatioSpread {
  double best = 0, worst = 1e300;
  void Add(double r) {
    best = std::max(best, r);
    worst = std::min(worst, r);
  }
  void Print(const char* what) const {
    if (best > 0) std::printf("%s: best %.2f, spread %.2f .. %.2f\n", what, best, worst, best);
  }
};

}  // namespace bench
