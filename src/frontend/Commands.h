// Inside the layer: one run of each command behind the Converter. Not for
// front ends (they include frontend/Frontend.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/Frontend.h"

namespace scancolor::frontend {

class CommandRun {
 public:
  virtual ~CommandRun() = default;
  // The per-run set-up; called once, before the first conversion.
  virtual Status Prepare(const Messages& messages) = 0;
  // May run on several threads at once.
  virtual Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                         const Messages& messages) = 0;
  virtual Status Roll(const std::vector<std::string>& frames, const std::string& outDir,
                      const Messages& messages);
};

std::unique_ptr<CommandRun> MakeIccRun(const Request& request);
std::unique_ptr<CommandRun> MakeTetraRun(const Request& request);
std::unique_ptr<CommandRun> MakeSharpenRun(const Request& request);
std::unique_ptr<CommandRun> MakeNegativeRun(const Request& request);
std::unique_ptr<CommandRun> MakeProfileRun(const Request& request);

// Reads a whole small file as a Status (ReadWholeFile's reasons).
Status ReadSmallFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes);

}  // namespace scancolor::frontend
