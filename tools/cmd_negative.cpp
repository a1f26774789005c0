// scancolor negative: options -> NegativeSettings -> a request -> the
// front-end layer's conversion (src/frontend/NegativeConvert.cpp: the
// density method, its default, with rolls and settings files; the library's
// converter) -> messages; and the negative part of `scancolor demo`.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "frontend_run.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "negative";

int Run(int argc, char** argv) {
  return RunCommand(scancolor::frontend::Command::Negative, argc, argv);
}

// The demo's negative: the sample chart, made linear, exposed onto a film
// with an orange mask (density 0.6 per decade above its deepest shadow) and
// scanned inside a rebate of bare film base.
int Demo(DemoContext& ctx) {
  if (ctx.chartTiff.empty()) {
    PrintError(kName, "no sample chart");
    return 1;
  }
  std::string error;
  Image chart;
  if (!ReadTiff(ctx.chartTiff, chart, error)) return Fail(kName, error);
  if (chart.bits != 8 || chart.ColorSamples() != 3) return Fail(kName, "unexpected sample chart");
  const uint32_t border = std::max<uint32_t>(8, chart.width / 20);
  Image neg;
  neg.width = chart.width + 2 * border;
  neg.height = chart.height + 2 * border;
  neg.samples = 3;
  neg.bits = 8;
  neg.photometric = kPhotoRgb;
  neg.xResolution = neg.yResolution = 300;
  if (!neg.Allocate()) return Fail(kName, "no memory for the sample negative");
  static const double mask[3] = {0.95, 0.62, 0.38};
  for (uint32_t y = 0; y < neg.height; ++y) {
    for (uint32_t x = 0; x < neg.width; ++x) {
      const bool inside =
          x >= border && x < border + chart.width && y >= border && y < border + chart.height;
      for (int c = 0; c < 3; ++c) {
        double v = 0.02;
        if (inside) {
          const uint64_t i = (uint64_t(y - border) * chart.width + (x - border)) * chart.samples;
          v = std::max(0.02, std::pow(chart.Data8()[i + c] / 255.0, 2.2));
        }
        neg.Data8()[(uint64_t(y) * neg.width + x) * 3 + c] =
            static_cast<uint8_t>(255.0 * mask[c] * std::pow(0.02 / v, 0.6) + 0.5);
      }
    }
  }
  const std::string negPath = ctx.dir + "/negative.tif";
  const std::string posPath = ctx.dir + "/negative-library.tif";
  const std::string svgPath = ctx.dir + "/negative-library-curves.svg";
  if (!WriteTiff(negPath, neg, error)) return Fail(kName, error);
  ctx.written->push_back(negPath);
  NegativeSettings settings;
  settings.method = NegativeMethod::Library;
  settings.curvesPlot = svgPath;
  settings.quiet = true;
  Request request;
  Status status = MakeNegativeRequest(settings, RunSettings(), request);
  if (status.ok()) status = ConvertFile(request, negPath, posPath);
  if (ExitWith(kName, status) != 0) return 1;
  ctx.written->push_back(posPath);
  ctx.written->push_back(svgPath);
  return 0;
}

// The demo's negative through the density method, with its curve plot.
int DensityDemo(DemoContext& ctx) {
  NegativeSettings settings;
  settings.quiet = true;
  settings.curvesPlot = ctx.dir + "/negative-density-curves.svg";
  const std::string out = ctx.dir + "/negative-density.tif";
  Request request;
  Status status = MakeNegativeRequest(settings, RunSettings(), request);
  if (status.ok()) status = ConvertFile(request, ctx.dir + "/negative.tif", out);
  if (ExitWith(kName, status) != 0) return 1;
  ctx.written->push_back(out);
  ctx.written->push_back(settings.curvesPlot);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a scanned colour negative to a positive", Run);
SCANCOLOR_DEMO_STEP(30, "orange-masked negative of the chart, its positive and curve plot", Demo);
SCANCOLOR_DEMO_STEP(31, "the same negative through the density method, and its curve plot",
                    DensityDemo);

}  // namespace scancolor_tool
