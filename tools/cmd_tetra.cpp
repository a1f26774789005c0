// scancolor tetra: options -> TetraSettings -> a request -> the front-end
// layer's conversion (src/frontend/TetraConvert.cpp) -> messages.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend_run.h"
#include "run_options.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "tetra";
constexpr uint64_t kDatHeaderBytes = 100;
constexpr uint64_t kDatGridBytes = 33 * 33 * 33 * 3;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor tetra --table FILE.dat [--gamma 2.2] [--order 1] [--threads N]\n"
               "                       [--compress C] IN.tif OUT.tif\n"
               "\n"
               "Converts an 8-bit RGB TIFF (any form libtiff reads) through a 33x33x33 .dat\n"
               "lookup table with tetrahedral interpolation, then an output gamma, and writes\n"
               "a TIFF, every page of it. Extra samples (alpha), resolution, orientation and\n"
               "text tags are kept; an embedded ICC profile is dropped, since it no longer\n"
               "describes the converted pixels.\n"
               "\n"
               "  --table FILE  the table: a name containing \".dat\" (case-sensitive), at least\n"
               "                %llu bytes (a 100-byte header, then the grid)\n"
               "  --gamma G     output gamma, above 0 and at most 10 (default 2.2; 1.0 the\n"
               "                library notes on standard error)\n"
               "  --order N     1: byte 0 of a pixel (red) feeds the table's first axis\n"
               "                (default); 0: byte 2 does\n"
               "%s"
               "  -h, --help    this text\n",
               static_cast<unsigned long long>(kDatHeaderBytes) + kDatGridBytes, kRunOptionsHelp);
}

int Run(int argc, char** argv) {
  Options opt(kName);
  TetraSettings settings;
  RunSettings run;
  opt.String("table", &settings.table);
  opt.Double("gamma", &settings.gamma);
  opt.Int("order", &settings.order, 0, 1);
  AddRunOptions(opt, run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  Request request;
  if (const Status s = MakeTetraRequest(settings, run, request); !s.ok()) return ExitWith(kName, s);
  std::vector<std::string> inputs, outputs;
  OtherFiles(request, inputs, outputs);
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(opt, batch, inputs, outputs, jobs, status)) return status;
  Converter converter(request);
  return RunJobs(kName, jobs, batch.Batch(), run.threads, [&](const FileJob& job, int threads) {
    ProgramMessages messages(kName, job.in);
    return ExitWith(kName, converter.ConvertFile(job.in, job.out, messages.Get(), threads));
  });
}

// The demo chart through the demo's sample table, with gamma 2.2.
int Demo(DemoContext& ctx) {
  if (ctx.sampleTable.empty() || ctx.chartTiff.empty()) {
    PrintError(kName, "the demo's sample chart and table are missing");
    return 1;
  }
  const std::string out = ctx.dir + "/chart_tetra.tif";
  TetraSettings settings;
  settings.table = ctx.sampleTable;
  Request request;
  Status status = MakeTetraRequest(settings, RunSettings(), request);
  if (status.ok()) status = ConvertFile(request, ctx.chartTiff, out);
  if (ExitWith(kName, status) != 0) return 1;
  ctx.written->push_back(out);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert an 8-bit RGB TIFF through a .dat table (tetrahedral)", Run);
SCANCOLOR_DEMO_STEP(10, "tetrahedral table with gamma 2.2", Demo);

}  // namespace scancolor_tool
