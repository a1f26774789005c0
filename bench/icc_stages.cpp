// Each ICC transform stage's Convert on 1,000,000 seeded random pixels: the
// input stages (8-bit and 16-bit samples, three and four results), the
// colour stages (33- and 17-point grids, three and four outputs) and the
// output stage in its four forms, beside memcpy of the same working buffer
// and Little CMS running the same grid as a 16-bit device link.
//
// Little CMS runs with its defaults (flags 0): it optimises the link into its
// own 16-bit tetrahedral evaluation, which is what an ordinary caller gets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"
#include "support/CpuFeatures.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include <lcms2.h>
#endif

namespace {

// Every buffer in Load and every pass count below is sized from this one number. It also scales
// the items each benchmark reports, so rates stay per pixel if it changes.
constexpr int32_t kPixels = 1000000;

// A smooth, non-separable grid: every output mixes all three inputs.
void Node(int g, int i, int j, int k, int outputs, uint16_t* out) {
  // The grid indices become fractions from 0 to 1, so g must be at least 2 or the division is by
  // zero.
  const double r = double(i) / (g - 1), gr = double(j) / (g - 1), b = double(k) / (g - 1);
  // The weights in each of the first three rows add up to 1, so inputs in 0..1 give results in
  // 0..1. At the last node (1, 1, 1) they all reach 65535 and the fourth output is 0; at the first
  // node the three are 0 and the fourth is 65535.
  const double o[4] = {0.80 * r + 0.15 * gr + 0.05 * b * b,
                       0.10 * r + 0.85 * std::sqrt(gr) + 0.05 * b,
                       0.05 * r * gr + 0.15 * gr + 0.80 * b, 1.0 - std::max(r, std::max(gr, b))};
  for (int c = 0; c < outputs; ++c)
    out[c] = uint16_t(std::lround(std::min(1.0, std::max(0.0, o[c])) * 65535.0));
}

// A tag in memory: 256-entry curves bent by a gamma, the grid above.
std::unique_ptr<CLut16Type> MakeTag(int g, int outputs) {
  auto tag = std::make_unique<CLut16Type>();
  tag->inputChannels = 3;
  tag->outputChannels = uint8_t(outputs);
  tag->gridPoints = uint8_t(g);
  // Both tables have 256 entries per channel, stored one channel after another, so entry k of
  // channel c is at c * 256 + k. The loops below rely on these counts matching the allocations.
  tag->inputEntries = 256;
  tag->outputEntries = 256;
  tag->inputTables = new uint16_t[3 * 256];
  tag->outputTables = new uint16_t[size_t(outputs) * 256];
  for (int k = 0; k < 256; ++k) {
    // The curves keep both ends fixed (0 stays 0, 255 gives 65535) and bend the middle: entry 128
    // becomes about 0.29 of full scale here and about 0.66 in the output curves.
    for (int c = 0; c < 3; ++c)
      tag->inputTables[c * 256 + k] = uint16_t(std::lround(std::pow(k / 255.0, 1.8) * 65535));
    for (int c = 0; c < outputs; ++c)
      tag->outputTables[c * 256 + k] = uint16_t(std::lround(std::pow(k / 255.0, 0.6) * 65535));
  }
  tag->grid = new uint16_t[size_t(g) * g * g * outputs];
  uint16_t* p = tag->grid;
  // The third input varies fastest and the outputs of one node lie together. With 33 points and
  // three outputs, p walks over 33 * 33 * 33 * 3 = 107811 values, exactly the size allocated
  // above.
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k, p += outputs) Node(g, i, j, k, outputs, p);
  return tag;
}

// Buffers shared by all the benchmarks. The bytes and samples are inputs and must keep their
// values, because ColorStage and BM_LittleCms compare results against samples3. The contents of
// work and out8 are scratch, and no benchmark may count on what another left there.
struct Workload {
  std::vector<uint8_t> bytes;      // 3 per pixel, and room for 4
  std::vector<uint16_t> samples3;  // 3 per pixel
  std::vector<uint16_t> samples4;  // 4 per pixel, the fourth 0
  std::vector<uint16_t> work;      // 4 per pixel of room
  std::vector<uint8_t> out8;       // 4 per pixel of room
  bool ready = false;
};

Workload g_work;

Workload& Load() {
  Workload& w = g_work;
  if (w.ready) return w;
  // The fixed seed and the standard's exact definition of mt19937 give the same pixels in every
  // run. Bytes and samples are drawn from one sequence, so changing the order or number of draws
  // changes the later data.
  std::mt19937 rng(20240601);
  w.bytes.resize(4 * size_t(kPixels));
  for (auto& b : w.bytes) b = uint8_t(rng() >> 24);
  w.samples3.resize(3 * size_t(kPixels));
  for (auto& s : w.samples3) s = uint16_t(rng() >> 16);
  w.samples4.resize(4 * size_t(kPixels));
  for (int32_t p = 0; p < kPixels; ++p) {
    // Six bytes are the three 16-bit samples of one pixel. Both layouts therefore hold the same
    // colours, which lets four-output results be checked against samples3.
    std::memcpy(&w.samples4[4 * size_t(p)], &w.samples3[3 * size_t(p)], 6);
    w.samples4[4 * size_t(p) + 3] = 0;
  }
  w.work.resize(4 * size_t(kPixels));
  w.out8.resize(4 * size_t(kPixels));
  w.ready = true;
  return w;
}

// Colour stages, built once per grid size and output count; each is checked
// against the plain double formula on every benchmark pixel before it is
// timed.
CIccEngineColorTable33* ColorStage(int g, int outputs) {
  static std::map<int, std::unique_ptr<CIccEngineColorTable33>> stages;
  // The key joins both arguments, for example 333 for 33 points and three outputs or 174 for 17
  // and four. It stays unique while outputs is a single digit.
  auto& stage = stages[g * 10 + outputs];
  if (stage) return stage.get();
  auto tag = MakeTag(g, outputs);
  if (outputs == 4) {
    stage = std::make_unique<CIccEngineColorTable34>();
  } else {
    stage = std::make_unique<CIccEngineColorTable33>();
  }
  if (stage->BuildFromLut16(tag.get()) != 1) {
    std::fprintf(stderr, "bench_icc_stages: colour stage not built\n");
    std::exit(1);
  }
  Workload& w = Load();
  // Convert works in place, so it runs on a copy and the shared samples survive as input for the
  // reference. Four outputs need the four-sample layout to have room for the results.
  std::vector<uint16_t> check = outputs == 4 ? w.samples4 : w.samples3;
  stage->Convert(nullptr, check.data(), kPixels);
  for (int32_t p = 0; p < kPixels; ++p) {
    const uint16_t* in = &w.samples3[3 * size_t(p)];
    int32_t ref[4];
    stage->EvaluateReference(in[0], in[1], in[2], outputs, ref);
    for (int c = 0; c < outputs; ++c) {
      // The match must be exact. One differing sample ends the whole program, so no rate is ever
      // printed for a stage that computes something else.
      if (check[size_t(p) * outputs + c] != uint16_t(ref[c])) {
        std::fprintf(stderr, "bench_icc_stages: fast colour stage differs at pixel %d\n", p);
        std::exit(1);
      }
    }
  }
  return stage.get();
}

// The static map belongs to each instantiation, so the two input stage types never share an entry
// even though both use the same mode values as keys.
template <typename Stage>
Stage* InputStage(int mode) {
  static std::map<int, std::unique_ptr<Stage>> stages;
  auto& stage = stages[mode];
  if (!stage) {
    stage = std::make_unique<Stage>();
    // Two points per axis is the smallest grid Node can fill, which keeps this set-up short.
    auto tag = MakeTag(2, 3);
    stage->BuildFromLut16(tag.get(), mode);
  }
  return stage.get();
}

// Cached by output count alone. Two output modes share each stage, so the caller has to set
// outputMode before every use.
CIccEngineOutputTable33* OutputStage(int outputs) {
  static std::map<int, std::unique_ptr<CIccEngineOutputTable33>> stages;
  auto& stage = stages[outputs];
  if (!stage) {
    stage = std::make_unique<CIccEngineOutputTable33>();
    auto tag = MakeTag(2, outputs);
    stage->BuildFromLut16(tag.get());
  }
  return stage.get();
}

void Finish(benchmark::State& state) {
  // The product is taken in 64 bits; in 32 bits it would overflow beyond 2147 iterations.
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

// ---- Input stages: arg 0 = 8-bit samples, 1 = 16-bit ----------------------------

template <typename Stage>
void BM_Input(benchmark::State& state) {
  Workload& w = Load();
  const bool wide = state.range(0) == 1;
  Stage* stage = InputStage<Stage>(wide ? ICC_SRC_DEVICE16 : ICC_SRC_DEVICE8);
  for (auto _ : state) {
    if (wide) {
      // In the 16-bit form the samples are handed over in the working buffer, which also takes the
      // results, so it is refilled before each pass. The size is in bytes, two per sample. The
      // 8-bit form reads w.bytes and needs no refill.
      bench::RefillUntimed(state, w.work.data(), w.samples3.data(), w.samples3.size() * 2);
    }
    stage->Convert(w.bytes.data(), w.work.data(), kPixels);
    benchmark::ClobberMemory();
  }
  Finish(state);
}
BENCHMARK_TEMPLATE(BM_Input, CIccEngineInputTable33)
    ->ArgName("16bit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Input, CIccEngineInputTable34)
    ->ArgName("16bit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Colour stages: args grid points, outputs ------------------------------------

void BM_Color(benchmark::State& state) {
  Workload& w = Load();
  const int g = int(state.range(0)), outputs = int(state.range(1));
  // Fetched before the timing loop, so the build and the full check on first use stay out of the
  // measured time.
  CIccEngineColorTable33* stage = ColorStage(g, outputs);
  const std::vector<uint16_t>& source = outputs == 4 ? w.samples4 : w.samples3;
  for (auto _ : state) {
    // Convert overwrites its input. Without the refill, every pass after the first would run on
    // the results of the one before.
    bench::RefillUntimed(state, w.work.data(), source.data(), source.size() * 2);
    stage->Convert(nullptr, w.work.data(), kPixels);
    benchmark::ClobberMemory();
  }
  Finish(state);
}
BENCHMARK(BM_Color)
    ->ArgNames({"grid", "outputs"})
    ->Args({33, 3})
    ->Args({17, 3})
    ->Args({33, 4})
    ->Args({17, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Output stage: arg outputMode -----------------------------------------------

void BM_Output(benchmark::State& state) {
  Workload& w = Load();
  const int mode = int(state.range(0));
  const bool four = mode == ICC_OUT_16_4 || mode == ICC_OUT_8_4;
  CIccEngineOutputTable33* stage = OutputStage(four ? 4 : 3);
  // Set on every run, since the cached stage may still hold the mode of the other benchmark with
  // the same output count.
  stage->outputMode = mode;
  const std::vector<uint16_t>& source = four ? w.samples4 : w.samples3;
  for (auto _ : state) {
    if (mode == ICC_OUT_16_3 || mode == ICC_OUT_16_4) {
      bench::RefillUntimed(state, w.work.data(), source.data(), source.size() * 2);
      stage->Convert(w.out8.data(), w.work.data(), kPixels);
    } else {
      // The cast hands the shared samples straight to Convert, so the 8-bit modes must only read
      // them. A form that wrote to its source would change the input of every later benchmark and
      // has to go through w.work as above.
      stage->Convert(w.out8.data(), const_cast<uint16_t*>(source.data()), kPixels);
    }
    benchmark::ClobberMemory();
  }
  Finish(state);
}
BENCHMARK(BM_Output)
    ->ArgName("mode")
    ->Arg(ICC_OUT_16_3)
    ->Arg(ICC_OUT_8_3)
    ->Arg(ICC_OUT_16_4)
    ->Arg(ICC_OUT_8_4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- memcpy of the working buffer: arg samples per pixel -------------------------

void BM_Memcpy(benchmark::State& state) {
  Workload& w = Load();
  const std::vector<uint16_t>& source = state.range(0) == 4 ? w.samples4 : w.samples3;
  bench::CopyLoop(state, w.work.data(), source.data(), source.size() * 2, kPixels);
}
BENCHMARK(BM_Memcpy)
    ->ArgName("samples")
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef SCANCOLOR_HAVE_LCMS2
// The same grid as a 16-bit device link (identity curves around the CLUT).
cmsHPROFILE MakeDeviceLink(int g, int outputs) {
  // Only the grid of the tag goes into the link; its curves are left out. The tag is freed on
  // return, which is fine because Little CMS copies the table into the stage, and cmsWriteTag
  // stores its own copy of the pipeline. The caller closes the returned profile.
  auto tag = MakeTag(g, outputs);
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, outputs == 4 ? cmsSigCmykData : cmsSigRgbData);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, outputs);
  cmsPipelineInsertStage(pipe, cmsAT_END,
                         cmsStageAllocCLut16bit(nullptr, g, 3, outputs, tag->grid));
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  cmsPipelineFree(pipe);
  return link;
}

void BM_LittleCms(benchmark::State& state) {
  Workload& w = Load();
  const int g = int(state.range(0)), outputs = int(state.range(1));
  cmsHPROFILE link = MakeDeviceLink(g, outputs);
  cmsHTRANSFORM xform = cmsCreateMultiprofileTransform(
      &link, 1, TYPE_RGB_16, outputs == 4 ? TYPE_CMYK_16 : TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
  if (xform == nullptr) {
    state.SkipWithError("Little CMS transform not built");
    cmsCloseProfile(link);
    return;
  }
  // Same grid: Little CMS rounds where the stage truncates, so results lie
  // within a few 16-bit levels.
  CIccEngineColorTable33* stage = ColorStage(g, outputs);
  // An untimed pass whose output is compared with the reference below. Source and destination are
  // separate here, so samples3 serves for four outputs too and the timed loop needs no refill.
  cmsDoTransform(xform, w.samples3.data(), w.work.data(), kPixels);
  int worst = 0;
  // Every seventh pixel is compared, 142858 in all. The largest difference is only reported as a
  // counter; it does not stop the run.
  for (int32_t p = 0; p < kPixels; p += 7) {
    const uint16_t* in = &w.samples3[3 * size_t(p)];
    int32_t ref[4];
    stage->EvaluateReference(in[0], in[1], in[2], outputs, ref);
    for (int c = 0; c < outputs; ++c)
      worst = std::max(worst, std::abs(int(w.work[size_t(p) * outputs + c]) - ref[c]));
  }
  state.counters["max_diff16"] = worst;
  for (auto _ : state) {
    cmsDoTransform(xform, w.samples3.data(), w.work.data(), kPixels);
    benchmark::ClobberMemory();
  }
  Finish(state);
  cmsDeleteTransform(xform);
  cmsCloseProfile(link);
}
BENCHMARK(BM_LittleCms)
    ->ArgNames({"grid", "outputs"})
    ->Args({33, 3})
    ->Args({17, 3})
    ->Args({33, 4})
    ->Args({17, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  bench::SummaryReporter reporter;
  if (!bench::RunBenchmarks(&argc, argv, reporter)) return 1;
  const double copy3 = reporter.Rate("BM_Memcpy/samples:3"),
               copy4 = reporter.Rate("BM_Memcpy/samples:4");
  std::printf("\nMPix/s per stage (ratio to memcpy of the working buffer), the %s form\n",
              CpuFeatures::Name(CpuFeatures::Active()));
  // A benchmark without a positive rate, such as one filtered out on the command line, gets no
  // line.
  auto line = [&](const char* what, const std::string& name, double copy) {
    const double v = reporter.Rate(name);
    if (v > 0) std::printf("  %-34s %8.1f  (%.3f)\n", what, v, bench::Ratio(v, copy));
  };
  // The names are looked up as text, so they must follow the registered benchmark and argument
  // names. Each stage is set against the memcpy with as many samples per pixel as it produces.
  line("input 33, 8-bit", "BM_Input<CIccEngineInputTable33>/16bit:0", copy3);
  line("input 33, 16-bit", "BM_Input<CIccEngineInputTable33>/16bit:1", copy3);
  line("input 34, 8-bit", "BM_Input<CIccEngineInputTable34>/16bit:0", copy4);
  line("input 34, 16-bit", "BM_Input<CIccEngineInputTable34>/16bit:1", copy4);
  const char* grids[][2] = {{"33", "3"}, {"17", "3"}, {"33", "4"}, {"17", "4"}};
  for (auto& gr : grids) {
    const std::string args = std::string("/grid:") + gr[0] + "/outputs:" + gr[1];
    const std::string what = std::string("colour ") + gr[0] + " points, " + gr[1] + " outputs";
    line(what.c_str(), "BM_Color" + args, gr[1][0] == '4' ? copy4 : copy3);
    const double ours = reporter.Rate("BM_Color" + args),
                 lcms = reporter.Rate("BM_LittleCms" + args);
    // Without Little CMS its benchmark is not registered and this line is left out. Both numbers
    // are rates, so a quotient above 1 means the stage is faster: 300 against 150 MPix/s prints
    // 2.00.
    if (lcms > 0)
      std::printf("  %-34s %8.1f  stage / Little CMS = %.2f\n", "  Little CMS, same grid", lcms,
                  ours / lcms);
  }
  // The mode numbers are written out here, so they and their labels must stay in step with the
  // values of the ICC_OUT constants registered for BM_Output.
  line("output 16-bit, 3", "BM_Output/mode:0", copy3);
  line("output 8-bit, 3", "BM_Output/mode:1", copy3);
  line("output 16-bit, 4", "BM_Output/mode:2", copy4);
  line("output 8-bit, 4", "BM_Output/mode:3", copy4);
  std::printf("  %-34s %8.1f / %.1f\n", "memcpy, 3 / 4 samples", copy3, copy4);
  return 0;
}
