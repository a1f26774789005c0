// The scancolor program is a set of subcommands. Each tools/cmd_*.cpp file
// registers its own with SCANCOLOR_COMMAND, and each capability adds its part
// of `scancolor demo` with SCANCOLOR_DEMO_STEP; main.cpp only dispatches.
#pragma once

#include <string>
#include <vector>

namespace scancolor_tool {

struct Command {
  const char* name;
  const char* summary;                // one line for the program's --help
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

// What every demo step gets: the output folder and the sample files the
// first step wrote there.
struct DemoContext {
  std::string dir;                    // output folder, created before the first step
  std::string chartTiff;              // 8-bit RGB sample chart with ramps
  std::string chartTiff16;            // the same chart at 16 bits
  std::vector<std::string>* written;  // every step appends the files it wrote
  std::string sampleTable;            // sample .dat table (gentle warming and saturation)
};

struct DemoStep {
  int order;  // steps run in increasing order; the sample data step is 0
  const char* name;
  int (*run)(DemoContext& ctx);  // 0 on success
};

int RegisterCommand(const Command& command);
int RegisterDemoStep(const DemoStep& step);
const std::vector<Command>& Commands();
const std::vector<DemoStep>& DemoSteps();

}  // namespace scancolor_tool

#define SCANCOLOR_CAT2(a, b) a##b
#define SCANCOLOR_CAT(a, b) SCANCOLOR_CAT2(a, b)
#define SCANCOLOR_COMMAND(...)                                                    \
  static const int SCANCOLOR_CAT(scancolor_command_, __LINE__) [[maybe_unused]] = \
      ::scancolor_tool::RegisterCommand(::scancolor_tool::Command{__VA_ARGS__})
#define SCANCOLOR_DEMO_STEP(...)                                               \
  static const int SCANCOLOR_CAT(scancolor_demo_, __LINE__) [[maybe_unused]] = \
      ::scancolor_tool::RegisterDemoStep(::scancolor_tool::DemoStep{__VA_ARGS__})
