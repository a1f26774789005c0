#include <gtest/gtest.h>

#include <string>

#include "frontend/RunSummary.h"

namespace {

using scancolor::frontend::FileOutcome;
using scancolor::frontend::ReasonKind;
using scancolor::frontend::RunSummary;

// What the program and the batch print for one file, for each outcome.
TEST(RunSummary, OneLineAFileByOutcome) {
  const RunSummary summary("scancolor icc", 4);
  struct Case {
    FileOutcome outcome;
    const char* reason;
    const char* line;
  };
  const Case cases[] = {
      {FileOutcome::kConverted, "", "scancolor icc: in/a.tif -> out/a.tif"},
      {FileOutcome::kSkipped, "", "scancolor icc: in/a.tif skipped (out/a.tif is complete)"},
      {FileOutcome::kRefused, "in/a.tif: has no embedded ICC profile",
       "scancolor icc: in/a.tif refused: in/a.tif: has no embedded ICC profile"},
      {FileOutcome::kFailed, "", "scancolor icc: in/a.tif failed"},
      // A reason of several lines gives its first.
      {FileOutcome::kFailed, "cannot read\nmore", "scancolor icc: in/a.tif failed: cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(summary.FileLine("in/a.tif", "out/a.tif", c.outcome, c.reason), c.line);
  }
}

// Refusals count together by their reason without the file's name; the
// commonest three are named, most first (ties in the reasons' order).
TEST(RunSummary, CountsAndTheCommonestRefusals) {
  RunSummary summary("scancolor batch", 12);
  EXPECT_EQ(summary.Summary(false), "scancolor batch: 0 converted, 0 skipped, 0 refused, 0 failed");
  summary.Add(FileOutcome::kConverted, "", 1000);
  summary.Add(FileOutcome::kSkipped, "", 0);
  summary.Add(FileOutcome::kFailed, "x.tif: cannot read", 10);
  const char* refusals[] = {"/a/1.tif: has no embedded ICC profile", "b.tif: page 2: is grey",
                            "2.TIF: has no embedded ICC profile",    "c.tiff: page 2: is grey",
                            "3.tif: has no embedded ICC profile",    "the request needs --dst",
                            "d.tif: 16 bits are not taken"};
  for (const char* r : refusals) summary.Add(FileOutcome::kRefused, r, 0);
  summary.AddRetries(2);
  EXPECT_EQ(summary.Count(FileOutcome::kRefused), 7u);
  EXPECT_EQ(summary.Done(), 10u);
  EXPECT_TRUE(summary.AnyNotConverted());
  EXPECT_EQ(summary.Summary(false),
            "scancolor batch: 1 converted, 1 skipped, 7 refused, 1 failed, 2 retried after a lost "
            "worker (refused: 3 has no embedded ICC profile; 2 page 2: is grey; 1 16 bits are not "
            "taken)");
  EXPECT_EQ(summary.Summary(true).rfind("scancolor batch: stopped after 10 of 12 files: 1 "
                                        "converted, 1 skipped, 7 refused, 1 failed",
                                        0),
            0u);
  // A run that lost no worker does not speak of them.
  RunSummary program("scancolor icc", 2);
  program.Add(FileOutcome::kConverted, "", 0);
  program.Add(FileOutcome::kSkipped, "", 0);
  EXPECT_FALSE(program.AnyNotConverted());
  EXPECT_EQ(program.Summary(false), "scancolor icc: 1 converted, 1 skipped, 0 refused, 0 failed");
}

TEST(RunSummary, ReasonKindDropsOnlyAFileName) {
  const char* cases[][2] = {
      {"roll/f1.tif: is grey", "is grey"}, {"f1.tif: is grey", "is grey"},
      {"/abs/name: is grey", "is grey"},   {"page 2: is grey", "page 2: is grey"},
      {"needs --dst", "needs --dst"},      {"f1.tif: first line\nsecond", "first line"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReasonKind(c[0]), c[1]) << c[0];
}

// The terminal's line: done of total, refusals, failures, the rate of the
// inputs read and the time left at that pace (none once all are done).
TEST(RunSummary, LiveLineRateAndTimeLeft) {
  RunSummary summary("scancolor batch", 40);
  EXPECT_EQ(summary.LiveLine(1), "scancolor batch: 0 / 40 files, 0 refused, 0 failed, 0.0 MB/s");
  for (int i = 0; i < 10; ++i) summary.Add(FileOutcome::kConverted, "", 30000000);
  summary.Add(FileOutcome::kRefused, "a.tif: is grey", 0);
  summary.Add(FileOutcome::kFailed, "b.tif: cannot read", 0);
  // 12 files in 3 s: 28 more take 7 s.
  EXPECT_EQ(summary.LiveLine(3),
            "scancolor batch: 12 / 40 files, 1 refused, 1 failed, 100.0 MB/s, 0:00:07 left");
  for (int i = 0; i < 28; ++i) summary.Add(FileOutcome::kConverted, "", 0);
  EXPECT_EQ(summary.LiveLine(3725),
            "scancolor batch: 40 / 40 files, 1 refused, 1 failed, 0.1 MB/s");
  RunSummary slow("scancolor icc", 3);
  slow.Add(FileOutcome::kConverted, "", 0);
  EXPECT_EQ(slow.LiveLine(3725),
            "scancolor icc: 1 / 3 files, 0 refused, 0 failed, 0.0 MB/s, "
            "2:04:10 left");
}

}  // namespace
