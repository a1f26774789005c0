// The options every converting command shares: --threads N and
// --compress none|lzw|zip, into the front-end layer's RunSettings.
#pragma once

#include "cli_util.h"
#include "frontend/Settings.h"

namespace scancolor_tool {

using scancolor::frontend::RunSettings;

void AddRunOptions(Options& opt, RunSettings& settings);

// The help lines of the two options.
extern const char kRunOptionsHelp[];

}  // namespace scancolor_tool
