#include "cli_util.h"

#include <atomic>
#include <cstdio>

#include "frontend/OutputRules.h"

namespace scancolor_tool {

namespace {

std::atomic<bool> g_liveShown{false};

}  // namespace

void LiveLineShown(bool shown) { g_liveShown = shown; }

void PrintError(const char* command, const std::string& message) {
  // A stop's consequences (files that could not go on) are not failures of
  // their own: the stop's one line says why.
  if (scancolor::frontend::Stopping()) return;
  // A message starts on a line of its own; the live line comes back with
  // the next file.
  if (g_liveShown.exchange(false)) std::fputs("\r\033[K", stderr);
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
