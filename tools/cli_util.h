// Small helpers shared by the subcommands: the program's error printer
// (the options themselves are read by the front-end layer, Options.h).
//
// Exit statuses used by every subcommand: 0 success, 1 the work failed
// (unreadable file, refused image, write error), 2 bad usage (unknown
// option, missing or malformed value, wrong number of files).
#pragma once

#include <string>

#include "frontend/Options.h"

namespace scancolor_tool {

// The program is a front end: the layer's names are its own.
using namespace scancolor::frontend;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Whether a batch's live line is on the terminal (standard error) now: the
// next message clears it first.
void LiveLineShown(bool shown);

// Prints "scancolor <command>: <message>" and a newline to standard error.
void PrintError(const char* command, const std::string& message);
// PrintError and return kExitFailure / kExitUsage, for `return Fail(...)`.
int Fail(const char* command, const std::string& message);
int UsageError(const char* command, const std::string& message);

}  // namespace scancolor_tool
