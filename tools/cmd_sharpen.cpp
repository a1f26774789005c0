// scancolor sharpen: options -> SharpenSettings -> a request -> the
// front-end layer's conversion (src/frontend/SharpenConvert.cpp), with the
// kernel of pexlor.ini (the system's, or --settings) -> messages.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/TiffIo.h"
#include "frontend_run.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "sharpen";

int Run(int argc, char** argv) {
  return RunCommand(scancolor::frontend::Command::Sharpen, argc, argv);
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
  if (!WriteFileAtomic(ini, kSharpenExample, std::strlen(kSharpenExample), error)) {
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
