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
#include "run_options.h"

namespace scancolor_tool {
namespace {

// Shared by the option parser, the messages and the demo steps, so that they all report under the
// same command name.
constexpr const char* kName = "negative";

// The first of three parts that Run prints one after another; the density and batch options follow
// in their own functions. This text is a format string with one %s, so a literal percent sign has
// to be doubled.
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
               "  --gamma G         output gamma, above 0 and at most 10 (default 2.2)\n"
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

// Serves both --region and --neutral; `out` must point to a vector of int64_t. Only the form is
// checked, four whole numbers, because no image is open yet to compare the rectangle with.
bool ParseRegion(const std::string& text, void* out, std::string& reason) {
  auto* v = static_cast<std::vector<int64_t>*>(out);
  if (!ParseIntList(text, 4, *v)) {
    reason = "expected X,Y,W,H (four whole numbers)";
    return false;
  }
  return true;
}

// Unknown words are refused before `out` is touched, which lets the assignment below treat
// everything but "library" as density. A further method would have to be added in both places, or
// it would be refused here or end up as density.
bool ParseMethod(const std::string& text, void* out, std::string& reason) {
  if (text != "density" && text != "library") {
    reason = "expected density or library";
    return false;
  }
  *static_cast<NegativeMethod*>(out) =
      text == "library" ? NegativeMethod::Library : NegativeMethod::Density;
  return true;
}

// Built like ParseMethod: the test comes first, so the choice below has just two words to tell
// apart and a refused one leaves the setting alone.
bool ParseRollExposure(const std::string& text, void* out, std::string& reason) {
  if (text != "per-frame" && text != "fixed") {
    reason = "expected per-frame or fixed";
    return false;
  }
  *static_cast<RollExposure*>(out) = text == "fixed" ? RollExposure::Fixed : RollExposure::PerFrame;
  return true;
}

// Begins with a blank line because it is printed directly after PrintHelp; its usage line
// describes the roll form, which takes frames and --out-dir instead of an IN and OUT pair.
void PrintDensityHelp(FILE* out) {
  std::fprintf(out,
               "\n"
               "       scancolor negative --roll --out-dir OUT [options] FRAME.tif...\n"
               "\n"
               "  --method M        density (default) or library. density: film base from the\n"
               "                    rebate (or the brightest region), each channel's densities\n"
               "                    normalised between the scene's shadow and its densest area,\n"
               "                    printed with a true black and white; the options above\n"
               "                    adjust it. library: the library's own converter.\n"
               "  --roll            analyse every frame, derive one film base and normalisation\n"
               "                    for the roll, convert every frame with it into --out-dir\n"
               "                    (OUT/<frame name>.tif)\n"
               "  --settings-out F  write the settings used (of the frame or the roll) to F\n"
               "  --settings-in F   convert with the settings in F instead of measured ones\n"
               "  --roll-exposure per-frame|fixed  a roll's (or --settings-in) frames each with\n"
               "                    their own exposure (default) or all with the settings' one\n"
               "  --neutral X,Y,W,H a region known to be grey sets the balance (one frame)\n"
               "  --film-gamma G    the film's density per decade of light (0.05..5, in the\n"
               "                    scan's densities); default: from the density range\n");
}

// Parses into NegativeSettings, builds one request, and then goes one of two ways: a roll is
// handed to the converter as a whole, while single frames and batches become jobs that are
// converted one file at a time.
int Run(int argc, char** argv) {
  Options opt(kName);
  NegativeSettings settings;
  RunSettings run;
  // Kept apart from the settings and copied over after Parse if the option was seen, so that
  // without --region the field of NegativeSettings stays untouched. `neutral` below works the same
  // way.
  std::vector<int64_t> region;
  opt.Custom("region", ParseRegion, &region);
  // The last two arguments are the limits named in the help text; the two have to be changed
  // together.
  opt.Int("contrast", &settings.contrast, -100, 100);
  opt.Int("brightness", &settings.brightness, -100, 100);
  opt.Int("red", &settings.red, -100, 100);
  opt.Int("green", &settings.green, -100, 100);
  opt.Int("blue", &settings.blue, -100, 100);
  opt.Double("gamma", &settings.gamma);
  opt.Int("depth", &settings.depth, 8, 16);
  opt.String("curves", &settings.curvesPlot);
  opt.Custom("method", ParseMethod, &settings.method);
  opt.Flag("roll", &settings.roll);
  opt.String("settings-in", &settings.settingsIn);
  opt.String("settings-out", &settings.settingsOut);
  // The density method's balance, contrast and exposure.
  std::vector<int64_t> neutral;
  opt.Custom("neutral", ParseRegion, &neutral);
  opt.Double("film-gamma", &settings.filmGamma);
  opt.Custom("roll-exposure", ParseRollExposure, &settings.rollExposure);
  AddRunOptions(opt, run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintDensityHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  if (opt.Seen("region")) settings.region = region;
  if (opt.Seen("neutral")) settings.neutral = neutral;
  Request request;
  // Builds the request before any file name is looked at, so settings that cannot be combined end
  // the command here for rolls and batches alike.
  if (const Status s = MakeNegativeRequest(settings, run, request); !s.ok())
    return ExitWith(kName, s);
  Converter converter(request);
  // A roll has to be seen as a whole, since one film base and normalisation are derived from all
  // its frames. It therefore skips the file pairs of PrepareJobs and passes the frame names and
  // the output directory straight on. The message object gets an empty file name, as no single
  // frame stands for the roll.
  if (settings.roll) {
    ProgramMessages messages(kName, "");
    return ExitWith(kName, converter.ConvertRoll(opt.Positional(), batch.outDir, messages.Get()));
  }
  // One settings file cannot hold the measurements of several separately analysed frames. The test
  // comes after the roll branch because there --settings-out is allowed: the roll has a single
  // set.
  if (batch.Batch() && !settings.settingsOut.empty())
    return UsageError(kName,
                      "--settings-out writes one frame's or one roll's settings; "
                      "give --roll for several frames");
  // The same reasoning as for the settings file: ten frames would give ten plots but there is one
  // name.
  if (batch.Batch() && !settings.curvesPlot.empty())
    return UsageError(kName, "--curves names one plot, for one IN.tif OUT.tif");
  std::vector<std::string> inputs, outputs;
  OtherFiles(request, inputs, outputs);
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(opt, batch, inputs, outputs, jobs, status)) return status;
  // A positive on standard output leaves the report to standard error.
  const bool reportToStderr = IsStdStream(jobs[0].out);
  return RunJobs(kName, jobs, batch.Batch(), run.threads, [&](const FileJob& job, int threads) {
    ProgramMessages messages(kName, job.in, reportToStderr);
    // A copy of the messages, so that nameFiles can be set for this job: in a batch the reports
    // need the file's name to be told apart, for a single file they do not.
    Messages named = messages.Get();
    named.nameFiles = batch.Batch();
    return ExitWith(kName, converter.ConvertFile(job.in, job.out, named, threads));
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
  // The loop below reads the chart through Data8 as three colour channels; a 16-bit or grey chart
  // would be misread, so it is refused here.
  if (chart.bits != 8 || chart.ColorSamples() != 3) return Fail(kName, "unexpected sample chart");
  // The rebate is a twentieth of the width but at least 8 pixels: a chart 400 wide gets 20 on each
  // side, one 100 wide would get 5 and is raised to 8.
  const uint32_t border = std::max<uint32_t>(8, chart.width / 20);
  Image neg;
  neg.width = chart.width + 2 * border;
  neg.height = chart.height + 2 * border;
  neg.samples = 3;
  neg.bits = 8;
  neg.photometric = kPhotoRgb;
  neg.xResolution = neg.yResolution = 300;
  // Has to follow the size, sample count and depth set above, and come before the first use of
  // Data8.
  if (!neg.Allocate()) return Fail(kName, "no memory for the sample negative");
  // Share of light the bare film lets through in red, green and blue. Red passes most and blue
  // least, which makes the orange cast; at full base the scan values are 242, 158 and 97.
  static const double mask[3] = {0.95, 0.62, 0.38};
  for (uint32_t y = 0; y < neg.height; ++y) {
    for (uint32_t x = 0; x < neg.width; ++x) {
      const bool inside =
          x >= border && x < border + chart.width && y >= border && y < border + chart.height;
      for (int c = 0; c < 3; ++c) {
        // The deepest shadow doubles as the value for the rebate: with v = 0.02 the power below is
        // 1 and the pixel shows the bare film base.
        double v = 0.02;
        if (inside) {
          // Computed only inside the frame, as the unsigned y - border would wrap around in the
          // rebate. The step is chart.samples, not 3, so a possible alpha channel is passed over,
          // and the 64-bit product cannot overflow on large images.
          const uint64_t i = (uint64_t(y - border) * chart.width + (x - border)) * chart.samples;
          // The power of 2.2 makes the chart value linear, and the floor keeps v from reaching
          // zero, by which the next step divides. Chart values up to 43 fall below 0.02 and look
          // like bare film.
          v = std::max(0.02, std::pow(chart.Data8()[i + c] / 255.0, 2.2));
        }
        // Each tenfold rise of v above 0.02 adds 0.6 to the density. For white, v = 1 gives 0.02
        // to the power 0.6, about 0.0956, so red is 255 * 0.95 * 0.0956 + 0.5, stored as 23. The
        // 0.5 turns the truncating cast into rounding.
        neg.Data8()[(uint64_t(y) * neg.width + x) * 3 + c] =
            static_cast<uint8_t>(255.0 * mask[c] * std::pow(0.02 / v, 0.6) + 0.5);
      }
    }
  }
  // DensityDemo opens this file by the same literal name, so a change here has to be made there
  // too.
  const std::string negPath = ctx.dir + "/negative.tif";
  const std::string posPath = ctx.dir + "/negative-library.tif";
  const std::string svgPath = ctx.dir + "/negative-library-curves.svg";
  if (!WriteTiff(negPath, neg, error)) return Fail(kName, error);
  ctx.written->push_back(negPath);
  NegativeSettings settings;
  // Chosen explicitly, since the default is the density method, which DensityDemo shows on the
  // same scan.
  settings.method = NegativeMethod::Library;
  settings.curvesPlot = svgPath;
  settings.quiet = true;
  Request request;
  Status status = MakeNegativeRequest(settings, RunSettings(), request);
  // Runs only if the request was built; otherwise the first failure stays in `status` and is the
  // one reported below.
  if (status.ok()) status = ConvertFile(request, negPath, posPath);
  if (ExitWith(kName, status) != 0) return 1;
  // Listed after the conversion has succeeded, the image and the plot together, as one call makes
  // both.
  ctx.written->push_back(posPath);
  ctx.written->push_back(svgPath);
  return 0;
}

// The demo's negative through the density method, with its curve plot.
int DensityDemo(DemoContext& ctx) {
  // The method is left at its default, density, and no region is set, so the film base has to be
  // found from the scan's own rebate.
  NegativeSettings settings;
  settings.quiet = true;
  settings.curvesPlot = ctx.dir + "/negative-density-curves.svg";
  const std::string out = ctx.dir + "/negative-density.tif";
  Request request;
  Status status = MakeNegativeRequest(settings, RunSettings(), request);
  // Converts the negative that Demo left in ctx.dir; without that earlier step there is no input
  // and the conversion fails.
  if (status.ok()) status = ConvertFile(request, ctx.dir + "/negative.tif", out);
  if (ExitWith(kName, status) != 0) return 1;
  ctx.written->push_back(out);
  ctx.written->push_back(settings.curvesPlot);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a scanned colour negative to a positive", Run);
SCANCOLOR_DEMO_STEP(30, "orange-masked negative of the chart, its positive and curve plot", Demo);
// Has to stay behind step 30, which writes the negative.tif that this step reads.
SCANCOLOR_DEMO_STEP(31, "the same negative through the density method, and its curve plot",
                    DensityDemo);

}  // namespace scancolor_tool
