// Several inputs in one run: `scancolor CMD [options] IN... --out-dir DIR`
// writes DIR/<name of IN> for every IN, one summary line per file, and goes
// on past a file that fails (the exit status is then 1). Without --out-dir a
// command takes IN OUT as it always has, and prints no summary.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_util.h"
#include "frontend/RunReport.h"

namespace scancolor_tool {

// One input and the result made from it.
struct FileJob {
  std::string in, out;
  std::string refusal;  // in a batch: why this input cannot be read (it is skipped)
};

// The paragraph on files, batches and standard streams for a command's help.
void PrintBatchHelp(FILE* out);

// The jobs the arguments name (exactly IN OUT, or with --out-dir one or more
// inputs; standard input has no name to keep, so "-" needs an OUT), with CheckFiles over every
// job's input and output plus the command's other files (tables, settings, profiles read; plots
// written). False with the problem printed and `status` set. In a batch an input that cannot be
// read fails on its own (see FileJob) and the others go on; two names for one file still stop the
// whole run.
bool PrepareJobs(const char* command, const CommandLine& line,
                 const std::vector<std::string>& otherInputs,
                 const std::vector<std::string>& otherOutputs, std::vector<FileJob>& jobs,
                 int& status);

// What `convert` returns for a job that --skip-existing left as it was.
constexpr int kSkipped = -1;

// What `convert` says of a job that was not converted, for the report.
struct JobOutcome {
  std::string reason;    // one line; empty when converted or skipped
  bool refused = false;  // the command does not take the input (not a read or write failure)
};

// Runs `convert` (returning an exit status (kSkipped for a complete output left alone), its errors
// already printed) for every job, with the number of threads the job may use. A single IN OUT gets
// all `threads`. A batch converts up to `threads` files side by side, each with its share of the
// threads (every command keeps a conversion's state in its own engine objects), and says what
// became of each by the front ends' one rule (RunSummary): a line a file on standard output, or on
// a terminal one live line on standard error, and a summary at the end, after a stop too (no file
// is started once a stop has come; those it cut short are not counted). The status: the job's own
// for a single job, otherwise 0 when all succeeded and 1 when any did not or the run was stopped.
// Each finished file's line goes to `report` (which may be closed).
int RunJobs(const char* command, const std::vector<FileJob>& jobs, bool batch, int threads,
            scancolor::frontend::RunReport& report,
            const std::function<int(const FileJob&, int threads, JobOutcome&)>& convert);

}  // namespace scancolor_tool
