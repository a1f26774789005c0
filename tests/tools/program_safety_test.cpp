// The program never loses a file: outputs that name an input or each other
// are refused before anything is written, only regular files are read and
// replaced, results appear whole or not at all (failures, signals, kills and
// memory limits included); several inputs with --out-dir; standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/run_tool.h"
#include "fixtures/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

// Sanitizer builds keep shadow memory and a quarantine of freed blocks: some
// hundreds of megabytes more for the same work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
using fixtures::Quote;
using fixtures::RunTool;
using Result = fixtures::ToolResult;

// Runs the tool on a copy of a demo scan and then looks at the disk: whether inputs are unchanged,
// results whole and temporary names gone. DemoNegative makes the scan once per process, and the
// fixture copies it into a fresh folder for each test, so tests must write to the copy. RunTool
// serves commands that go through a shell; Spawn starts the program directly where a test must
// signal it or limit its memory. ReadBytes, WholeTiff and Leftovers then tell an untouched file, a
// complete image and an abandoned temporary one apart.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream closes at the end of the statement, so a program started
// next reads the whole text.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One shell command: the words joined by spaces, each appended in place.
std::string Command(std::initializer_list<std::string> words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

std::string FolderOfFile(const std::string& path) { return fs::path(path).parent_path().string(); }

// Temporary results left in a folder (their names start with a dot).
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The iterator skips "." and "..", so a dot name found here is a real entry. The tests make no
    // such names themselves, which is what lets this count as the program's leftovers.
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// Whether libtiff reads the whole image of `path`.
bool WholeTiff(const std::string& path) {
  // A file that is no TIFF is a valid answer here, not something to print. The handler is
  // process-wide and stays off after the call.
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint8_t> row(size_t(TIFFScanlineSize64(tif)));
  // An image of no rows does not count as whole, and the loop stops at the first row that cannot
  // be read; a truncated file therefore gives false even when its header opens.
  bool ok = h > 0;
  for (uint32_t y = 0; ok && y < h; ++y) ok = TIFFReadScanline(tif, row.data(), y) == 1;
  TIFFClose(tif);
  return ok;
}

// The demo's colour negative (a real film base and dark end, which pattern
// pixels lack), made once.
const std::string& DemoNegative() {
  // A local static runs the lambda on the first call only, and later calls return the same path.
  // If the demo command fails, the failure is recorded in the test that happened to call first.
  static const std::string path = [] {
    const std::string dir = fixtures::TempTiffPath("safety demo");
    EXPECT_EQ(RunTool("demo " + Quote(dir)).status, 0);
    return dir + "/negative.tif";
  }();
  return path;
}

// The program as a child process that the test can signal or limit.
struct Child {
  pid_t pid = -1;
  int raw = 0;
  bool ended = false;
  int Wait() {
    if (!ended) waitpid(pid, &raw, 0);
    ended = true;
    return raw;
  }
  bool Ended() {
    if (!ended && waitpid(pid, &raw, WNOHANG) == pid) ended = true;
    return ended;
  }
};

// Standard output goes to `output`, standard error to `errors`, when named.
// With `hold` (a FIFO) the run waits at it halfway through writing its
// result (the program's test-only SCANCOLOR_TEST_HOLD), see OpenHold.
// `fileSize` limits the size of any file it writes (ulimit -f), without a
// core dump when the limit stops it.
Child Spawn(const std::vector<std::string>& args, rlim_t addressSpace = 0,
            const std::string& errors = "/dev/null", const std::string& hold = "",
            rlim_t fileSize = 0, const std::string& output = "/dev/null") {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    if (!hold.empty()) setenv("SCANCOLOR_TEST_HOLD", hold.c_str(), 1);
    if (addressSpace) {
      const rlimit limit{addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (fileSize) {
      const rlimit limit{fileSize, fileSize}, none{0, 0};
      setrlimit(RLIMIT_FSIZE, &limit);
      setrlimit(RLIMIT_CORE, &none);
    }
    dup2(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(SCANCOLOR_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SCANCOLOR_TOOL, argv.data());
    _exit(127);
  }
  return c;
}

// The test's end of the hold FIFO, opened once the run `c` waits there: its
// temporary result then holds a first strip and the rest is not written yet.
// Closing it lets the run go on. -1 when the run ended without reaching it.
int OpenHold(const std::string& fifo, Child& c) {
  for (;;) {
    // Without a reader a non-blocking open fails (ENXIO) rather than wait,
    // so a run that ends early is seen instead of waited for forever.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || c.Ended()) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class ProgramSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fixtures::TempTiffPath(std::string("safety ") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    in_ = Path("scan.tif");
    fs::copy_file(DemoNegative(), in_);
    inBytes_ = ReadBytes(in_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A large scan, so that a run can be caught halfway.
  std::string LargeScan() {
    std::string big = Path("large.tif");
    const uint32_t w = 4000, h = 3000;
    EXPECT_TRUE(fixtures::WriteCTiff(big, w, h, 3, 8, fixtures::PatternPixels(w, h, 3, 8)));
    return big;
  }

  // inBytes_ is read before the program runs, so comparing the file with it later shows any change
  // to the input.
  std::string dir_, in_, inBytes_;
};

// An archive's inputs: a list file (lines, or NUL-separated names on
// standard input) and folders walked with a pattern, each result under its
// input's own folder in --out-dir (made when missing); two inputs with one
// result stop the run before anything is written, a list of 100 000 names
// included; --skip-existing leaves a complete result and redoes a cut one.
TEST_F(ProgramSafety, ArchiveInputsKeepTheirFoldersAndResumesVerifyTheResults) {
  fs::create_directories(Path("roll/a"));
  fs::create_directories(Path("roll/b"));
  for (const char* name : {"roll/a/x.tif", "roll/b/x.tif", "roll/b/y.tif"})
    fs::copy_file(in_, Path(name));
  WriteText(Path("roll/b/notes.txt"), "not a scan");
  const std::string out = Path("deep/out");
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> written;  // under `out`
  };
  WriteText(Path("list.txt"), Path("roll/a/x.tif") + "\n" + Path("roll/b/y.tif") + "\r\n\n");
  const Case cases[] = {
      {"--recursive " + Quote(Path("roll")), 0, {"a/x.tif", "b/x.tif", "b/y.tif"}},
      {"--recursive --pattern 'y*' " + Quote(Path("roll")), 0, {"b/y.tif"}},
      {"--files-from " + Quote(Path("list.txt")), 0, {"x.tif", "y.tif"}},
      {"--null --files-from - < " + Quote(Path("nul.txt")), 0, {"x.tif"}},
      {"--recursive " + Quote(Path("roll/a")) + " " + Quote(Path("roll/b")), 2, {}},
      {Quote(Path("roll")), 2, {}},
      {"--pattern '*.tif' " + Quote(in_), 2, {}},
  };
  WriteText(Path("nul.txt"), Path("roll/a/x.tif") + std::string(1, '\0'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(Path("deep"));
    const Result r = RunTool("sharpen --out-dir " + Quote(out) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    std::vector<std::string> written;
    if (fs::exists(out)) {
      for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) written.push_back(fs::relative(e.path(), out).string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }

  // 100 000 names (none of them there): the one result named twice is
  // found before any is tried.
  {
    std::ofstream list(Path("many.txt"));
    for (int i = 0; i < 100000; ++i) list << "/scans/roll042/frame_" << i << ".tif\n";
    list << "/elsewhere/frame_7.tif\n";
  }
  fs::remove_all(Path("deep"));
  const Result many =
      RunTool("sharpen --out-dir " + Quote(out) + " --files-from " + Quote(Path("many.txt")));
  EXPECT_EQ(many.status, 2);
  EXPECT_NE(many.output.find("name the same file"), std::string::npos) << many.output;
  EXPECT_EQ(many.output.find("cannot open"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // Resume: complete results are left, a cut one is made again, whether
  // the cut is in the pixels or after them (in the values the last
  // directory points to, which no row needs).
  const std::string run =
      "sharpen --skip-existing --out-dir " + Quote(out) + " --recursive " + Quote(Path("roll"));
  ASSERT_EQ(RunTool(run).status, 0);
  const std::string whole = ReadBytes(out + "/a/x.tif");
  for (size_t kept : {size_t(1000), whole.size() - 1}) {
    SCOPED_TRACE(kept);
    WriteText(out + "/a/x.tif", whole.substr(0, kept));
    const Result again = RunTool(run);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("1 converted, 2 skipped, 0 refused, 0 failed"), std::string::npos)
        << again.output;
    EXPECT_EQ(ReadBytes(out + "/a/x.tif"), whole);
    EXPECT_TRUE(Leftovers(out + "/a").empty());
  }
}

TEST_F(ProgramSafety, AnOutputNamingAnInputOrAnotherOutputIsRefusedBeforeWriting) {
  fs::create_hard_link(in_, Path("hard.tif"));
  fs::create_symlink("scan.tif", Path("link.tif"));
  const std::string in = Quote(in_), svg = Quote(Path("plot.svg"));
  fs::create_directories(Path("sub"));
  for (const char* name : {"k.ini", "t.dat", "p.icc"}) WriteText(Path(name), "kept");
  WriteText(Path("sub/scan.tif"), "another scan of the same name");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"negative --curves " + in + " " + in + " " + Quote(Path("out.tif")), "is the input"},
      {"negative --curves " + svg + " " + in + " " + Quote(dir_ + "/./plot.svg"),
       "name the same file"},
      {"sharpen " + in + " " +
           Quote(dir_ + "/../" + fs::path(dir_).filename().string() + "/scan.tif"),
       "is the input"},
      {"sharpen " + in + " " + Quote(Path("hard.tif")), "is the input"},
      {"sharpen --settings " + Quote(Path("k.ini")) + " " + in + " " + Quote(Path("k.ini")),
       "is the input"},
      {"tetra --table " + Quote(Path("t.dat")) + " " + in + " " + Quote(Path("t.dat")),
       "is the input"},
      {"icc --dst " + Quote(Path("p.icc")) + " " + in + " " + Quote(Path("p.icc")), "is the input"},
      {"sharpen " + in + " " + Quote(Path("link.tif")), "is the input"},
      {"sharpen " + in + " --out-dir " + Quote(dir_), "is the input"},
      {"sharpen --report " + in + " " + in + " " + Quote(Path("out.tif")), "is the input"},
      {"sharpen " + in + " " + Quote(Path("sub/scan.tif")) + " --out-dir " + Quote(Path("o")),
       "name the same file"},
  };
  fs::create_directories(Path("o"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(ReadBytes(in_), inBytes_);
    for (const char* name : {"k.ini", "t.dat", "p.icc"}) EXPECT_EQ(ReadBytes(Path(name)), "kept");
    EXPECT_TRUE(fs::is_symlink(Path("link.tif")));
    EXPECT_FALSE(fs::exists(Path("plot.svg")));
    EXPECT_TRUE(fs::is_empty(Path("o")));
    EXPECT_TRUE(Leftovers(dir_).empty());
  }
}

// Every file a command reads (tables, profiles, curves, settings, the
// system's settings file) is an input like the scan: named as an output by
// its own name, a symbolic link, a hard link, a path through another folder
// or an output folder that holds its name, it is refused and kept. The files
// a command writes besides its result are refused over each other and over
// the scan.
TEST_F(ProgramSafety, NoFileACommandReadsCanBeNamedAsAnOutput) {
  const std::string in = Quote(in_);
  // Real files of each kind, so that a run that got past the rule would
  // read them and write over them.
  ASSERT_EQ(RunTool("negative --settings-out " + Quote(Path("frame.txt")) + " " + in + " " +
                    Quote(Path("first.tif")))
                .status,
            0);
  // The rule comes before any of them is read: their contents do not matter.
  WriteText(Path("p.icc"), "kept");
  WriteText(Path("c.txt"), "kept");
  WriteText(Path("k.ini"), "[Sharp]\nS=1\nS11=1\n");
  WriteText(Path("t.dat"), "kept");
  fs::create_directories(Path("sys"));
  WriteText(Path("sys/pexlor.ini"), "[Sharp]\nS=1\nS11=1\n");
  fs::create_directories(Path("sub"));
  fs::create_directories(Path("d"));
  fs::create_directories(Path("e"));
  const char* old = std::getenv("WINDIR");
  const std::string oldWindir = old ? old : "";
  setenv("WINDIR", Path("sys").c_str(), 1);

  struct FileOption {
    std::string name;     // the file the option reads
    std::string command;  // the command line up to IN OUT, with {} for the file
  };
  const FileOption options[] = {
      {"p.icc", "icc --src {} --dst " + Quote(Path("p.icc"))},
      {"p.icc", "icc --dst {}"},
      {"c.txt", "icc --kind mrgb8 --dst " + Quote(Path("p.icc")) + " --curves {}"},
      {"t.dat", "tetra --table {}"},
      {"frame.txt", "negative --settings-in {}"},
      {"k.ini", "sharpen --settings {}"},
      {"sys/pexlor.ini", "sharpen"},
  };
  for (const FileOption& o : options) {
    const std::string file = Path(o.name);
    const std::string kept = ReadBytes(file);
    fs::remove(Path("link"));
    fs::remove(Path("hard"));
    fs::create_symlink(file, Path("link"));
    fs::create_hard_link(file, Path("hard"));
    const std::string base = fs::path(file).filename().string();
    // The ways of naming it as the result.
    const std::string outs[] = {file, Path("link"), Path("hard"), Path("sub/../") + o.name};
    std::string command = o.command;
    const size_t at = command.find("{}");
    if (at != std::string::npos) command.replace(at, 2, Quote(file));
    for (const std::string& out : outs) {
      SCOPED_TRACE(Command({command, "->", out}));
      const Result r = RunTool(Command({command, in, Quote(out)}));
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_NE(r.output.find("is the input"), std::string::npos) << r.output;
      EXPECT_EQ(ReadBytes(file), kept);
      EXPECT_TRUE(fs::is_symlink(Path("link")));
    }
    // A batch whose output folder holds a file of the same name.
    fs::copy_file(in_, Path("e/" + base), fs::copy_options::overwrite_existing);
    SCOPED_TRACE(command + " --out-dir");
    const Result r = RunTool(command + " " + Quote(Path("e/" + base)) + " --out-dir " +
                             Quote(FolderOfFile(file)));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(ReadBytes(file), kept);
    fs::remove(Path("e/" + base));
  }

  // The roll: a settings file read from the output folder under a frame's
  // result name.
  fs::copy_file(Path("frame.txt"), Path("d/frame.tif"));
  fs::copy_file(in_, Path("frame.tif"));
  const std::string settings = ReadBytes(Path("d/frame.tif"));
  for (const std::string& named : {Path("d/frame.tif"), Path("sub/../d/frame.tif")}) {
    SCOPED_TRACE(named);
    const Result roll = RunTool("negative --roll --out-dir " + Quote(Path("d")) +
                                " --settings-in " + Quote(named) + " " + Quote(Path("frame.tif")));
    EXPECT_EQ(roll.status, 2) << roll.output;
    EXPECT_NE(roll.output.find("is the input"), std::string::npos) << roll.output;
    EXPECT_EQ(ReadBytes(Path("d/frame.tif")), settings);
  }

  // What a negative writes besides its positive.
  const std::string written[][2] = {
      {"--settings-out {}", "--curves {}"},
      {"--settings-out {}", "--settings-in {}"},
      {"--curves {}", "--settings-in {}"},
  };
  for (const auto& pair : written) {
    std::string args = pair[0] + " " + pair[1];
    for (size_t at; (at = args.find("{}")) != std::string::npos;)
      args.replace(at, 2, Quote(Path("frame.txt")));
    SCOPED_TRACE(args);
    const std::string kept = ReadBytes(Path("frame.txt"));
    const Result r = RunTool(Command({"negative", args, in, Quote(Path("out.tif"))}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(ReadBytes(Path("frame.txt")), kept);
    EXPECT_FALSE(fs::exists(Path("out.tif")));
  }
  for (const char* option : {"--settings-out", "--curves"}) {
    SCOPED_TRACE(option);
    const Result r = RunTool(Command({"negative", option, in, in, Quote(Path("out.tif"))}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(ReadBytes(in_), inBytes_);
  }
  if (old) {
    setenv("WINDIR", oldWindir.c_str(), 1);
  } else {
    unsetenv("WINDIR");
  }
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// A replaced file keeps its mode and, where the process may, its owner and
// group; one that may not be written by its mode is refused, untouched,
// unless --force; names up to a folder entry's limit are written although
// the usual temporary name would not fit. For each writer of each command.
TEST_F(ProgramSafety, AReplacedOutputKeepsItsModeAndOwnerAndAProtectedOneNeedsForce) {
  const std::string in = Quote(in_);
  WriteText(Path("table.dat"), std::string(107911, '\x80'));
  struct Case {
    std::string command;  // up to IN OUT, {} for the file written when it is not OUT
    bool tiff;            // whether the file written is the image
  };
  const Case cases[] = {
      {"sharpen", true},
      {"tetra --table " + Quote(Path("table.dat")), true},
      {"negative", true},
      {"negative --method library", true},
      {"negative --settings-out {}", false},
      {"negative --curves {}", false},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    const std::string target = Path("target");
    const std::string image = c.tiff ? target : Path("image.tif");
    auto run = [&](const std::string& extra) {
      std::string command = c.command;
      if (const size_t at = command.find("{}"); at != std::string::npos)
        command.replace(at, 2, Quote(target));
      if (!c.tiff) {
        fs::remove(image);
      }
      return RunTool(Command({command + extra, in, Quote(image)}));
    };
    SCOPED_TRACE(c.command);
    fs::remove(target);
    WriteText(target, "earlier");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const Result refused = run("");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("write-protected (mode 0444); give --force"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(ReadBytes(target) == "earlier");
    if (!c.tiff) {
      EXPECT_FALSE(fs::exists(image));
    }

    const Result forced = run(" --force");
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_FALSE(ReadBytes(target) == "earlier");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    // Another user's file in a shared group: mode, owner and group stay
    // (only root may give a file away; others keep the mode).
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    const uid_t uid = root ? 65534 : st.st_uid;
    const gid_t gid = root ? 65534 : st.st_gid;
    if (root) {
      ASSERT_EQ(chown(target.c_str(), uid, gid), 0);
    }
    const Result kept = run("");
    EXPECT_EQ(kept.status, 0) << kept.output;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    if (c.tiff) {
      EXPECT_TRUE(WholeTiff(target));
    }
    EXPECT_TRUE(Leftovers(dir_).empty());

    // The longest names a folder holds, new and replaced.
    for (const size_t length : {size_t(233), size_t(234), size_t(255)}) {
      const std::string name = std::string(length - 4, 'n') + (c.tiff ? ".tif" : ".txt");
      SCOPED_TRACE(length);
      for (int pass = 0; pass < 2; ++pass) {
        std::string command = c.command;
        const std::string file = Path(name);
        if (const size_t at = command.find("{}"); at != std::string::npos)
          command.replace(at, 2, Quote(file));
        const std::string out = c.tiff ? file : Path("image.tif");
        const Result r = RunTool(Command({command, in, Quote(out)}));
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.tiff) {
          EXPECT_TRUE(WholeTiff(file));
        }
        EXPECT_TRUE(fs::is_regular_file(file));
      }
      fs::remove(Path(name));
      EXPECT_TRUE(Leftovers(dir_).empty());
    }
  }
}

// --skip-existing and write-protected results: a complete one is skipped
// (not even renamed over), an incomplete one fails alone, untouched, unless
// --force; the other files of the batch go on.
TEST_F(ProgramSafety, AProtectedCompleteResultIsSkippedAndAnIncompleteOneNeedsForce) {
  const std::string out = Path("out");
  fs::create_directories(out);
  fs::copy_file(in_, Path("a.tif"));
  fs::copy_file(in_, Path("b.tif"));
  const std::string batch =
      "sharpen --out-dir " + Quote(out) + " " + Quote(Path("a.tif")) + " " + Quote(Path("b.tif"));
  ASSERT_EQ(RunTool(batch).status, 0);
  WriteText(out + "/b.tif", "cut short");
  const auto inode = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  for (const char* name : {"/a.tif", "/b.tif"}) ASSERT_EQ(chmod((out + name).c_str(), 0444), 0);
  const ino_t complete = inode(out + "/a.tif");

  const Result skipped = RunTool(batch + " --skip-existing");
  EXPECT_EQ(skipped.status, 1) << skipped.output;
  EXPECT_NE(skipped.output.find("a.tif skipped"), std::string::npos) << skipped.output;
  EXPECT_NE(skipped.output.find(out + "/b.tif: it is write-protected (mode 0444); give --force"),
            std::string::npos)
      << skipped.output;
  EXPECT_EQ(inode(out + "/a.tif"), complete);
  EXPECT_EQ(ReadBytes(out + "/b.tif"), "cut short");

  const Result forced = RunTool(batch + " --skip-existing --force");
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_EQ(inode(out + "/a.tif"), complete);
  EXPECT_TRUE(WholeTiff(out + "/b.tif"));
  struct stat st {};
  ASSERT_EQ(stat((out + "/b.tif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_TRUE(Leftovers(out).empty());
}

// Devices, FIFOs, sockets and folders are neither read nor replaced; a FIFO
// must not make the program wait for a writer.
TEST_F(ProgramSafety, OnlyRegularFilesAreReadOrReplaced) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directories(Path("folder"));
  const bool device = mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = Path("sock");
  bool haveSocket = sock >= 0 && sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    haveSocket = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  fs::create_symlink("nothing-here.tif", Path("dangling.tif"));
  const std::string in = Quote(in_), out = Quote(Path("out.tif"));
  std::vector<std::string> specials = {"fifo", "folder"};
  if (device) specials.push_back("null");
  if (haveSocket) specials.push_back("sock");
  const std::string dat = Path("table.dat");
  WriteText(dat, std::string(107911, '\x80'));
  const std::string tool = Quote(SCANCOLOR_TOOL), timed = "timeout 20 " + tool;
  for (const std::string& name : specials) {
    const std::string special = Quote(Path(name));
    const std::string cases[] = {
        Command({timed, "sharpen", special, out}),
        Command({timed, "sharpen --settings", special, in, out}),
        Command({timed, "tetra --table", special, in, out}),
        Command({timed, "info", special}),
        Command({tool, "sharpen", in, special}),
        Command({tool, "tetra --table", Quote(dat), in, special}),
        Command({tool, "negative --curves", special, in, out}),
    };
    for (const std::string& command : cases) {
      SCOPED_TRACE(command);
      const std::string line = command + " 2>&1";
      FILE* p = popen(line.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char buf[512] = {};
      const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
      const int raw = pclose(p);
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), 1) << buf;
      EXPECT_NE(std::string(buf, n).find("not a regular file"), std::string::npos) << buf;
      EXPECT_FALSE(fs::exists(Path("out.tif")));
      EXPECT_FALSE(fs::is_regular_file(Path(name)));
    }
  }
  const Result r = RunTool("sharpen " + in + " " + Quote(Path("dangling.tif")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("symbolic link to nothing"), std::string::npos) << r.output;
  EXPECT_TRUE(Leftovers(dir_).empty());
  if (sock >= 0) close(sock);
  if (!device) GTEST_SKIP() << "no device node could be made here (mknod needs root)";
}

TEST_F(ProgramSafety, ASymbolicLinkIsFollowedAndItsTargetReplaced) {
  fs::create_directories(Path("real"));
  WriteText(Path("real/result.tif"), "earlier");
  // The link's target is relative and so is resolved from the link's own folder, not from the
  // directory the test runs in.
  fs::create_symlink("real/result.tif", Path("result.tif"));
  const Result r = RunTool("sharpen " + Quote(in_) + " " + Quote(Path("result.tif")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::is_symlink(Path("result.tif")));
  EXPECT_TRUE(WholeTiff(Path("real/result.tif")));
  EXPECT_TRUE(Leftovers(dir_).empty());
  // The temporary file could have been made beside the link or beside its target, so both folders
  // are looked at.
  EXPECT_TRUE(Leftovers(Path("real")).empty());
}

// A pipe in and a pipe out give the same file as names do.
TEST_F(ProgramSafety, StandardInputAndOutputStandForFiles) {
  const std::string dat = Path("table.dat");
  WriteText(dat, std::string(100, '\0') + std::string(107811, '\x60'));
  const std::string commands[] = {"sharpen", "tetra --table " + Quote(dat) + " --gamma 1",
                                  "negative --method library"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(RunTool(command + " " + Quote(in_) + " " + Quote(Path("named.tif"))).status, 0);
    const std::string piped = "cat " + Quote(in_) + " | " + Quote(SCANCOLOR_TOOL) + " " + command +
                              " - - > " + Quote(Path("piped.tif")) + " 2>/dev/null";
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(ReadBytes(Path("piped.tif")), ReadBytes(Path("named.tif")));
  }
  const Result info = RunTool("info - < " + Quote(in_));
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.output.rfind("-: TIFF, ", 0), 0u) << info.output;
  // Standard output appended to the input is the input.
  const std::string appended =
      Quote(SCANCOLOR_TOOL) + " sharpen " + Quote(in_) + " - >> " + Quote(in_) + " 2>/dev/null";
  const int raw = std::system(appended.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2);
  EXPECT_EQ(ReadBytes(in_), inBytes_);
  const Result twice = RunTool("negative --curves - " + Quote(in_) + " -");
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.output.find("only one result can go to standard output"), std::string::npos);
  const Result batch = RunTool("sharpen - --out-dir " + Quote(dir_));
  EXPECT_EQ(batch.status, 2);
  EXPECT_NE(batch.output.find("no name to keep"), std::string::npos) << batch.output;
}

// A folder that --recursive cannot read does not stop the run: it is one
// failed entry, with the reason, in the lines, the summary and the report,
// the rest is converted and the status says that something failed. Root
// reads any folder, so as root the run is made as nobody.
TEST_F(ProgramSafety, AnUnreadableFolderFailsAloneUnderRecursive) {
  for (const char* name : {"roll/a/x.tif", "roll/locked/y.tif", "roll/z.tif"}) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    fs::copy_file(in_, Path(name));
  }
  const std::string out = Path("out"), report = Path("out/report.jsonl");
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  fs::permissions(Path("roll/locked"), fs::perms::none);
  const std::string as =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string command = as + Quote(SCANCOLOR_TOOL) + " sharpen --report " + Quote(report) +
                              " --out-dir " + Quote(out) + " --recursive " + Quote(Path("roll")) +
                              " 2>&1";
  std::string said;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  const int raw = pclose(p);
  fs::permissions(Path("roll/locked"), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1) << said;
  EXPECT_NE(said.find("cannot read folder " + Path("roll/locked") + ": Permission denied"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(Path("roll/locked") + " failed"), std::string::npos) << said;
  EXPECT_NE(said.find("2 converted, 0 skipped, 0 refused, 1 failed"), std::string::npos) << said;
  EXPECT_TRUE(WholeTiff(out + "/a/x.tif"));
  EXPECT_TRUE(WholeTiff(out + "/z.tif"));
  EXPECT_FALSE(fs::exists(out + "/locked"));
  const std::string lines = ReadBytes(report);
  EXPECT_NE(
      lines.find("{\"input\": \"" + Path("roll/locked") +
                 "\", \"output\": \"\", \"status\": \"failed\", \"reason\": \"cannot read folder"),
      std::string::npos)
      << lines;
  // Without --recursive reaching it, nothing changes: a folder named as an
  // input still needs --recursive.
  const Result named = RunTool("sharpen --out-dir " + Quote(out) + " " + Quote(Path("roll")));
  EXPECT_EQ(named.status, 2) << named.output;
}

// Names kept, one line per file, the others done past a failure, status 1.
TEST_F(ProgramSafety, SeveralInputsGoToTheOutputFolder) {
  fs::create_directories(Path("out"));
  std::vector<std::string> names;
  std::string args;
  for (int i = 0; i < 6; ++i) {
    names.push_back("scan" + std::to_string(i) + ".tif");
    fs::copy_file(in_, Path(names.back()));
    args += " " + Quote(Path(names.back()));
  }
  // Two kinds of failure go into the list: a file that is no TIFF, and missing.tif, which is never
  // created.
  WriteText(Path("broken.tif"), "not a TIFF");
  // The second command finds the first one's results in the folder and has to replace them.
  for (const std::string& command : {std::string("sharpen"), std::string("negative")}) {
    SCOPED_TRACE(command);
    const Result r = RunTool(command + args + " " + Quote(Path("broken.tif")) + " " +
                             Quote(Path("missing.tif")) + " --out-dir " + Quote(Path("out")));
    EXPECT_EQ(r.status, 1) << r.output;
    for (const std::string& name : names) {
      EXPECT_TRUE(WholeTiff(Path("out/" + name))) << name;
      EXPECT_NE(r.output.find(Path(name) + " -> " + Path("out/" + name)), std::string::npos);
      // Each file is also converted alone. Equal bytes show that its place in the list and the
      // other inputs have no influence on a result.
      const Result one = RunTool(command + " " + Quote(Path(name)) + " " + Quote(Path("one.tif")));
      EXPECT_EQ(ReadBytes(Path("one.tif")), ReadBytes(Path("out/" + name)));
    }
    EXPECT_NE(r.output.find(Path("broken.tif") + " failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Path("missing.tif") + " failed"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(Path("out/broken.tif")));
    EXPECT_TRUE(Leftovers(Path("out")).empty());
  }
  // A single plot name cannot serve six inputs, so this is a usage error.
  const Result plots = RunTool("negative --curves " + Quote(Path("c.svg")) + args + " --out-dir " +
                               Quote(Path("out")));
  EXPECT_EQ(plots.status, 2);
  EXPECT_NE(plots.output.find("--curves names one plot"), std::string::npos) << plots.output;
  // The same inputs without the two bad ones give 0, so the earlier status 1 came from those.
  const Result all = RunTool("sharpen" + args + " --out-dir " + Quote(Path("out")));
  EXPECT_EQ(all.status, 0) << all.output;
  const Result top = RunTool("--version");
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.output.rfind("scancolor ", 0), 0u) << top.output;
}

// SIGTERM (and SIGINT, SIGHUP) remove the temporary result and end the run
// with 128 + that signal; SIGKILL cannot be caught, so the one temporary file, named
// for what it is, stays behind. The earlier result is kept either way. Each
// run is held halfway through writing its result when it is stopped; let go,
// the same run puts the whole result in place.
TEST_F(ProgramSafety, AStoppedRunLeavesTheEarlierResult) {
  const std::string big = LargeScan();
  const uint64_t wholeBytes = uint64_t(4000) * 3000 * 3;
  const std::string out = Path("result.tif");
  const std::string hold = Path("hold");
  ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL, 0}) {
    SCOPED_TRACE(sig);
    WriteText(out, "earlier");
    Child c = Spawn({"sharpen", big, out}, 0, "/dev/null", hold);
    const int held = OpenHold(hold, c);
    ASSERT_GE(held, 0) << "the run ended before it was held";
    auto left = Leftovers(dir_);
    ASSERT_EQ(left.size(), 1u);
    const uint64_t written = fs::file_size(Path(left[0]));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, wholeBytes);
    // Stopped while held (its end closed only once it is gone), or let go.
    if (sig != 0) kill(c.pid, sig);
    if (sig == 0) close(held);
    const int raw = c.Wait();
    if (sig != 0) close(held);
    left = Leftovers(dir_);
    if (sig == 0) {
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), 0);
      EXPECT_TRUE(WholeTiff(out));
      EXPECT_TRUE(left.empty());
      continue;
    }
    if (sig == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(raw));
      EXPECT_EQ(WTERMSIG(raw), sig);
    } else {
      ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
      EXPECT_EQ(WEXITSTATUS(raw), 128 + sig);
    }
    EXPECT_EQ(ReadBytes(out), "earlier");
    if (sig == SIGKILL) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(".result.tif.scancolor-tmp-", 0), 0u) << left[0];
      fs::remove(Path(left[0]));
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// A batch stopped while many files are in flight on many threads leaves
// none of their temporaries, however many there are and however late in the
// run the stop comes: no temporary is made once the stop has come. The main
// thread then sums up what was done (each file it names is whole) and the
// run ends with 128 + the signal.
TEST_F(ProgramSafety, AStoppedBatchLeavesNoTemporary) {
  const uint32_t w = 160, h = 120;
  const auto pixels = fixtures::PatternPixels(w, h, 3, 8);
  std::vector<std::string> args{"sharpen", "--threads", "96"};
  for (int i = 0; i < 120; ++i) {
    const std::string name = Path("in" + std::to_string(i) + ".tif");
    ASSERT_TRUE(fixtures::WriteCTiff(name, w, h, 3, 8, pixels));
    args.push_back(name);
  }
  fs::create_directories(Path("out"));
  args.insert(args.end(), {"--out-dir", Path("out")});
  int stopped = 0;
  for (int run = 0; run < 12; ++run) {
    const int sig = run % 2 ? SIGINT : SIGTERM;
    SCOPED_TRACE(run);
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    const std::string said = Path("said.txt");
    Child c = Spawn(args, 0, "/dev/null", "", 0, said);
    // Stopped at once, or once a first temporary shows.
    for (int i = 0; i < 20000 && run % 3 != 0 && Leftovers(Path("out")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    kill(c.pid, sig);
    const int raw = c.Wait();
    EXPECT_TRUE(Leftovers(Path("out")).empty());
    if (WIFSIGNALED(raw)) {
      // Stopped before its handlers were there: it had written nothing.
      EXPECT_EQ(WTERMSIG(raw), sig);
      EXPECT_TRUE(fs::is_empty(Path("out")));
      continue;
    }
    ASSERT_TRUE(WIFEXITED(raw));
    const bool wasStopped = WEXITSTATUS(raw) == 128 + sig;
    if (!wasStopped) {
      EXPECT_EQ(WEXITSTATUS(raw), 0);  // done before the stop came
    }
    stopped += wasStopped;
    size_t whole = 0;
    for (const auto& e : fs::directory_iterator(Path("out"))) {
      EXPECT_TRUE(WholeTiff(e.path()));
      ++whole;
    }
    // One line for each result there is, then the summary.
    const std::string lines = ReadBytes(said);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), '>')), whole) << lines;
    const size_t last = lines.rfind('\n', lines.size() - 2) + 1;
    const std::string summary = lines.substr(last);
    const std::string counts = std::to_string(whole) + " converted, 0 skipped, 0 refused, 0 failed";
    if (wasStopped) {
      EXPECT_EQ(summary, "scancolor sharpen: stopped after " + std::to_string(whole) +
                             " of 120 files: " + counts + "\n");
    } else {
      EXPECT_EQ(summary, "scancolor sharpen: " + counts + "\n");
    }
  }
  EXPECT_GT(stopped, 0) << "no run was stopped while it ran";
}

// A file size limit (ulimit -f) stops the run like SIGTERM, from whichever
// thread wrote past it: no temporary is left, the earlier result stays, one
// line says why, and the status is 128 + SIGXFSZ.
TEST_F(ProgramSafety, AFileSizeLimitStopsTheRunWithOneLine) {
  const std::string big = LargeScan();
  // A kernel of its own, so that sharpen has no warning to give.
  const std::string kernel = Path("k.ini");
  WriteText(kernel, "[Sharp]\nS=2\nS11=2\n");
  std::vector<std::string> batch{"sharpen", "--settings", kernel, "--threads", "8"};
  fs::create_directories(Path("out"));
  for (int i = 0; i < 12; ++i) {
    const std::string name = Path("b" + std::to_string(i) + ".tif");
    fs::copy_file(big, name);
    batch.push_back(name);
  }
  batch.insert(batch.end(), {"--out-dir", Path("out")});
  const std::string out = Path("result.tif");
  const std::vector<std::string> runs[] = {
      {"sharpen", "--settings", kernel, big, out},
      {"sharpen", "--settings", kernel, "--threads", "4", big, out},
      {"tetra", "--table", fs::path(DemoNegative()).parent_path().string() + "/sample.dat", big,
       out},
      batch,
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    WriteText(out, "earlier");
    const std::string errors = Path("errors.txt");
    Child c = Spawn(args, 0, errors, "", 4 << 20);
    const int raw = c.Wait();
    ASSERT_TRUE(WIFEXITED(raw)) << ReadBytes(errors);
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGXFSZ);
    const std::string said = ReadBytes(errors);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("size limit"), std::string::npos) << said;
    EXPECT_EQ(ReadBytes(out), "earlier");
    EXPECT_TRUE(Leftovers(dir_).empty());
    EXPECT_TRUE(Leftovers(Path("out")).empty());
  }
}

// A one-strip file whose header claims `height` rows of `width` RGB pixels
// while its strip holds only `rows` of them (random, so that the codec
// cannot shrink them), compressed by `compression`.
void WriteLyingTiff(const std::string& path, uint16_t compression, uint32_t width, uint32_t rows,
                    uint32_t height) {
  std::vector<uint8_t> pixels(size_t(width) * rows * 3);
  uint32_t x = 12345;
  for (auto& p : pixels) p = uint8_t((x = x * 1103515245u + 12345u) >> 23);
  auto header = [&](TIFF* t, uint32_t h) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  };
  // The codec's own bytes for the rows there are...
  const std::string real = path + ".real";
  TIFF* t = TIFFOpen(real.c_str(), "w");
  ASSERT_TRUE(t);
  header(t, rows);
  ASSERT_GT(TIFFWriteEncodedStrip(t, 0, pixels.data(), tmsize_t(pixels.size())), 0);
  TIFFClose(t);
  t = TIFFOpen(real.c_str(), "r");
  ASSERT_TRUE(t);
  std::vector<uint8_t> raw(size_t(TIFFGetStrileByteCount(t, 0)));
  ASSERT_EQ(TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFClose(t);
  fs::remove(real);
  // ...as the one strip of a far larger image.
  t = TIFFOpen(path.c_str(), "w8");
  ASSERT_TRUE(t);
  header(t, height);
  ASSERT_EQ(TIFFWriteRawStrip(t, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFClose(t);
}

// The most memory a run of the program took (its peak resident size), and
// how it ended.
struct Peak {
  int raw = 0;
  long maxKiB = 0;
};
Peak RunMeasured(const std::vector<std::string>& args) {
  Child c = Spawn(args);
  Peak p;
  rusage usage{};
  wait4(c.pid, &p.raw, 0, &usage);
  p.maxKiB = usage.ru_maxrss;
  return p;
}

// A compressed file whose header claims 3 GB of pixels its strip does not
// hold fails with one line, having touched no more memory than the rows it
// really holds and a band: whatever the compression and the command.
TEST_F(ProgramSafety, ALyingCompressedHeaderFailsWithinItsRealSize) {
  const uint32_t width = 32768, rows = 10, height = 32768;  // 3 GiB claimed, 1 MB held
  const std::string table = fs::path(DemoNegative()).parent_path().string() + "/sample.dat";
  const std::string kernel = Path("k.ini");
  WriteText(kernel, "[Sharp]\nS=1\nS11=1\n");
  const struct {
    const char* name;
    uint16_t compression;
  } codecs[] = {{"deflate", COMPRESSION_ADOBE_DEFLATE},
                {"lzw", COMPRESSION_LZW},
                {"packbits", COMPRESSION_PACKBITS}};
  for (const auto& codec : codecs) {
    const std::string lying = Path(std::string("lying-") + codec.name + ".tif");
    WriteLyingTiff(lying, codec.compression, width, rows, height);
    ASSERT_LT(fs::file_size(lying), uint64_t(2) << 20);
    const std::vector<std::string> commands[] = {
        {"sharpen", "--settings", kernel},
        {"tetra", "--table", table},
        {"negative", "--method", "density"},
        {"negative", "--method", "library"},
    };
    for (const auto& command : commands) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {lying, Path("out.tif")});
      SCOPED_TRACE(std::string(codec.name) + " " + command[0] + " " + command[1]);
      const Peak p = RunMeasured(args);
      ASSERT_TRUE(WIFEXITED(p.raw));
      EXPECT_EQ(WEXITSTATUS(p.raw), 1);
      // The fault this guards against costs the 3 GiB the header claims, far
      // above either bound.
      EXPECT_LT(p.maxKiB, (kSanitized ? 1024 : 64) * 1024) << "peak " << p.maxKiB << " KiB";
      std::printf("  %-8s %-30s peak %ld KiB\n", codec.name,
                  (command[0] + " " + command[1]).c_str(), p.maxKiB);
      EXPECT_FALSE(fs::exists(Path("out.tif")));
      EXPECT_TRUE(Leftovers(dir_).empty());
    }
  }
}

// Under any memory limit a run ends by itself with 0 or 1, one line on a
// failure, a whole result or the earlier one, and no temporary file.
TEST_F(ProgramSafety, AMemoryLimitEndsInOneLineNotAnAbort) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit tried here";
  const std::string big = LargeScan();
  const std::string out = Path("result.tif");
  const std::string dat = Path("table.dat");
  WriteText(dat, std::string(100, '\0') + std::string(107811, '\x60'));
  const std::string ini = Path("sharp.ini");
  WriteText(ini, "[Sharp]\nS=1\nS11=1\n");
  const std::string demo = fs::path(DemoNegative()).parent_path().string();
  const std::string scanner = demo + "/sample_scanner.icc", display = demo + "/sample_display.icc";
  const std::vector<std::vector<std::string>> runs = {
      {"sharpen", "--settings", ini, big, out},
      {"tetra", "--table", dat, big, out},
      {"negative", big, out},
      {"icc", "--src", scanner, "--dst", display, big, out},
  };
  int failures = 0, successes = 0;
  const std::string errors = Path("errors.txt");
  for (const auto& run : runs) {
    for (rlim_t mb : {16, 24, 32, 48, 64, 96, 128, 192, 256, 384}) {
      SCOPED_TRACE(run[0] + " with " + std::to_string(mb) + " MB");
      WriteText(out, "earlier");
      const int raw = Spawn(run, mb << 20, errors).Wait();
      ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
      const int status = WEXITSTATUS(raw);
      if (status == 127) continue;  // the program could not even be loaded
      ASSERT_TRUE(status == 0 || status == 1) << status;
      const std::string said = ReadBytes(errors);
      if (status == 0) {
        ++successes;
        EXPECT_TRUE(WholeTiff(out));
      } else {
        ++failures;
        EXPECT_EQ(ReadBytes(out), "earlier");
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      }
      EXPECT_TRUE(Leftovers(dir_).empty());
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

}  // namespace

namespace {

// An embedded profile goes to the library's reader from memory: no file is
// made for it, and one the reader refuses is named with the reader's reason.
TEST_F(ProgramSafety, AnEmbeddedProfileIsReadFromMemory) {
  const std::string demo = fs::path(DemoNegative()).parent_path().string();
  // An empty folder given to the program as TMPDIR, so a temporary file left there for the profile
  // would be found.
  const std::string tmp = Path("tmp");
  fs::create_directories(tmp);
  const std::string run = "TMPDIR=" + Quote(tmp) + " " + Quote(SCANCOLOR_TOOL) + " icc --dst " +
                          Quote(demo + "/sample_display.icc") + " ";
  ASSERT_EQ(
      std::system(
          (run + Quote(demo + "/chart_with_profile.tif") + " " + Quote(Path("out.tif"))).c_str()),
      0);
  EXPECT_TRUE(WholeTiff(Path("out.tif")));
  EXPECT_TRUE(fs::is_empty(tmp));

  const std::string bad = Path("bad profile.tif");
  TIFF* tif = TIFFOpen(bad.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // The first four bytes are the profile's size, big-endian, and say 40, the true length. The
  // refusal therefore has to come from the length falling short of the 128-byte ICC header, not
  // from a size that disagrees.
  const uint8_t shortProfile[40] = {0, 0, 0, 40};
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(sizeof shortProfile), shortProfile);
  // Two RGB pixels make the single row, so apart from its profile the image is complete and
  // readable.
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(TIFFWriteScanline(tif, row, 0), 1);
  TIFFClose(tif);
  const Result r = RunTool("icc --dst " + Quote(demo + "/sample_display.icc") + " " + Quote(bad) +
                           " " + Quote(Path("refused.tif")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(bad + "'s embedded profile: too short for an ICC profile"),
            std::string::npos)
      << r.output;
  // The profile is refused before any output appears, and the folder for temporary files stays
  // empty on this path too.
  EXPECT_FALSE(fs::exists(Path("refused.tif")));
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
