#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "frontend/OutputRules.h"
#include "frontend/ThreadGroup.h"

namespace scancolor_tool {

namespace {

// One job; a failure that escapes as an exception counts for that file only.
int RunOne(const char* command, const FileJob& job, int threads,
           const std::function<int(const FileJob&, int)>& convert) {
  try {
    return convert(job, threads);
  } catch (const std::bad_alloc&) {
    PrintError(command, job.in + ": out of memory");
  } catch (const std::exception& e) {
    PrintError(command, job.in + ": " + e.what());
  }
  return kExitFailure;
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
  if (args.empty()) {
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
               "its input's name in DIR; one line per file; a failed file does not stop the\n"
               "others and makes the status 1). '-' as IN reads standard input, as OUT writes\n"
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
  std::vector<std::string> inputs = otherInputs, outputs;
  for (FileJob& j : jobs) {
    if (line.Batch() && !CheckInput(j.in, j.refusal)) continue;
    inputs.push_back(j.in);
    outputs.push_back(j.out);
  }
  outputs.insert(outputs.end(), otherOutputs.begin(), otherOutputs.end());
  status = CheckFiles(inputs, outputs, error);
  if (status == kExitUsage) UsageError(command, error);
  if (status == kExitFailure) PrintError(command, error);
  return status == 0;
}

int RunJobs(const char* command, const std::vector<FileJob>& jobs, bool batch, int threads,
            const std::function<int(const FileJob&, int)>& convert) {
  threads = std::max(1, threads);
  if (!batch && jobs.size() == 1) return std::max(0, convert(jobs[0], threads));
  const size_t workers = std::min<size_t>(size_t(threads), jobs.size());
  // Small files gain most from running side by side; the threads left over
  // go to each file's own bands.
  const int perFile = std::max(1, threads / int(workers));
  std::atomic<size_t> next{0};
  std::atomic<bool> anyFailed{false};
  std::atomic<size_t> converted{0}, skipped{0}, failed{0};
  std::mutex printing;
  auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      const FileJob& job = jobs[i];
      if (!job.refusal.empty()) PrintError(command, job.refusal);
      const int status = job.refusal.empty() ? RunOne(command, job, perFile, convert) : 1;
      const bool ok = status == 0 || status == kSkipped;
      if (!ok) anyFailed = true;
      ++(status == 0 ? converted : status == kSkipped ? skipped : failed);
      std::lock_guard<std::mutex> lock(printing);
      if (status == kSkipped) {
        std::printf("scancolor %s: %s skipped (%s is complete)\n", command, job.in.c_str(),
                    job.out.c_str());
      } else if (ok) {
        std::printf("scancolor %s: %s -> %s\n", command, job.in.c_str(), job.out.c_str());
      } else {
        std::printf("scancolor %s: %s failed\n", command, job.in.c_str());
      }
      std::fflush(stdout);
    }
  };
  ThreadGroup pool;
  // Fewer threads than asked share the files between them.
  for (size_t w = 1; w < workers && pool.Start(work); ++w) {
  }
  work();
  pool.JoinAll();
  std::printf("scancolor %s: %zu converted, %zu skipped, %zu failed\n", command, converted.load(),
              skipped.load(), failed.load());
  return anyFailed ? kExitFailure : 0;
}

}  // namespace scancolor_tool
