// scancolor negative: a scanned colour negative to a positive through a
// negative converter of the program's own (CNegative, driven as
// KS_Negative_Adjust, KS_Negative_Input and KS_Negative_GetGamma drive the
// library's), with an optional SVG plot of the applied tone curves over the
// image's histograms. The analysis results are read from the converter
// itself, which the C interface does not expose.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/BandPipeline.h"
#include "frontend/CurvesPlot.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "negative/CNegative.h"
#include "negative_density.h"
#include "run_options.h"
#include "scancolor/scancolor.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "negative";

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor negative [--method density|library] [--region X,Y,W,H]\n"
               "                          [--contrast N] [--brightness N]\n"
               "                          [--red N] [--green N] [--blue N] [--gamma G]\n"
               "                          [--depth 8|16] [--curves FILE.svg] [--threads N]\n"
               "                          [--compress C] IN.tif OUT.tif\n"
               "\n"
               "Turns an 8- or 16-bit RGB scan of a colour negative into a positive. The scan is\n"
               "analysed over --region (default: the whole frame), three tone curves are made\n"
               "(see --method), and the whole image is written through them at --gamma. With\n"
               "the library's method every page of a multi-page scan is analysed and converted\n"
               "on its own and metadata is carried over.\n"
               "\n"
               "  --region X,Y,W,H  the part that is analysed (library: the margins of its outer\n"
               "                    tenth are left out); the whole image is converted\n"
               "  --contrast N      -100..100; positive steepens the mid-tones\n"
               "  --brightness N    -100..100; positive brightens\n"
               "  --red/--green/--blue N  -100..100; positive brightens that channel\n"
               "  --gamma G         output gamma, default 2.2 (passed in hundredths, rounded)\n"
               "  --depth 8|16      output depth; default the input's; 8 on a 16-bit scan keeps\n"
               "                    the high bytes, 16 on an 8-bit scan is refused\n"
               "  --curves FILE     SVG plot of the three tone curves against density over the\n"
               "                    histograms, naming the method (for one IN.tif OUT.tif of\n"
               "                    one page, not with --out-dir)\n"
               "%s"
               "  -h, --help        this text\n"
               "\n"
               "An alpha channel is dropped; grey scans are refused.\n",
               kRunOptionsHelp);
}

struct Settings {
  bool haveRegion = false;
  std::vector<int64_t> region;
  int adjust[5] = {0, 0, 0, 0, 0};
  double gamma = 2.2;
  int depth = 0;  // 0: the input's
  std::string curves;
  bool quiet = false;
  bool batch = false;           // the analysis is headed by the file's name
  bool reportToStderr = false;  // the positive goes to standard output
  RunSettings run;
};

// The positive and its plot are written both or neither: the plot waits under
// its temporary name while the positive is written and is renamed only after
// it, so a plot that cannot be created leaves no positive behind.
bool WriteResults(const std::function<bool(std::string&)>& writePositive,
                  const std::string& curvesPath, const std::string& svg, std::string& error) {
  if (curvesPath.empty()) return writePositive(error);
  return AtomicWrite(
      curvesPath,
      [&](int fd, const std::string&, std::string& err) {
        return WriteBytes(fd, svg, curvesPath, err) && writePositive(err);
      },
      error);
}

// Why a step stopped: the exit status (kExitFailure or kExitUsage) and the
// line to print.
struct Refusal {
  int status = 0;
  std::string message;
  bool Set(int code, const std::string& text) {
    status = code;
    message = text;
    return false;
  }
};

struct Region {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The scan: three 8- or 16-bit colour samples (alpha dropped), and the output
// depth it allows.
bool ReadScan(const std::string& in, uint16_t page, const Settings& st, Image& img, int& depth,
              Refusal& why) {
  std::string error;
  ReadOptions options;
  options.directory = page;
  if (!ReadTiff(in, img, error, options)) return why.Set(kExitFailure, error);
  if (img.sourcePhotometric == kPhotoMinIsBlack || img.sourcePhotometric == kPhotoMinIsWhite ||
      img.ColorSamples() < 3)
    return why.Set(kExitFailure, in + ": a grey scan cannot be converted; a colour negative "
                                      "needs red, green and blue");
  if (img.photometric != kPhotoRgb || img.ColorSamples() != 3)
    return why.Set(kExitFailure, in + ": " + PhotometricName(img.photometric) +
                                     " data cannot be converted; an RGB scan is needed");
  if (img.bits != 8 && img.bits != 16)
    return why.Set(kExitFailure,
                   in + ": " + std::to_string(img.bits) + "-bit samples are not supported");
  if (img.samples > 3 && !KeepSamples(img, 3))
    return why.Set(kExitFailure, in + ": cannot drop alpha");
  depth = st.depth == 0 ? img.bits : st.depth;
  if (depth == 16 && img.bits == 8)
    return why.Set(kExitUsage, "--depth 16 needs a 16-bit scan (this one has 8 bits)");
  if (img.width > 0x7fffffffu || img.height > 0x7fffffffu)
    return why.Set(kExitFailure, in + ": the image is too large");
  return true;
}

// The analysed region: --region, checked before narrowing so that 4294967297
// is not taken for 1; else the whole frame.
bool ResolveRegion(const Settings& st, const Image& img, Region& r, Refusal& why) {
  const int32_t w = static_cast<int32_t>(img.width), h = static_cast<int32_t>(img.height);
  r = Region{0, 0, w, h};
  if (!st.haveRegion) return true;
  const int64_t x = st.region[0], y = st.region[1], rw = st.region[2], rh = st.region[3];
  if (x < 0 || y < 0 || rw <= 0 || rh <= 0 || x > w || y > h || rw > w - x || rh > h - y)
    return why.Set(kExitUsage, "--region " + std::to_string(x) + "," + std::to_string(y) + "," +
                                   std::to_string(rw) + "," + std::to_string(rh) +
                                   " does not lie inside the " + std::to_string(w) + " x " +
                                   std::to_string(h) + " image");
  r = Region{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(rw),
             static_cast<int32_t>(rh)};
  return true;
}

// The tables take whole hundredths as an int; a larger value cannot be passed.
bool GammaHundredths(const Settings& st, int& gamma, Refusal& why) {
  const double hundredths = std::floor(st.gamma * 100.0 + 0.5);
  if (hundredths < 1) return why.Set(kExitUsage, "--gamma must be at least 0.005");
  if (hundredths > 2147483647.0) return why.Set(kExitUsage, "--gamma must be at most 21474836.47");
  gamma = static_cast<int>(hundredths);
  return true;
}

// In one piece, so that files analysed side by side do not mix their lines;
// after the file's name in a batch.
void PrintAnalysis(const CNegative::NegativeStats& s, const std::string& name, FILE* out) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "film class    %s\n"
                "              red      green    blue\n"
                "film base     %-8.2f %-8.2f %-8.2f (8-bit level)\n"
                "dark end      %-8.3f %-8.3f %-8.3f (8-bit level)\n"
                "mean density  %-8.4f %-8.4f %-8.4f\n"
                "mid-tones     %-8.4f %-8.4f %-8.4f (density; %d pixels)\n",
                FilmClassName(s.filmClass), s.brightLevel[0], s.brightLevel[1], s.brightLevel[2],
                s.darkLevel[0], s.darkLevel[1], s.darkLevel[2], s.meanDensity[0], s.meanDensity[1],
                s.meanDensity[2], s.selectedMeanDensity[0], s.selectedMeanDensity[1],
                s.selectedMeanDensity[2], s.selectedCount);
  std::fprintf(out, "%s%s%s", name.c_str(), name.empty() ? "" : ":\n", text);
}

// The analysis on the program's own converter, with the adjustments set the
// way KS_Negative_Adjust sets them.
bool Analyse(const std::string& in, const Settings& st, const Image& img, const Region& r,
             CNegative& negative, Refusal& why) {
  negative.Reset();
  negative.SetAdjust(st.adjust[0], st.adjust[1], st.adjust[2], st.adjust[3], st.adjust[4]);
  const int32_t rc = negative.Input(img.pixels.data(), static_cast<int32_t>(img.width),
                                    static_cast<int32_t>(img.height), r.x, r.y, r.width, r.height,
                                    3, img.bits == 16 ? 16 : 8, 0);
  if (rc < 0 || negative.stats.status != 1)
    return why.Set(kExitFailure, in + ": analysis failed: " + negative.LastFailure().text);
  // A positive on standard output leaves the report to standard error.
  if (!st.quiet)
    PrintAnalysis(negative.stats, st.batch ? in : "", st.reportToStderr ? stderr : stdout);
  return true;
}

// The output tables at the input's depth (8-bit ones widened, so that one
// loop serves both).
void OutputTables(CNegative& negative, int bits, int gamma, std::vector<uint16_t> t[3]) {
  const size_t entries = bits == 16 ? 65536 : 256;
  for (int c = 0; c < 3; ++c) t[c].assign(entries, 0);
  if (bits == 16) {
    negative.GetGamma(t[0].data(), t[1].data(), t[2].data(), gamma, 16);
    return;
  }
  uint8_t t8[3][256] = {};
  negative.GetGamma(t8[0], t8[1], t8[2], gamma, 8);
  for (int c = 0; c < 3; ++c) std::copy(t8[c], t8[c] + 256, t[c].begin());
}

// One table per channel, a pixel at a time: In is the scan's sample type
// (`stride` samples a pixel, alpha skipped), Out the positive's; `shift`
// drops the low byte for 16 to 8 bits.
template <typename In, typename Out>
void ApplyTables(const uint8_t* bytes, uint8_t* outBytes, uint64_t pixels, uint16_t stride,
                 const std::vector<uint16_t> t[3], int shift) {
  const uint16_t *r = t[0].data(), *g = t[1].data(), *b = t[2].data();
  In px[4];
  Out o[3];
  for (uint64_t i = 0; i < pixels; ++i, bytes += stride * sizeof(In), outBytes += sizeof o) {
    std::memcpy(px, bytes, 3 * sizeof(In));
    o[0] = static_cast<Out>(r[px[0]] >> shift);
    o[1] = static_cast<Out>(g[px[1]] >> shift);
    o[2] = static_cast<Out>(b[px[2]] >> shift);
    std::memcpy(outBytes, o, sizeof o);
  }
}

// What the analysis of one page leaves for its conversion.
struct PageTables {
  int depth = 8;
  std::vector<uint16_t> t[3];
};

// The analysis pass over one page: the library's analysis needs the whole
// frame, which is freed again before the next page.
bool AnalysePage(const std::string& in, uint16_t page, uint16_t pages, const Settings& st,
                 PageTables& tables, std::string& svg, Refusal& why) {
  Image img;
  Region region;
  int gamma = 0;
  auto negative = std::make_unique<CNegative>();
  if (!st.quiet && pages > 1) std::printf("page %d of %d\n", page + 1, pages);
  if (!ReadScan(in, page, st, img, tables.depth, why) || !ResolveRegion(st, img, region, why) ||
      !GammaHundredths(st, gamma, why) || !Analyse(in, st, img, region, *negative, why)) {
    if (pages > 1) why.message = "page " + std::to_string(page + 1) + ": " + why.message;
    return false;
  }
  OutputTables(*negative, img.bits, gamma, tables.t);
  if (!st.curves.empty()) {
    const CurvesPlot plot{"library method",
                          {FilmClassName(negative->stats.filmClass) + std::string(" film")},
                          tables.t,
                          img.bits};
    svg = CurvesSvg(img, plot);
  }
  return true;
}

// The conversion pass: the page's rows streamed through its tables.
bool WritePositivePage(TiffReader& reader, TiffWriter& writer, uint16_t page,
                       const PageTables& tables, const Settings& st, std::string& error) {
  if (!reader.SelectPage(page, error)) return false;
  const Image form = reader.Form();
  Image out = form;
  out.samples = 3;
  out.bits = static_cast<uint16_t>(tables.depth);
  out.photometric = kPhotoRgb;
  out.extraSamples.clear();
  out.icc.clear();
  WriteOptions options;
  options.compression = CompressionFor(st.run, form);
  options.page = page;
  options.pages = reader.Pages();
  if (!writer.StartPage(out, options, error)) return false;
  BandShape shape;
  shape.height = form.height;
  shape.inRowBytes = form.RowBytes();
  shape.outRowBytes = out.RowBytes();
  shape.bandRows = BandRows(writer.RowsPerStrip(), out.RowBytes(), st.run.threads);
  return RunBands(
      shape, st.run.threads,
      [&](uint8_t* rows, uint32_t count, std::string& err) {
        return reader.ReadRows(rows, count, err);
      },
      [&](int, Band& band, std::string&) {
        const uint64_t pixels = uint64_t(form.width) * band.rows;
        if (form.bits == 8) {
          ApplyTables<uint8_t, uint8_t>(band.InRows(), band.out.data(), pixels, form.samples,
                                        tables.t, 0);
        } else if (tables.depth == 16) {
          ApplyTables<uint16_t, uint16_t>(band.InRows(), band.out.data(), pixels, form.samples,
                                          tables.t, 0);
        } else {
          ApplyTables<uint16_t, uint8_t>(band.InRows(), band.out.data(), pixels, form.samples,
                                         tables.t, 8);
        }
        return true;
      },
      [&](Band& band, std::string& err) {
        return writer.WriteRows(band.out.data(), band.rows, err);
      },
      error);
}

int Convert(const std::string& in, const std::string& outPath, const Settings& st) {
  Refusal why;
  std::string error, svg;
  TiffReader reader;
  if (!reader.Open(in, error)) return Fail(kName, error);
  const uint16_t pages = reader.Pages();
  if (pages > 1 && !st.curves.empty())
    return UsageError(kName, "--curves plots one page; " + in + " has " + std::to_string(pages));
  std::vector<PageTables> tables(pages);
  for (uint16_t p = 0; p < pages; ++p) {
    if (!AnalysePage(in, p, pages, st, tables[p], svg, why))
      return why.status == kExitUsage ? UsageError(kName, why.message) : Fail(kName, why.message);
  }
  const auto writePositive = [&](std::string& err) {
    return WriteTiffPages(
        outPath, pages,
        [&](TiffWriter& writer, uint16_t page, std::string& e) {
          return WritePositivePage(reader, writer, page, tables[page], st, e);
        },
        err);
  };
  if (!WriteResults(writePositive, st.curves, svg, error)) return Fail(kName, error);
  return 0;
}

bool ParseRegion(const std::string& text, void* out, std::string& reason) {
  auto* v = static_cast<std::vector<int64_t>*>(out);
  if (!ParseIntList(text, 4, *v)) {
    reason = "expected X,Y,W,H (four whole numbers)";
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  Options opt(kName);
  Settings st;
  opt.Custom("region", ParseRegion, &st.region);
  const char* names[5] = {"contrast", "brightness", "red", "green", "blue"};
  for (int i = 0; i < 5; ++i) opt.Int(names[i], &st.adjust[i], -100, 100);
  opt.Double("gamma", &st.gamma);
  opt.Int("depth", &st.depth, 8, 16);
  opt.String("curves", &st.curves);
  AddRunOptions(opt, st.run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  DensityOptions density;  // --method, --roll and the settings files
  AddDensityOptions(opt, density);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintDensityHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  density.outDir = batch.outDir;
  if (opt.Seen("depth") && st.depth != 8 && st.depth != 16)
    return UsageError(kName, "--depth must be 8 or 16");
  if (!(st.gamma > 0)) return UsageError(kName, "--gamma must be above 0");
  int hundredths = 0;
  Refusal gammaWhy;
  if (!GammaHundredths(st, hundredths, gammaWhy)) return UsageError(kName, gammaWhy.message);
  // The density method (the default) and rolls: tools/negative_density.cpp.
  const NegativeJob densityJob{st.adjust, st.gamma, st.depth,
                               st.curves, st.quiet, opt.Seen("region") ? &st.region : nullptr};
  if (const int rc = RouteNegative(opt, density, densityJob); rc >= 0) return rc;
  if (batch.Batch() && !st.curves.empty())
    return UsageError(kName, "--curves names one plot, for one IN.tif OUT.tif");
  st.haveRegion = opt.Seen("region");
  st.batch = batch.Batch();
  std::vector<FileJob> jobs;
  int status = 0;
  std::vector<std::string> plots;
  if (!st.curves.empty()) plots.push_back(st.curves);
  if (!PrepareJobs(opt, batch, {}, plots, jobs, status)) return status;
  st.reportToStderr = IsStdStream(jobs[0].out);
  return RunJobs(kName, jobs, batch.Batch(), st.run.threads, [&](const FileJob& job, int threads) {
    if (!density.library) return ConvertDensityFrame(job.in, job.out, density, densityJob);
    Settings one = st;
    one.run.threads = threads;
    return Convert(job.in, job.out, one);
  });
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
  Settings st;
  st.curves = svgPath;
  st.quiet = true;
  if (Convert(negPath, posPath, st) != 0) return 1;
  ctx.written->push_back(posPath);
  ctx.written->push_back(svgPath);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a scanned colour negative to a positive", Run);
SCANCOLOR_DEMO_STEP(30, "orange-masked negative of the chart, its positive and curve plot", Demo);

}  // namespace scancolor_tool
