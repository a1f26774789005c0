// The program's side of the front-end layer: a Status becomes an exit
// status and its message, and what a conversion has to say goes to the
// program's streams.
#pragma once

#include <cstdint>
#include <string>

#include "cli_util.h"
#include "frontend/Frontend.h"

namespace scancolor_tool {

// A converting command as the program runs it: its options read by the
// layer (ParseCommandLine), --help printed, the files checked, and every
// file converted (one IN OUT, or a batch with --out-dir; a negative roll).
// The exit status.
int RunCommand(scancolor::frontend::Command command, int argc, char** argv);

// 0 for a success; otherwise the message printed as a failure (1) or a
// usage error (2, with the pointer to --help), and that status.
int ExitWith(const char* command, const Status& status);

// Reports on standard output (standard error when the result goes there),
// notes on standard error, warnings as "scancolor CMD: warning: ...", and a
// progress line for pages of more than 4 Mpixels when standard error is a
// terminal.
class ProgramMessages {
 public:
  ProgramMessages(const char* command, const std::string& file, bool reportToStderr = false);
  ~ProgramMessages();
  ProgramMessages(const ProgramMessages&) = delete;
  ProgramMessages& operator=(const ProgramMessages&) = delete;

  const Messages& Get() const { return messages_; }

 private:
  void Progress(uint32_t done, uint32_t rows, uint64_t pixels);

  const char* command_;
  std::string file_;
  Messages messages_;
  int shown_ = -1;
};

}  // namespace scancolor_tool
