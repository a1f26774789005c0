#include "cli_util.h"

#include <cstdio>

#include "frontend/OutputRules.h"

namespace scancolor_tool {

void PrintError(const char* command, const std::string& message) {
  // A stop's consequences (files that could not go on) are not failures of
  // their own: the stop's one line says why.
  if (scancolor::frontend::Stopping()) return;
  std::fprintf(stderr, "scancolor %s: %s\n", command, message.c_str());
}

int Fail(const char* command, const std::string& message) {
  PrintError(command, message);
  return kExitFailure;
}

int UsageError(const char* command, const std::string& message) {
  PrintError(command, message + " (see 'scancolor " + command + " --help')");
  return kExitUsage;
}

}  // namespace scancolor_tool
