// `scancolor negative` with the density method (the default), rolls of
// frames converted with one set of settings, and the settings files that
// carry them to a later batch. cmd_negative.cpp keeps the library's method
// and hands everything else to RouteNegative.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_util.h"

namespace scancolor_tool {

struct DensityOptions {
  bool library = false;  // --method library
  bool roll = false;
  std::string outDir, settingsIn, settingsOut;
};

// What the rest of the command's options asked for.
struct NegativeJob {
  const int* adjust = nullptr;  // contrast, brightness, red, green, blue
  double gamma = 2.2;
  int depth = 0;  // 0: the input's
  std::string curves;
  bool quiet = false;
  const std::vector<int64_t>* region = nullptr;  // X, Y, W, H when given
};

void AddDensityOptions(Options& opt, DensityOptions& options);
void PrintDensityHelp(FILE* out);

// The exit status of a density or roll request, or -1 when the request is
// for the library's method, which the caller runs.
int RouteNegative(const Options& opt, const DensityOptions& options, const NegativeJob& job);

// One frame through the density method, as the demo and the command use it.
int ConvertDensityFrame(const std::string& in, const std::string& out, const NegativeJob& job);
// The same with the frame's settings files (--settings-in, --settings-out).
int ConvertDensityFrame(const std::string& in, const std::string& out, const DensityOptions& d,
                        const NegativeJob& job);

}  // namespace scancolor_tool
