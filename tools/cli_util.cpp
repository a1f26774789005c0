#include "cli_util.h"

#include <cstdio>

namespace scancolor_tool {

void PrintError(const char* command, const std::string& message) {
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
