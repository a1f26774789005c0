// The ICC engine on 1, 2, 4 and 8 threads, the way the program runs it: one
// engine object per thread (an engine's Convert grows and fills working
// buffers of its own), each converting its share of a 4096 x 4096 8-bit RGB
// image in place. Beside it, Little CMS 2.19 with its fast-float and threaded
// plugins on the same thread counts (one cmsDoTransform of the whole image,
// the plugin dividing it), on the same profile pair, formats and intent.
//
// Before any timing, every thread count's result is checked against the
// one-thread result, byte for byte. Times are the best of several runs;
// ratios come from this one run (the machine may be shared: see the load
// printed first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include "icc_engine/lcms_profiles.h"
#include "lcms219.h"
#endif

namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kPixels = kSide * kSide;
constexpr int32_t kChunk = 1 << 16;  // pixels per Convert2 call
constexpr int kRuns = 5;
const int kThreadCounts[] = {1, 2, 4, 8};

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best of kRuns of `run`, after `prepare` (untimed) each time.
template <typename P, typename R>
double Best(P prepare, R run) {
  double best = 1e30;
  for (int k = 0; k < kRuns; ++k) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(start));
  }
  return best;
}

class ThreadedEngines {
 public:
  bool SetUp(int threads, const std::string& in, const std::string& out) {
    for (int t = 0; t < threads; ++t) {
      engines_.push_back(std::make_unique<CIccEngine>());
      if (engines_.back()->SetProfile(in.c_str(), out.c_str(), 0, ICC_SRC_DEVICE8, ICC_KIND_RGB8,
                                      0.0, 0.0, 0.0) != ICC_KIND_RGB8)
        return false;
      engines_.back()->Initial(kChunk);
    }
    return true;
  }

  // Thread t converts slice t of the image, in chunks.
  void Convert(uint8_t* pixels) {
    const int threads = int(engines_.size());
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([this, t, threads, pixels] {
        const int64_t first = int64_t(kPixels) * t / threads;
        const int64_t last = int64_t(kPixels) * (t + 1) / threads;
        for (int64_t at = first; at < last; at += kChunk) {
          const int32_t n = int32_t(std::min<int64_t>(kChunk, last - at));
          engines_[size_t(t)]->Convert2(pixels + 3 * at, nullptr, n);
        }
      });
    }
    for (auto& th : pool) th.join();
  }

 private:
  std::vector<std::unique_ptr<CIccEngine>> engines_;
};

}  // namespace

int main() {
#ifndef SCANCOLOR_HAVE_LCMS2
  std::printf("Little CMS not found: the profiles cannot be written, nothing to run\n");
  return 0;
#else
  bench::PrintLoad("before");
  const std::string in = lcms_profiles::WriteInputProfile("bench_threads_in.icc");
  const std::string out = lcms_profiles::WriteOutputProfile(false, "bench_threads_rgb.icc");
  std::vector<uint8_t> source(size_t(kPixels) * 3), work(source.size()), reference;
  std::mt19937 rng(4096);
  for (auto& b : source) b = uint8_t(rng() >> 24);

  double ours[4] = {}, peer[4] = {};
  bool same = true;
  for (int i = 0; i < 4; ++i) {
    ThreadedEngines engines;
    if (!engines.SetUp(kThreadCounts[i], in, out)) {
      std::printf("engine set-up failed\n");
      return 1;
    }
    const auto refill = [&] { std::memcpy(work.data(), source.data(), source.size()); };
    refill();
    engines.Convert(work.data());
    if (i == 0) reference = work;
    if (work != reference) {
      std::printf("%d threads: the result differs from one thread's\n", kThreadCounts[i]);
      same = false;
    }
    ours[i] = Best(refill, [&] { engines.Convert(work.data()); });
  }

  const lcms219::Library* lib = lcms219::Library::Get();
  if (lib != nullptr) {
    const lcms219::Api& api = lib->api();
    std::vector<uint8_t> dst(source.size());
    for (int i = 0; i < 4; ++i) {
      cmsContext ctx = lib->NewContext(lcms219::Config::kFastFloatThreaded, kThreadCounts[i]);
      if (ctx == nullptr) continue;
      cmsHPROFILE pin = api.OpenProfileFromFileTHR(ctx, in.c_str(), "r");
      cmsHPROFILE pout = api.OpenProfileFromFileTHR(ctx, out.c_str(), "r");
      cmsHTRANSFORM t =
          api.CreateTransformTHR(ctx, pin, TYPE_RGB_8, pout, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
      if (t != nullptr) {
        peer[i] = Best([] {}, [&] { api.DoTransform(t, source.data(), dst.data(), kPixels); });
        api.DeleteTransform(t);
      }
      api.CloseProfile(pin);
      api.CloseProfile(pout);
      api.DeleteContext(ctx);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());

  const auto mpix = [](double s) { return s > 0 ? kPixels / s / 1e6 : 0.0; };
  std::printf("\n8-bit RGB to RGB, 4096 x 4096, best of %d\n", kRuns);
  std::printf("%8s %14s %14s %12s %14s\n", "threads", "ours MPix/s", "ff+thr MPix/s", "ours/peer",
              "ours/ours(1)");
  for (int i = 0; i < 4; ++i) {
    std::printf("%8d %14.1f %14.1f %12.2f %14.2f\n", kThreadCounts[i], mpix(ours[i]), mpix(peer[i]),
                peer[i] > 0 ? peer[i] / ours[i] : 0.0, ours[0] / ours[i]);
  }
  std::printf(
      "targets: ours on 8 threads >= 1.5x Little CMS fast-float+threaded on 8, >= 6x "
      "ours on 1\n");
  bench::PrintLoad("after");
  return same ? 0 : 1;
#endif
}
