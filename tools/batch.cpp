#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "frontend/OutputRules.h"
#include "frontend/RunSummary.h"
#include "frontend/ThreadGroup.h"

namespace scancolor_tool {

namespace {

// One job; a failure that escapes as an exception counts for that file only.
int RunOne(const char* command, const FileJob& job, int threads, JobOutcome& outcome,
           const std::function<int(const FileJob&, int, JobOutcome&)>& convert) {
  try {
    return convert(job, threads, outcome);
  } catch (const std::bad_alloc&) {
    outcome.reason = job.in + ": out of memory";
  } catch (const std::exception& e) {
    outcome.reason = job.in + ": " + e.what();
  }
  PrintError(command, outcome.reason);
  return kExitFailure;
}

// A job's place in the report and the summary: what the command does not
// take is refused; what could not be read or written failed.
FileOutcome OutcomeOf(int status, const JobOutcome& outcome) {
  return status == 0                               ? FileOutcome::kConverted
         : status == kSkipped                      ? FileOutcome::kSkipped
         : outcome.refused || status == kExitUsage ? FileOutcome::kRefused
                                                   : FileOutcome::kFailed;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool PlanJobs(const CommandLine& line, std::vector<FileJob>& jobs, std::string& error) {
  const auto& args = line.files;
  jobs.clear();
  if (line.outDirGiven && line.outDir.empty()) {
    error = "--out-dir needs a folder";
    return false;
  }
  if (!line.Batch()) {
    if (args.size() != 2) {
      error = args.size() < 2 ? "missing files (IN.tif OUT.tif, or IN.tif... --out-dir DIR)"
                              : "too many files (several inputs need --out-dir DIR)";
      return false;
    }
    jobs.push_back({args[0], args[1], ""});
    return true;
  }
  if (args.empty() && line.unreadable.empty()) {
    error = "missing input files";
    return false;
  }
  // The layer planned every output (the input's relative folder kept, no
  // two alike); the folders they need are made before anything runs.
  jobs.reserve(args.size());
  std::string made;
  for (size_t i = 0; i < args.size(); ++i) {
    jobs.push_back({args[i], line.outputs[i], ""});
    const std::string folder = FolderOf(line.outputs[i]);
    if (folder == made) continue;
    if (!MakeFolders(folder, error)) return false;
    made = folder;
  }
  return true;
}

}  // namespace

void PrintBatchHelp(FILE* out) {
  std::fprintf(out,
               "\n"
               "Files: IN.tif OUT.tif, or several inputs with --out-dir DIR (each result gets\n"
               "its input's name in DIR; one line per file, or one live line when standard\n"
               "error is a terminal, and a summary; a failed file does not stop the others\n"
               "and makes the status 1; Ctrl-C or SIGTERM starts no further file, sums up and\n"
               "exits with 128 + the signal). '-' as IN reads standard input, as OUT writes\n"
               "standard output. An output is never one of the inputs, and must be a regular\n"
               "file (a symbolic link is followed) or a new name. A replaced file keeps its\n"
               "mode and owner; a write-protected one (chmod a-w) is replaced only with\n"
               "--force.\n");
}

bool PrepareJobs(const char* command, const CommandLine& line,
                 const std::vector<std::string>& otherInputs,
                 const std::vector<std::string>& otherOutputs, std::vector<FileJob>& jobs,
                 int& status) {
  std::string error;
  if (!PlanJobs(line, jobs, error)) {
    status = line.Batch() && !line.files.empty() ? kExitFailure : kExitUsage;
    if (status == kExitUsage) UsageError(command, error);
    if (status == kExitFailure) PrintError(command, error);
    return false;
  }
  // A folder --recursive could not read is one failed entry, first.
  if (!line.unreadable.empty()) {
    std::vector<FileJob> all;
    all.reserve(line.unreadable.size() + jobs.size());
    for (const UnreadableFolder& u : line.unreadable) all.push_back({u.folder, "", u.reason});
    all.insert(all.end(), jobs.begin(), jobs.end());
    jobs.swap(all);
  }
  std::vector<std::string> inputs = otherInputs, outputs;
  for (FileJob& j : jobs) {
    if (!j.refusal.empty() || (line.Batch() && !CheckInput(j.in, j.refusal))) continue;
    inputs.push_back(j.in);
    outputs.push_back(j.out);
  }
  outputs.insert(outputs.end(), otherOutputs.begin(), otherOutputs.end());
  status = CheckFiles(inputs, outputs, error, line.run);
  if (status == kExitUsage) UsageError(command, error);
  if (status == kExitFailure) PrintError(command, error);
  return status == 0;
}

int RunJobs(const char* command, const std::vector<FileJob>& jobs, bool batch, int threads,
            RunReport& report,
            const std::function<int(const FileJob&, int, JobOutcome&)>& convert) {
  threads = std::max(1, threads);
  if (!batch && jobs.size() == 1) {
    const auto start = std::chrono::steady_clock::now();
    JobOutcome outcome;
    const int status = convert(jobs[0], threads, outcome);
    if (!Stopping())
      report.Add(jobs[0].in, jobs[0].out, OutcomeOf(status, outcome), outcome.reason, Since(start));
    return std::max(0, status);
  }
  const size_t workers = std::min<size_t>(size_t(threads), jobs.size());
  // Small files gain most from running side by side; the threads left over
  // go to each file's own bands.
  const int perFile = std::max(1, threads / int(workers));
  std::atomic<size_t> next{0};
  const std::string who = std::string("scancolor ") + command;
  RunSummary summary(who, jobs.size());
  // A terminal gets one line rewritten in place; a log or a pipe a line a
  // file (on standard output, unless that is the live line's terminal).
  const bool live = ::isatty(STDERR_FILENO) == 1;
  const bool fileLines = !live || ::isatty(STDOUT_FILENO) != 1;
  const auto begun = std::chrono::steady_clock::now();
  std::mutex printing;
  auto work = [&] {
    for (size_t i; !Stopping() && (i = next++) < jobs.size();) {
      const FileJob& job = jobs[i];
      if (!job.refusal.empty()) PrintError(command, job.refusal);
      const auto start = std::chrono::steady_clock::now();
      JobOutcome outcome{job.refusal};
      const int status = job.refusal.empty() ? RunOne(command, job, perFile, outcome, convert) : 1;
      // A file that a stop cut short is neither done nor failed.
      if (status != 0 && status != kSkipped && Stopping()) break;
      const FileOutcome kind = OutcomeOf(status, outcome);
      report.Add(job.in, job.out, kind, outcome.reason, Since(start));
      struct stat st;
      const uint64_t bytes =
          !IsStdStream(job.in) && ::stat(job.in.c_str(), &st) == 0 && S_ISREG(st.st_mode)
              ? uint64_t(st.st_size)
              : 0;
      std::lock_guard<std::mutex> lock(printing);
      summary.Add(kind, outcome.reason, bytes);
      // The reason is on standard error already.
      if (fileLines) std::printf("%s\n", summary.FileLine(job.in, job.out, kind, "").c_str());
      std::fflush(stdout);
      if (live) {
        std::fprintf(stderr, "\r%s\033[K", summary.LiveLine(Since(begun)).c_str());
        std::fflush(stderr);
        LiveLineShown(true);
      }
    }
  };
  ThreadGroup pool;
  // Fewer threads than asked share the files between them.
  for (size_t w = 1; w < workers && pool.Start(work); ++w) {
  }
  work();
  pool.JoinAll();
  if (live && summary.Done() > 0) {
    LiveLineShown(false);
    std::fputc('\n', stderr);
  }
  // Summed up by the main thread, after a stop too (the program then ends
  // with 128 + the signal).
  std::printf("%s\n", summary.Summary(Stopping()).c_str());
  std::fflush(stdout);
  return summary.AnyNotConverted() || Stopping() ? kExitFailure : 0;
}

}  // namespace scancolor_tool
