#include "frontend_run.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "batch.h"
#include "frontend/OutputRules.h"
#include "frontend/RunReport.h"

namespace scancolor_tool {

namespace {

// Images above this many pixels get a progress line.
constexpr uint64_t kProgressPixels = uint64_t(4) << 20;

}  // namespace

int RunCommand(scancolor::frontend::Command command, int argc, char** argv) {
  const char* name = CommandName(command);
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  const Status parsed = ParseCommandLine(command, args, line);
  if (!parsed.ok()) return ExitWith(name, parsed);
  if (line.help) {
    std::fputs(CommandHelp(command).c_str(), stdout);
    if (command != scancolor::frontend::Command::Profile) PrintBatchHelp(stdout);
    return 0;
  }
  Converter converter(line.request);
  if (command == scancolor::frontend::Command::Negative && line.negative.roll) {
    ProgramMessages messages(name, "");
    return ExitWith(name, converter.ConvertRoll(line.files, line.outDir, messages.Get()));
  }
  if (command == scancolor::frontend::Command::Profile) {
    const std::string& in = line.files[0];
    const std::string& out = line.files[1];
    // The one rule of every command: an output that is an input is a usage
    // error, found by file identity.
    if (const Status s = CheckFiles(std::vector<std::string>{in}, std::vector<std::string>{out});
        !s.ok())
      return ExitWith(name, s);
    ProgramMessages messages(name, in);
    return ExitWith(name, converter.ConvertFile(in, out, messages.Get()));
  }
  std::vector<std::string> inputs, outputs;
  OtherFiles(line.request, inputs, outputs);
  // The report is one more output: never an input, never a folder.
  if (!line.report.empty()) outputs.push_back(line.report);
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(name, line, inputs, outputs, jobs, status)) return status;
  // With --skip-existing and an earlier run's report, a complete result is
  // left only when its digest is the one recorded; any other is converted
  // again, by a converter without --skip-existing.
  std::map<std::string, std::string> recorded;
  std::unique_ptr<Converter> redo;
  if (line.run.skipExisting && !line.report.empty()) recorded = RecordedDigests(line.report);
  if (!recorded.empty()) {
    std::vector<std::string> words;
    for (const std::string& a : args)
      if (a != "--skip-existing") words.push_back(a);
    CommandLine again;
    if (const Status s = ParseCommandLine(command, words, again); !s.ok()) return ExitWith(name, s);
    redo = std::make_unique<Converter>(again.request);
  }
  RunReport report;
  if (std::string error; !report.Open(line.report, error)) {
    PrintError(name, error);
    return kExitFailure;
  }
  // Sharpen's settings are the whole run's: a file that cannot be read
  // stops it.
  if (command == scancolor::frontend::Command::Sharpen) {
    if (const Status s = converter.Prepare(Messages()); !s.ok()) return ExitWith(name, s);
  }
  // A negative's positive on standard output leaves its report to standard
  // error.
  const bool reportToStderr =
      command == scancolor::frontend::Command::Negative && IsStdStream(jobs[0].out);
  return RunJobs(name, jobs, line.Batch(), line.run.threads, report,
                 [&](const FileJob& job, int threads, JobOutcome& outcome) {
                   ProgramMessages messages(name, job.in, reportToStderr);
                   Messages named = messages.Get();
                   named.nameFiles =
                       command == scancolor::frontend::Command::Negative && line.Batch();
                   // A batch's live line stands for every file's progress.
                   if (line.Batch()) named.progress = nullptr;
                   bool skipped = false;
                   named.skipped = [&skipped] { skipped = true; };
                   Converter* use = &converter;
                   if (ChangedSinceReport(recorded, job.out)) use = redo.get();
                   const Status s = use->ConvertFile(job.in, job.out, named, threads);
                   outcome = {s.reason, s.refused};
                   const int status = ExitWith(name, s);
                   return status == 0 && skipped ? kSkipped : status;
                 });
}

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
