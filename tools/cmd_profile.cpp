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

constexpr const char* kName = "profile";

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor profile [--grid 17|33] IN.icc OUT.icc\n"
               "\n"
               "Writes IN.icc in the form the library's engine reads: 'mft2' lookup tables with\n"
               "a Lab (v2) connection space, 'A2B0' for input and display profiles (and RGB\n"
               "output profiles), 'B2A0', 'B2A1', 'B2A2' for output and display profiles, with\n"
               "the original's description and white point. Matrix/TRC and v4 profiles, 'mft1'\n"
               "tables and XYZ connection spaces are evaluated by Little CMS and sampled; the\n"
               "tone curves go into the tables' curves. A profile already in the engine's form\n"
               "is copied as it is. Grey, Lab, abstract, device link and named colour profiles\n"
               "are refused. Nothing is written on failure.\n"
               "\n"
               "  --grid N      grid points per axis of the sampled tables: 17 or 33 (default)\n"
               "  -h, --help    this text\n");
}

int Run(int argc, char** argv) {
  Options opt(kName);
  ProfileSettings settings;
  opt.Int("grid", &settings.grid, 17, 33);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    return 0;
  }
  if (!opt.ExpectPositional(2, 2, "files (IN.icc OUT.icc)")) return UsageError(kName, opt.Error());
  Request request;
  if (const Status s = MakeProfileRequest(settings, request); !s.ok()) return ExitWith(kName, s);
  const std::string in = opt.Positional()[0], out = opt.Positional()[1];
  // The one rule of every command: an output that is an input is a usage
  // error, found by file identity.
  if (const Status s = CheckFiles(std::vector<std::string>{in}, std::vector<std::string>{out});
      !s.ok())
    return ExitWith(kName, s);
  ProgramMessages messages(kName, in);
  return ExitWith(kName, ConvertFile(request, in, out, messages.Get()));
}

}  // namespace

SCANCOLOR_COMMAND(kName, "any ICC profile in the engine's form (mft2 tables, Lab)", Run);

}  // namespace scancolor_tool
