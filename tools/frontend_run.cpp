#include "frontend_run.h"

#include <unistd.h>

#include <cstdio>

namespace scancolor_tool {

namespace {

// Images above this many pixels get a progress line.
constexpr uint64_t kProgressPixels = uint64_t(4) << 20;

}  // namespace

int ExitWith(const char* command, const Status& status) {
  if (status.ok()) return 0;
  if (status.code == Status::kUsage) return UsageError(command, status.reason);
  PrintError(command, status.reason);
  return status.code;
}

ProgramMessages::ProgramMessages(const char* command, const std::string& file, bool reportToStderr)
    : command_(command), file_(file) {
  FILE* reports = reportToStderr ? stderr : stdout;
  messages_.report = [reports](const std::string& lines) {
    std::fputs(lines.c_str(), reports);
    std::fflush(reports);
  };
  messages_.note = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  messages_.warning = [command](const std::string& line) {
    PrintError(command, "warning: " + line);
  };
  // A line rewritten in place with \r: for a terminal, not for a log.
  if (::isatty(STDERR_FILENO) == 1) {
    messages_.progress = [this](uint32_t done, uint32_t rows, uint64_t pixels) {
      Progress(done, rows, pixels);
    };
  }
}

ProgramMessages::~ProgramMessages() {
  if (shown_ >= 0) std::fputc('\n', stderr);
}

void ProgramMessages::Progress(uint32_t done, uint32_t rows, uint64_t pixels) {
  if (pixels <= kProgressPixels || rows == 0) return;
  const int percent = int(100 * uint64_t(done) / rows);
  if (percent / 10 == shown_ / 10) return;
  std::fprintf(stderr, "\rscancolor %s: %s: %3d%%", command_, file_.c_str(), percent);
  std::fflush(stderr);
  shown_ = percent;
  if (done == rows) {
    // The page is done; the next starts a line of its own.
    std::fputc('\n', stderr);
    shown_ = -1;
  }
}

}  // namespace scancolor_tool
