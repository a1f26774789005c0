// scancolor icc: options -> IccSettings -> a request -> the front-end
// layer's conversion (src/frontend/IccConvert.cpp) -> messages; and the ICC
// part of `scancolor demo`.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/IccKinds.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "frontend_run.h"
#include "sample_profiles.h"
#include "scancolor/scancolor.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "icc";

int Run(int argc, char** argv) { return RunCommand(scancolor::frontend::Command::Icc, argc, argv); }

// ---- Demo -----------------------------------------------------------------------

int RunArgs(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return Run(int(args.size()), argv.data());
}

// Writes the sample profiles, converts the chart with them file to file
// through the library's own TIFF path, then through `scancolor icc` (one
// input carrying its profile embedded).
int Demo(DemoContext& ctx) {
  if (ctx.chartTiff.empty() || ctx.chartTiff16.empty()) {
    PrintError(kName, "the demo's sample charts are missing");
    return 1;
  }
  std::string error;
  const std::string scanner = ctx.dir + "/sample_scanner.icc";
  const std::string display = ctx.dir + "/sample_display.icc";
  const std::string press = ctx.dir + "/sample_press.icc";
  const std::pair<const std::string*, std::vector<uint8_t>> profiles[] = {
      {&scanner, scancolor_samples::ScannerProfile()},
      {&display, scancolor_samples::DisplayProfile()},
      {&press, scancolor_samples::PressProfile()},
  };
  for (const auto& p : profiles) {
    if (!WriteFileAtomic(*p.first, p.second.data(), p.second.size(), error)) {
      PrintError(kName, error);
      return 1;
    }
    ctx.written->push_back(*p.first);
  }

  // File to file: the engine's ConvertFile reads and writes the library's
  // own TIFF form.
  struct FileCase {
    const std::string* src;
    const char* dst;
    int mode, kind;
    const std::string* in;
    const char* out;
  };
  const FileCase files[] = {
      {&scanner, display.c_str(), ICC_SRC_DEVICE8, ICC_KIND_RGB8, &ctx.chartTiff,
       "chart_icc_file_display.tif"},
      {&scanner, press.c_str(), ICC_SRC_DEVICE8, ICC_KIND_CMYK8, &ctx.chartTiff,
       "chart_icc_file_press.tif"},
      {&scanner, "NULL", ICC_SRC_DEVICE16, ICC_KIND_LAB16, &ctx.chartTiff16,
       "chart16_icc_file_lab16.tif"},
  };
  for (const auto& f : files) {
    const std::string out = ctx.dir + "/" + f.out;
    const Status status = LibraryConvertFile(*f.src, f.dst, f.mode, f.kind, *f.in, out);
    if (!status.ok()) {
      PrintError(kName, status.reason);
      return 1;
    }
    ctx.written->push_back(out);
  }

  // Through `scancolor icc`: the chart with its profile embedded, converted
  // with the destination alone; an adjusted matrix RGB; 16-bit CMYK.
  Image chart;
  if (!ReadTiff(ctx.chartTiff, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  chart.icc = profiles[0].second;
  const std::string tagged = ctx.dir + "/chart_with_profile.tif";
  if (!WriteTiff(tagged, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  ctx.written->push_back(tagged);
  const std::vector<std::vector<std::string>> runs = {
      {"--dst", display, "--intent", "relative", tagged, ctx.dir + "/chart_icc_display.tif"},
      {"--src", scanner, "--dst", "NULL", "--kind", "mrgb8", "--lightness", "4", "--chroma", "12",
       "--hue", "0", ctx.chartTiff, ctx.dir + "/chart_icc_mrgb_adjusted.tif"},
      {"--src", scanner, "--dst", press, ctx.chartTiff16, ctx.dir + "/chart16_icc_press.tif"},
  };
  for (const auto& r : runs) {
    std::vector<std::string> args = {kName, "--quiet"};
    args.insert(args.end(), r.begin(), r.end());
    if (RunArgs(args) != 0) return 1;
    ctx.written->push_back(r.back());
  }
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a TIFF through ICC profiles (RGB, CMYK, Lab, matrix RGB)", Run);
SCANCOLOR_DEMO_STEP(20, "ICC profiles, file to file and through scancolor icc", Demo);

}  // namespace scancolor_tool
