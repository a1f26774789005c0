// scancolor profile: any ICC profile in the engine's own form ('mft2'
// tables, Lab connection space), written to a file, so that a driver can be
// given a modern profile.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/OutputRules.h"
#include "frontend_run.h"

namespace scancolor_tool {
namespace {

// Turns one ICC file into another entirely in memory: Run parses the options, reads the input
// whole, hands the bytes to PrepareProfile and writes what comes back. Each step returns early on
// failure, and the reading, preparing and writing steps report through one shared error string.
// The output is touched only in the last step, once a complete result exists.
constexpr const char* kName = "profile";

int Run(int argc, char** argv) {
  return RunCommand(scancolor::frontend::Command::Profile, argc, argv);
}

}  // namespace

SCANCOLOR_COMMAND(kName, "any ICC profile in the engine's form (mft2 tables, Lab)", Run);

}  // namespace scancolor_tool
