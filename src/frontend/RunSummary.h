// What a run of many files says while it runs and when it ends: the count
// of converted, skipped, refused and failed files (and, for a cluster,
// tasks run again after a lost worker), a line per file for a log, one live
// line for a terminal, and the closing summary with the commonest reasons
// for refusals. One rule for the program and the Python batch, so that both
// print the same lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace scancolor::frontend {

enum class FileOutcome { kConverted, kSkipped, kRefused, kFailed };

// "converted", "skipped", "refused", "failed": the reports' status words.
const char* OutcomeName(FileOutcome outcome);
// The outcome a status word names; false for any other word.
bool OutcomeFromName(const std::string& name, FileOutcome& outcome);

// A refusal's reason without the file it names ("a.tif: has no embedded ICC
// profile" -> "has no embedded ICC profile"), so that like reasons count
// together.
std::string ReasonKind(const std::string& reason);

class RunSummary {
 public:
  // `who` starts every line ("scancolor icc", "scancolor batch"); `total`
  // the files of the run.
  RunSummary(std::string who, uint64_t total);

  // One file done; its input's size counts toward the rate.
  void Add(FileOutcome outcome, const std::string& reason, uint64_t inputBytes);
  // Tasks a cluster ran again because the worker running them was lost.
  void AddRetries(uint64_t tasks) { retried_ += tasks; }

  // "WHO: IN -> OUT", "WHO: IN skipped (OUT is complete)", "WHO: IN refused:
  // REASON", "WHO: IN failed: REASON" (": REASON" only when given: the
  // program has printed it already).
  std::string FileLine(const std::string& input, const std::string& output, FileOutcome outcome,
                       const std::string& reason) const;
  // The terminal's line after `seconds` of the run: "WHO: 12 / 40 files, 1
  // refused, 0 failed, 310.4 MB/s, 0:00:04 left" (no return or newline).
  std::string LiveLine(double seconds) const;
  // The last line: "WHO: 30 converted, 2 skipped, 3 refused, 1 failed[, 4
  // retried after a lost worker][ (refused: 2 REASON; 1 REASON)]" (the
  // retries when there were any), after a stop "WHO: stopped after 36 of 40
  // files: ...".
  std::string Summary(bool stopped) const;

  uint64_t Count(FileOutcome outcome) const { return counts_[int(outcome)]; }
  uint64_t Done() const;
  uint64_t Total() const { return total_; }
  uint64_t Retried() const { return retried_; }
  // Whether any file was refused or failed (the run's status is then 1).
  bool AnyNotConverted() const;

 private:
  std::string who_;
  uint64_t total_;
  uint64_t counts_[4] = {0, 0, 0, 0};
  uint64_t retried_ = 0;
  uint64_t bytes_ = 0;
  std::map<std::string, uint64_t> reasons_;  // refusals by kind
};

}  // namespace scancolor::frontend
