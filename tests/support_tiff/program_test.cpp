// The scancolor program from the outside: help, errors and exit statuses,
// info on each kind of file, and the demo's sample data.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/tiff_writer.h"
#include "support/CTiff.h"

namespace {

struct Result {
  // The exit status, or -1 if the program could not be started or was ended by a signal.
  int status;
  std::string output;  // standard output and standard error
};

// The arguments go through the shell as they are, so anything with a space must be passed through
// Quote first. Standard error is merged into the same pipe, which lets the tests check messages
// and normal output alike.
Result RunTool(const std::string& args) {
  const std::string command = std::string("'") + SCANCOLOR_TOOL + "' " + args + " 2>&1";
  Result r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The pipe is read to its end before this, so the program cannot block on a full pipe while it
  // is being waited for. The result is a wait status that must be decoded, not the exit code.
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// This is enough for paths with spaces, but a single quote inside the string would end the quoting
// early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Program, HelpForTheProgramAndEachOwnCommand) {
  const Result top = RunTool("--help");
  EXPECT_EQ(top.status, 0);
  for (const char* name : {"info", "demo"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(top.output.find(name), std::string::npos);
    const Result help = RunTool(std::string(name) + " --help");
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(help.output.rfind(std::string("usage: scancolor ") + name, 0), 0u) << help.output;
  }
}

TEST(Program, ErrorsAreOneLineWithAStatus) {
  struct Case {
    const char* args;
    int status;
    const char* start;
  };
  // Status 2 stands for a wrong command line, and 1 for a correct one whose file cannot be opened.
  const Case cases[] = {
      {"", 2, "usage: scancolor"},
      {"nonsense", 2, "scancolor: unknown command 'nonsense'"},
      {"info", 2, "scancolor info: missing FILE"},
      {"info --frobnicate x", 2, "scancolor info: unknown option --frobnicate"},
      {"info /no/such/file.tif", 1, "scancolor info: cannot open /no/such/file.tif"},
      {"demo a b", 2, "scancolor demo: too many arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output.rfind(c.start, 0), 0u) << r.output;
    if (c.status == 1) {
      // The first newline must also be the last character, which makes the message exactly one
      // line.
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
  }
}

TEST(Program, DemoWritesTheSampleDataAndInfoDescribesIt) {
  namespace fs = std::filesystem;
  // The space in the name is deliberate work for the quoting and for the program's path handling.
  const std::string dir = fixtures::TempTiffPath("demo dir");
  const Result demo = RunTool("demo " + Quote(dir));
  ASSERT_EQ(demo.status, 0) << demo.output;
  for (const char* name : {"chart.tif", "chart16.tif", "sample.dat"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(demo.output.find(path), std::string::npos) << demo.output;
  }
  // The charts are in the library's own narrow form.
  for (const char* name : {"chart.tif", "chart16.tif"}) {
    KS_Tiff::CTiff t;
    // Reading through the library checks the written form itself, since CTiff refuses files whose
    // layout it cannot follow.
    ASSERT_EQ(t.Read((dir + "/" + name).c_str()), 1) << name;
    KS_Tiff::TiffEntry e{};
    t.GetTag(256, e);
    EXPECT_EQ(e.value, 768u);
    t.GetTag(257, e);
    EXPECT_EQ(e.value, 512u);
  }
  const Result info =
      RunTool("info " + Quote(dir + "/chart16.tif") + " " + Quote(dir + "/sample.dat"));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("768 x 512, 3 samples (RGB), 16 bits"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("library TIFF reader: yes"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(".dat table, 107911 bytes, complete"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("(0,0,0) = 0 0 0"), std::string::npos) << info.output;
}

TEST(Program, InfoOnDamagedFiles) {
  auto raw = fixtures::RawTiff();
  raw.width = 10;
  raw.height = 10;
  raw.pixels = fixtures::PatternPixels(10, 10, 3, 8);
  // The rows need 10 * 10 * 3 = 300 bytes.
  raw.stripByteCount = 1;  // the library's reader refuses the short strip
  const std::string tif = fixtures::TempTiffPath("short strip.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(tif, raw.Bytes()));
  const Result r = RunTool("info " + Quote(tif));
  EXPECT_NE(r.output.find("library TIFF reader: no"), std::string::npos) << r.output;

  const std::string dat = fixtures::TempTiffPath("cut.dat");
  // A complete table is 107911 bytes, so 5000 is a clear cut. It is still described with status 0
  // and not treated as an error.
  ASSERT_TRUE(fixtures::WriteTiffBytes(dat, std::vector<uint8_t>(5000, 1)));
  const Result d = RunTool("info " + Quote(dat));
  EXPECT_EQ(d.status, 0);
  EXPECT_NE(d.output.find("INCOMPLETE"), std::string::npos) << d.output;

  // A profile header whose tag count and tag offsets point past the end.
  std::vector<uint8_t> icc(132 + 12, 0);
  icc[36] = 'a';
  icc[37] = 'c';
  icc[38] = 's';
  icc[39] = 'p';
  // Numbers in a profile are big-endian, so the high byte comes first. The count must be limited
  // by the file size before it drives a loop over the entries.
  icc[128] = 0x7F;  // tag count 0x7F000001
  icc[131] = 1;
  icc[132] = 'A';
  icc[133] = '2';
  icc[134] = 'B';
  icc[135] = '0';
  // The entry is signature, offset and size, four bytes each from 132, 136 and 140, so byte 143 is
  // the low byte of the size.
  icc[136] = 0xFF;  // offset 0xFF000000
  icc[143] = 0x40;  // size 64
  const std::string prof = fixtures::TempTiffPath("bad.icc");
  ASSERT_TRUE(fixtures::WriteTiffBytes(prof, icc));
  const Result p = RunTool("info " + Quote(prof));
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.output.find("only 1 fit in the file"), std::string::npos) << p.output;
  EXPECT_NE(p.output.find("OUTSIDE THE FILE"), std::string::npos) << p.output;
}
