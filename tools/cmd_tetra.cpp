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

namespace scancolor_tool {
namespace {

constexpr const char* kName = "tetra";

int Run(int argc, char** argv) {
  return RunCommand(scancolor::frontend::Command::Tetra, argc, argv);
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
