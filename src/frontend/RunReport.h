// The --report FILE.jsonl of a run of many files: one JSON object a file,
// appended and flushed as each file ends (a stopped run keeps the lines of
// the files it finished; a line cut by SIGKILL is the only partial one, and
// readers skip it): input and output (absolute names, so that a later run
// started elsewhere finds them), status (RunSummary's words), reason,
// seconds (the file's own; null for a task lost with its worker),
// input_bytes, output_bytes and sha256 (of the result; null unless
// converted or skipped). One writer and one reader for the program and the
// Python batch.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "frontend/RunSummary.h"

namespace scancolor::frontend {

class RunReport {
 public:
  RunReport() = default;
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;
  ~RunReport() { Close(); }

  // Opens FILE for appending ("" writes nothing); false with `error` set.
  bool Open(const std::string& path, std::string& error);
  void Close();
  // One file's line; `seconds` below 0 is written as null. Several threads
  // may add at once.
  void Add(const std::string& input, const std::string& output, FileOutcome outcome,
           const std::string& reason, double seconds);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

// The digests an earlier run's report gives for the results it made or
// left, by the result's absolute name; the last line for a result wins. A
// missing report gives none; a line cut short is skipped.
std::map<std::string, std::string> RecordedDigests(const std::string& report);

// Whether `output` is a result the report recorded whose digest is no
// longer the one it recorded (a resumed run converts it again).
bool ChangedSinceReport(const std::map<std::string, std::string>& recorded,
                        const std::string& output);

// A name made absolute and without "." or ".." parts, as the reports are
// written and compared.
std::string AbsoluteName(const std::string& path);

}  // namespace scancolor::frontend
