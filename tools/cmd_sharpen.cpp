// scancolor sharpen: options -> SharpenSettings -> a request -> the
// front-end layer's conversion (src/frontend/SharpenConvert.cpp), with the
// kernel of pexlor.ini (the system's, or --settings) -> messages.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/TiffIo.h"
#include "frontend_run.h"
#include "run_options.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "sharpen";

const char kLaplacian[] =
    "; Laplacian sharpening: five times the pixel less its four neighbours.\n"
    "[Sharp]\n"
    "S=1\n"
    "S00=0\nS01=-1\nS02=0\n"
    "S10=-1\nS11=5\nS12=-1\n"
    "S20=0\nS21=-1\nS22=0\n";

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor sharpen [--settings FILE.ini] [--threads N] [--compress C]\n"
               "                         IN.tif OUT.tif\n"
               "\n"
               "Filters an 8-bit RGB TIFF (every page) with the library's 3 x 3 sharpening\n"
               "kernel and writes a TIFF with the input's metadata. The kernel and divisor are the "
               "keys S00 .. S22 and S of\n"
               "section [Sharp] in pexlor.ini in the Windows directory (here: $WINDIR, or /etc\n"
               "when WINDIR is unset or empty); each output sample is the weighted sum divided\n"
               "by S, truncated and clamped to 0..255.\n"
               "\n"
               "The window is not centred: output pixel (x, y) weighs columns x..x+2 of rows\n"
               "y-2..y (row r of the kernel is row y-2+r, column k is column x+k; rows above\n"
               "the image repeat row 0, columns past the right edge repeat the last pixel).\n"
               "So the result is shifted one pixel left and one row down against a centred\n"
               "filter, and the default kernel (S11 = 1, S = 1, no settings) only shifts.\n"
               "\n"
               "  --settings FILE  use FILE as pexlor.ini for this run (read once, before the\n"
               "                   first file)\n"
               "%s"
               "  -h, --help       this text\n"
               "\n"
               "Example settings file (the Laplacian kernel of `scancolor demo`):\n"
               "%s",
               kRunOptionsHelp, kLaplacian);
}

int Run(int argc, char** argv) {
  Options opt(kName);
  SharpenSettings settings;
  opt.String("settings", &settings.settingsFile);
  RunSettings run;
  AddRunOptions(opt, run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  if (opt.Seen("settings") && settings.settingsFile.empty()) {
    return UsageError(kName, "--settings needs a file name");
  }
  Request request;
  if (const Status s = MakeSharpenRequest(settings, run, request); !s.ok())
    return ExitWith(kName, s);
  std::vector<std::string> inputs, outputs;
  OtherFiles(request, inputs, outputs);
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(opt, batch, inputs, outputs, jobs, status)) return status;
  Converter converter(request);
  // The settings are the whole run's: a file that cannot be read stops it.
  if (const Status s = converter.Prepare(Messages()); !s.ok()) return ExitWith(kName, s);
  return RunJobs(kName, jobs, batch.Batch(), run.threads, [&](const FileJob& job, int threads) {
    ProgramMessages messages(kName, job.in);
    return ExitWith(kName, converter.ConvertFile(job.in, job.out, messages.Get(), threads));
  });
}

// The demo chart through the Laplacian kernel, from a settings file the
// step writes beside its output.
int Demo(DemoContext& ctx) {
  if (ctx.chartTiff.empty()) {
    PrintError(kName, "the demo's sample chart is missing");
    return 1;
  }
  const std::string ini = ctx.dir + "/sharpen_laplacian.ini";
  std::string error;
  if (!WriteFileAtomic(ini, kLaplacian, sizeof kLaplacian - 1, error)) {
    PrintError(kName, error);
    return 1;
  }
  ctx.written->push_back(ini);
  const std::string out = ctx.dir + "/chart_sharpened.tif";
  SharpenSettings settings;
  settings.settingsFile = ini;
  Request request;
  Status status = MakeSharpenRequest(settings, RunSettings(), request);
  ProgramMessages messages(kName, ctx.chartTiff);
  if (status.ok()) status = ConvertFile(request, ctx.chartTiff, out, messages.Get());
  if (ExitWith(kName, status) != 0) return 1;
  ctx.written->push_back(out);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "sharpen an 8-bit RGB TIFF with the 3x3 kernel of pexlor.ini", Run);
SCANCOLOR_DEMO_STEP(40, "sharpened chart (Laplacian kernel in its settings file)", Demo);

}  // namespace scancolor_tool
