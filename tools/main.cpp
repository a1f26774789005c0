/*
 * Keeps the lists of subcommands and demo steps, and runs the subcommand that argv[1] names. The
 * lists are filled before main starts, as the static initialisers made by the registration macros
 * call RegisterCommand and RegisterDemoStep. main then answers help and version itself, or looks
 * the name up and runs it through RunGuarded, which turns an exception into status 1.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "command.h"
#include "frontend/OutputRules.h"

namespace scancolor_tool {

// A function-local static is built on first use, so a registration from another source file finds
// the list ready whatever order the files initialise in. A list at namespace scope might not be
// constructed yet.
static std::vector<Command>& CommandList() {
  static std::vector<Command> list;
  return list;
}

static std::vector<DemoStep>& DemoStepList() {
  static std::vector<DemoStep> list;
  return list;
}

int RegisterCommand(const Command& command) {
  CommandList().push_back(command);
  return 0;
}

int RegisterDemoStep(const DemoStep& step) {
  auto& list = DemoStepList();
  list.push_back(step);
  // Sorted at each registration, since the files register in no fixed order: 40, 10, 31 becomes
  // 10, 31, 40. The stable sort keeps steps of equal order as they were registered.
  std::stable_sort(list.begin(), list.end(),
                   [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
  return 0;
}

const std::vector<Command>& Commands() { return CommandList(); }
const std::vector<DemoStep>& DemoSteps() { return DemoStepList(); }

}  // namespace scancolor_tool

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: scancolor COMMAND [OPTIONS] ...\n\ncommands:\n");
  // A copy, so that sorting by name leaves the registry as it is.
  auto commands = scancolor_tool::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& c : commands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n'scancolor COMMAND --help' describes a command; --version names this one.\n"
               "A roll of negatives in the browser: python3 -m scancolor.view DIR (the Python "
               "package).\n");
}

// Every failure ends in one line and status 1, an exhausted memory included,
// never in an abort: the temporary files have been removed by then, since
// each belongs to an object that the unwinding destroys.
static int RunGuarded(const scancolor_tool::Command& c, int argc, char** argv) {
  try {
    return c.run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "scancolor %s: out of memory\n", c.name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scancolor %s: %s\n", c.name, e.what());
  } catch (...) {
    std::fprintf(stderr, "scancolor %s: unexpected failure\n", c.name);
  }
  return 1;
}

int main(int argc, char** argv) {
  scancolor::frontend::InstallSignalCleanup();
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("scancolor %s\n", SCANCOLOR_VERSION);
    return 0;
  }
  for (const auto& c : scancolor_tool::Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      // The shifted arguments make argv[0] the subcommand's name. A nonzero StopSignal replaces
      // the returned status: signal 2 gives 130.
      const int status = RunGuarded(c, argc - 1, argv + 1);
      // A stopped run has wound down and summed up: its status says by what.
      if (const int sig = scancolor::frontend::StopSignal()) return 128 + sig;
      return status;
    }
  }
  std::fprintf(stderr, "scancolor: unknown command '%s' (see 'scancolor --help')\n", argv[1]);
  return 2;
}
