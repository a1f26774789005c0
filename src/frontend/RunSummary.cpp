/*
 * Tallies the outcomes of a run's files and turns the tallies into text. Add moves the counts, the
 * byte total and the refusal reasons together, and the line builders are const and only read them,
 * so a line covers the files added before it. Nothing here takes a lock: callers that share a
 * RunSummary between threads must serialise the calls themselves.
 */
#include "frontend/RunSummary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

namespace scancolor::frontend {

namespace {

// Indexed by FileOutcome's value, as counts_ is, so the words must keep the enum's order.
constexpr const char* kNames[] = {"converted", "skipped", "refused", "failed"};

// The refusals the summary names: enough to see what went wrong with a
// roll, few enough for one line.
constexpr size_t kReasonsShown = 3;

bool EndsWith(const std::string& text, const char* end) {
  const std::string tail(end);
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second and takes a negative time as 0: 3725.6 becomes 3726, printed as
  // 1:02:06.
  const auto s = uint64_t(std::max(0.0, seconds) + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60),
                unsigned(s % 60));
  return text;
}

}  // namespace

const char* OutcomeName(FileOutcome outcome) { return kNames[int(outcome)]; }

bool OutcomeFromName(const std::string& name, FileOutcome& outcome) {
  // An unknown word leaves `outcome` as the caller had it.
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) {
      outcome = FileOutcome(i);
      return true;
    }
  }
  return false;
}

std::string ReasonKind(const std::string& reason) {
  std::string line = reason.substr(0, reason.find('\n'));
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return line;
  const std::string head = line.substr(0, colon);
  // The text before the first ": " is dropped only when it looks like a file, by a slash or a TIFF
  // ending; any other head is part of the reason and stays.
  const bool namesAFile = head.find('/') != std::string::npos || EndsWith(head, ".tif") ||
                          EndsWith(head, ".tiff") || EndsWith(head, ".TIF") ||
                          EndsWith(head, ".TIFF");
  return namesAFile ? line.substr(colon + 2) : line;
}

RunSummary::RunSummary(std::string who, uint64_t total) : who_(std::move(who)), total_(total) {}

void RunSummary::Add(FileOutcome outcome, const std::string& reason, uint64_t inputBytes) {
  ++counts_[int(outcome)];
  // Bytes count whatever the outcome, so skipped and refused files raise the live rate too.
  bytes_ += inputBytes;
  // Only refusals are grouped by kind; a failed file appears in the summary as a count alone.
  if (outcome == FileOutcome::kRefused) ++reasons_[ReasonKind(reason)];
}

uint64_t RunSummary::Done() const { return counts_[0] + counts_[1] + counts_[2] + counts_[3]; }

bool RunSummary::AnyNotConverted() const {
  return Count(FileOutcome::kRefused) > 0 || Count(FileOutcome::kFailed) > 0;
}

std::string RunSummary::FileLine(const std::string& input, const std::string& output,
                                 FileOutcome outcome, const std::string& reason) const {
  switch (outcome) {
    case FileOutcome::kConverted:
      return who_ + ": " + input + " -> " + output;
    case FileOutcome::kSkipped:
      return who_ + ": " + input + " skipped (" + output + " is complete)";
    case FileOutcome::kRefused:
    case FileOutcome::kFailed:
      break;
  }
  std::string line = who_ + ": " + input + " " + OutcomeName(outcome);
  // Only the reason's first line is kept, so that a file stays one line of the log.
  if (!reason.empty()) line += ": " + reason.substr(0, reason.find('\n'));
  return line;
}

std::string RunSummary::LiveLine(double seconds) const {
  const uint64_t done = Done();
  // The floor keeps the rate's division defined at time 0. The time left is the mean time per
  // finished file times the files to go: 12 of 40 done after 6 s gives 28 * 6 / 12 = 14 s.
  const double spent = std::max(seconds, 1e-6);
  char text[160];
  int n = std::snprintf(text, sizeof text,
                        ": %" PRIu64 " / %" PRIu64 " files, %" PRIu64 " refused, %" PRIu64
                        " failed, %.1f MB/s",
                        done, total_, Count(FileOutcome::kRefused), Count(FileOutcome::kFailed),
                        double(bytes_) / spent / 1e6);
  // Four counts of 20 digits and the rate still fit in `text`, so n is the real length; a
  // formatting error (n below 0) adds nothing.
  std::string line = who_ + std::string(text, size_t(std::max(n, 0)));
  // Time left at the pace so far; none before the first file.
  if (done > 0 && done < total_)
    line += ", " + Duration(double(total_ - done) * spent / double(done)) + " left";
  return line;
}

std::string RunSummary::Summary(bool stopped) const {
  std::string line = who_ + ": ";
  if (stopped)
    line +=
        "stopped after " + std::to_string(Done()) + " of " + std::to_string(total_) + " files: ";
  for (int i = 0; i < 4; ++i)
    line += (i ? ", " : "") + std::to_string(counts_[i]) + " " + kNames[i];
  if (retried_ > 0) line += ", " + std::to_string(retried_) + " retried after a lost worker";
  if (!reasons_.empty()) {
    std::vector<std::pair<std::string, uint64_t>> common(reasons_.begin(), reasons_.end());
    // The map hands the reasons over in alphabetical order and the stable sort keeps it among
    // equal counts, so the same tallies print the same line.
    std::stable_sort(common.begin(), common.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    line += " (refused: ";
    for (size_t i = 0; i < common.size() && i < kReasonsShown; ++i)
      line += (i ? "; " : "") + std::to_string(common[i].second) + " " + common[i].first;
    line += ")";
  }
  return line;
}

}  // namespace scancolor::frontend
