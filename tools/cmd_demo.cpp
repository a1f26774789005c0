// scancolor demo: every capability on built-in sample data. Step 0 (here)
// writes the sample chart at 8 and 16 bits and a sample .dat table; the
// other subcommands register their own steps, which run in order after it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli_util.h"
#include "command.h"
#include "frontend/TiffIo.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "demo";
constexpr uint32_t kChartWidth = 768;
constexpr uint32_t kChartHeight = 512;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor demo [DIR]\n"
               "\n"
               "Runs every capability of the library on built-in sample data and writes the\n"
               "results into DIR (default demo-out/, created if missing), one line per file\n"
               "written. The sample data come first:\n"
               "  chart.tif      768 x 512 8-bit RGB colour chart: 16 hues at four\n"
               "                 saturations, dark patches, a grey ramp, red, green and\n"
               "                 blue ramps and a 16-step grey scale\n"
               "  chart16.tif    the same chart at 16 bits\n"
               "  sample.dat     a 33 x 33 x 33 table: a gentle warming and saturation boost\n"
               "Both charts are uncompressed single-strip files, which the library's own TIFF\n"
               "reader takes as well as any other tool.\n"
               "  -h, --help     this text\n");
}

// Each chart pixel as display RGB, 0 to 1 per channel.
void ChartColour(uint32_t x, uint32_t y, double rgb[3]) {
  auto hsv = [&](double h, double s, double v) {
    // Hue in turns; the usual six-sector conversion.
    const double hh = (h - std::floor(h)) * 6.0;
    const int sector = int(hh) % 6;
    const double f = hh - std::floor(hh);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int i = 0; i < 3; ++i) rgb[i] = table[sector][i];
  };
  if (y < 256) {  // 16 hues x 4 saturations, patches of 48 x 64
    hsv((x / 48) / 16.0, 1.0 - 0.25 * (y / 64), 0.92);
  } else if (y < 320) {  // dark, saturated patches: where shadows go wrong
    hsv((x / 48) / 16.0 + 1.0 / 32, 0.8, 0.35);
  } else if (y < 384) {  // continuous grey ramp
    rgb[0] = rgb[1] = rgb[2] = x / double(kChartWidth - 1);
  } else if (y < 480) {  // red, green, blue ramps
    const int c = int((y - 384) / 32);
    rgb[0] = rgb[1] = rgb[2] = 0;
    rgb[c] = x / double(kChartWidth - 1);
  } else {  // 16 grey steps
    rgb[0] = rgb[1] = rgb[2] = (x / 48) / 15.0;
  }
}

Image MakeChart(uint16_t bits) {
  Image img;
  img.width = kChartWidth;
  img.height = kChartHeight;
  img.samples = 3;
  img.bits = bits;
  img.photometric = kPhotoRgb;
  img.xResolution = img.yResolution = 300;
  img.resolutionUnit = 2;
  if (!img.Allocate()) return img;
  const double top = bits == 16 ? 65535.0 : 255.0;
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      double rgb[3];
      ChartColour(x, y, rgb);
      const uint64_t at = (uint64_t(y) * img.width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double v = std::floor(std::clamp(rgb[c], 0.0, 1.0) * top + 0.5);
        if (bits == 16) {
          img.Data16()[at + c] = uint16_t(v);
        } else {
          img.Data8()[at + c] = uint8_t(v);
        }
      }
    }
  }
  return img;
}

// A 100-byte header (text, then zeros) and 33^3 nodes; node (i, j, k) at
// 100 + 3267 i + 99 j + 3 k is the output for inputs min(8i, 255), ... .
// The change is gentle and vanishes at black and white, so the table's
// effect is visible in the chart's middle tones only.
std::vector<uint8_t> MakeSampleTable() {
  std::vector<uint8_t> t(100 + 33 * 33 * 33 * 3, 0);
  const char text[] = "scancolor sample table: warmer, slightly more saturated";
  std::copy(text, text + sizeof text - 1, t.begin());
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j)
      for (int k = 0; k < 33; ++k) {
        const double in[3] = {std::min(8.0 * i, 255.0), std::min(8.0 * j, 255.0),
                              std::min(8.0 * k, 255.0)};
        const double l = 0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2];
        const double t01 = l / 255.0;
        const double w = 4.0 * t01 * (1.0 - t01);  // 0 at black and white
        const double warm[3] = {7.0 * w, 1.5 * w, -7.0 * w};
        uint8_t* out = &t[100 + 3267 * size_t(i) + 99 * size_t(j) + 3 * size_t(k)];
        for (int c = 0; c < 3; ++c) {
          const double v = l + 1.15 * (in[c] - l) + warm[c];
          out[c] = uint8_t(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
        }
      }
  return t;
}

int SampleData(DemoContext& ctx) {
  std::string error;
  WriteOptions one;
  one.singleStrip = true;
  const std::string chart = ctx.dir + "/chart.tif";
  const std::string chart16 = ctx.dir + "/chart16.tif";
  const std::string table = ctx.dir + "/sample.dat";
  const Image c8 = MakeChart(8);
  if (c8.pixels.empty() || !WriteTiff(chart, c8, error, one)) return Fail(kName, error);
  ctx.chartTiff = chart;
  ctx.written->push_back(chart);
  const Image c16 = MakeChart(16);
  if (c16.pixels.empty() || !WriteTiff(chart16, c16, error, one)) return Fail(kName, error);
  ctx.chartTiff16 = chart16;
  ctx.written->push_back(chart16);
  const auto t = MakeSampleTable();
  if (!WriteFileAtomic(table, t.data(), t.size(), error)) return Fail(kName, error);
  ctx.sampleTable = table;
  ctx.written->push_back(table);
  return 0;
}

int Run(int argc, char** argv) {
  Options opt(kName);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    return 0;
  }
  if (!opt.ExpectPositional(0, 1, "at most one folder")) return UsageError(kName, opt.Error());
  std::string dir = opt.Positional().empty() ? "demo-out" : opt.Positional()[0];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    return Fail(kName, "cannot create the folder " + dir + (ec ? ": " + ec.message() : ""));
  }
  std::vector<std::string> written;
  DemoContext ctx;
  ctx.dir = dir;
  ctx.written = &written;
  int failed = 0;
  for (const auto& step : DemoSteps()) {
    const size_t before = written.size();
    const int rc = step.run(ctx);
    for (size_t i = before; i < written.size(); ++i) {
      std::printf("%-40s %s\n", written[i].c_str(), step.name);
    }
    std::fflush(stdout);
    if (rc != 0) {
      PrintError(kName, std::string("step '") + step.name + "' failed");
      ++failed;
      // Later steps need the sample data: without it there is nothing to run.
      if (step.order <= 0) break;
    }
  }
  if (failed) return Fail(kName, std::to_string(failed) + " step(s) failed");
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "run every capability on built-in sample data into a folder", Run);
SCANCOLOR_DEMO_STEP(0, "sample chart (8 and 16 bits) and sample table", SampleData);

}  // namespace scancolor_tool
