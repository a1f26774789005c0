// The scancolor program at scale, as a user runs it: 16 and 64 megapixel
// 8-bit and 16-bit RGB TIFFs (uncompressed strips of 16 rows, as scanners
// write them) made in a temporary folder, then wall clock and memory of
//   scancolor icc on 1 and N threads beside Little CMS's tificc on the same
//   files and profiles: first the pairs users have (colord's matrix/TRC
//   sRGB to AdobeRGB1998, and sRGB to Ghostscript's default CMYK), then a
//   pair of LUT profiles made by Little CMS; tificc writes 16 bits (-w16)
//   for the 16-bit images, as ours does;
//   scancolor tetra, sharpen and negative (the density and the library
//   method side by side) on 1 and N threads.
// Rounds are interleaved (every run of an image once, then again), each run
// writes a fresh file (removed after the round, so that nothing overwrites
// an earlier output), and the table gives the best and worst wall clock and
// the speed ratio to tificc per round (best, and its spread). Memory is the
// child's peak anonymous and file-backed resident set (RssAnon, RssFile of
// /proc/<pid>/status, polled every millisecond) and its maximum resident
// set from wait4, beside tificc's. The results of 1 and N threads are
// compared byte for byte. The folder is removed at the end. `--quick` (or
// SCANCOLOR_BENCH_QUICK) runs 1 and 4 megapixels once; `--threads N` sets N
// (default 8), `--also M` adds icc runs on M threads between those on 1 and
// N (`--also 4` for "8 threads faster than 4" in one run), `--rounds R` the
// rounds (default 3), `--only WHAT` the runs whose name starts with WHAT
// ("icc", "tificc", "negative", ...), `--side S` the larger image's side
// (6928: 48 megapixels).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"

#ifdef SCANCOLOR_HAVE_LCMS2
#include "icc_engine/lcms_profiles.h"
#endif

namespace {

struct Measure {
  bool ok = false;
  double seconds = 0;
  double anonMB = 0;    // peak RssAnon, polled
  double fileMB = 0;    // peak RssFile, polled
  double maxRssMB = 0;  // ru_maxrss from wait4
};

// RssAnon and RssFile of a live process, in MB; false once it is gone.
bool ReadRss(pid_t pid, double& anon, double& file) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[256];
  bool any = false;
  while (std::fgets(line, sizeof line, f)) {
    long kb = 0;
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) anon = kb / 1024.0, any = true;
    if (std::sscanf(line, "RssFile: %ld kB", &kb) == 1) file = kb / 1024.0, any = true;
  }
  std::fclose(f);
  return any;
}

// Runs argv with its output discarded: the wall clock and memory.
Measure RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Measure m;
  if (pid < 0) return m;
  int status = 0;
  struct rusage usage;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) return m;
    double anon = 0, file = 0;
    if (ReadRss(pid, anon, file)) {
      m.anonMB = std::max(m.anonMB, anon);
      m.fileMB = std::max(m.fileMB, file);
    }
    usleep(1000);
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.maxRssMB = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return fa && fb &&
         std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// A scan-like image: an orange-masked negative thinning across the frame
// with grain, so that the negative analysis finds what it looks for and the
// other commands see ordinary photographic data.
bool WriteScan(const std::string& path, uint32_t side, int bits) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
  const double base[3] = {0.95, 0.62, 0.38};
  const double top = bits == 8 ? 255.0 : 65535.0;
  std::vector<uint8_t> row8(size_t(side) * 3);
  std::vector<uint16_t> row16(size_t(side) * 3);
  uint32_t seed = 12345;
  bool ok = true;
  for (uint32_t y = 0; y < side && ok; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double grain = 0.97 + (seed >> 24) / 4250.0;
        const double v = top * base[c] * std::exp(-3.0 * (x + y) / (2.0 * side)) * grain;
        row8[size_t(x) * 3 + c] = uint8_t(std::min(255.0, v));
        row16[size_t(x) * 3 + c] = uint16_t(std::min(65535.0, v));
      }
    }
    void* row = bits == 8 ? static_cast<void*>(row8.data()) : static_cast<void*>(row16.data());
    ok = TIFFWriteScanline(tif, row, y, 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// The demo's kind of table: a gentle warming, as a 100-byte header and the
// 33 x 33 x 33 grid.
bool WriteTable(const std::string& path) {
  std::vector<uint8_t> bytes(100, 0);
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j)
      for (int k = 0; k < 33; ++k) {
        const int v[3] = {std::min(255, i * 8 + 4), j * 8 > 255 ? 255 : j * 8,
                          std::max(0, k * 8 - 4)};
        for (int c = 0; c < 3; ++c) bytes.push_back(uint8_t(std::min(255, v[c])));
      }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool WriteText(const std::string& path, const char* text) {
  std::ofstream out(path);
  out << text;
  return bool(out);
}

void RemoveFolder(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        std::remove((dir + "/" + e->d_name).c_str());
      }
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end == std::string::npos ? end : end - at);
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// One run of an image: its name in the table, the group it is compared
// within (tificc leads each icc group), and its command less the output.
struct Run {
  std::string group, what;
  std::vector<std::string> args;
};

// Every round's measure of one run.
struct Row {
  std::string file, group, what;
  std::vector<Measure> rounds;
  bool failed = false;
  double Best() const {
    double b = 1e30;
    for (const Measure& m : rounds) b = std::min(b, m.seconds);
    return b;
  }
  double Worst() const {
    double w = 0;
    for (const Measure& m : rounds) w = std::max(w, m.seconds);
    return w;
  }
  Measure Peak() const {
    Measure p;
    for (const Measure& m : rounds) {
      p.anonMB = std::max(p.anonMB, m.anonMB);
      p.fileMB = std::max(p.fileMB, m.fileMB);
      p.maxRssMB = std::max(p.maxRssMB, m.maxRssMB);
    }
    return p;
  }
};

// One benchmark run: the inputs in a temporary folder, the rows measured,
// the table printed.
class ProgramBench {
 public:
  ProgramBench(std::string tool, int threads, int also, int rounds, bool quick, std::string only,
               uint32_t side)
      : tool_(std::move(tool)),
        n_(std::to_string(threads)),
        also_(also > 1 && also != threads ? std::to_string(also) : ""),
        rounds_(rounds),
        only_(std::move(only)),
        sides_{quick ? 1024u : 4096u, side    ? side
                                      : quick ? 2048u
                                              : 8192u} {}

  ~ProgramBench() {
    if (!dir_.empty()) RemoveFolder(dir_);
    std::remove(in_.c_str());
    std::remove(rgb_.c_str());
  }

  // The folder, the profile pairs, the table and the sharpening settings.
  bool Prepare() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/scancolor-bench-XXXXXX";
    if (!mkdtemp(&dir[0])) return false;
    dir_ = dir;
    in_ = lcms_profiles::WriteInputProfile("bench_program_in.icc");
    rgb_ = lcms_profiles::WriteOutputProfile(false, "bench_program_rgb.icc");
    table_ = dir_ + "/table.dat";
    ini_ = dir_ + "/sharpen.ini";
    // The pairs users have; a missing file leaves its rows out.
    const std::string colord = "/usr/share/color/icc/colord/";
    const std::string srgb = colord + "sRGB.icc", adobe = colord + "AdobeRGB1998.icc",
                      cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    if (access(srgb.c_str(), R_OK) == 0 && access(adobe.c_str(), R_OK) == 0)
      pairs_.push_back({"sRGB>AdobeRGB", srgb, adobe});
    else
      std::printf("colord's sRGB.icc or AdobeRGB1998.icc missing: their rows are left out\n");
    if (access(srgb.c_str(), R_OK) == 0 && access(cmyk.c_str(), R_OK) == 0)
      pairs_.push_back({"sRGB>gs CMYK", srgb, cmyk});
    else
      std::printf("ghostscript's default_cmyk.icc missing: its rows are left out\n");
    pairs_.push_back({"LUT pair", in_, rgb_});
    return !in_.empty() && !rgb_.empty() && WriteTable(table_) &&
           WriteText(ini_, "[Sharp]\nS=1\nS01=-1\nS10=-1\nS11=5\nS12=-1\nS21=-1\n");
  }

  // Every image: 8 and 16 bits, the two sizes. False when an image could
  // not be written or a thread count changed a result.
  bool RunAll() {
    bool ok = true;
    for (int bits : {8, 16}) {
      for (uint32_t side : sides_) ok = RunImage(bits, side) && ok;
    }
    return ok;
  }

  void PrintTable() const {
    std::printf(
        "\nwall clock over %d interleaved rounds (best, worst); speed = tificc / run per round "
        "(best, spread);\nmemory: peak anonymous and file-backed resident MB (polled), maximum "
        "resident MB (wait4)\n",
        rounds_);
    std::printf("%-12s %-14s %-11s %7s %7s %8s %8s %8s %22s %s\n", "file", "pair", "run", "best s",
                "worst s", "anon MB", "file MB", "max MB", "speed vs tificc", "memory vs tificc");
    const Row* peer = nullptr;
    for (const Row& r : rows_) {
      if (r.what == "tificc") peer = &r;
      const Measure p = r.Peak();
      std::printf("%-12s %-14s %-11s", r.file.c_str(), r.group.c_str(), r.what.c_str());
      if (r.failed || r.rounds.empty()) {
        std::printf(" failed\n");
        continue;
      }
      std::printf(" %7.2f %7.2f %8.1f %8.1f %8.1f", r.Best(), r.Worst(), p.anonMB, p.fileMB,
                  p.maxRssMB);
      if (r.what != "tificc" && peer && peer->file == r.file && peer->group == r.group &&
          !peer->failed && peer->rounds.size() == r.rounds.size()) {
        bench::RatioSpread spread;
        for (size_t k = 0; k < r.rounds.size(); ++k)
          spread.Add(peer->rounds[k].seconds / r.rounds[k].seconds);
        const Measure q = peer->Peak();
        std::printf(" %6.2f (%5.2f .. %5.2f)", spread.best, spread.worst, spread.best);
        std::printf(" anon %.1fx, file %.1fx, max %.2fx", bench::Ratio(p.anonMB, q.anonMB),
                    bench::Ratio(p.fileMB, q.fileMB), bench::Ratio(p.maxRssMB, q.maxRssMB));
      }
      std::printf("\n");
    }
  }

  void PrintGrowth() const {
    std::printf(
        "\nanonymous memory, largest over smallest image (target for icc: < 1.20), first pair:\n");
    for (int bits : {8, 16}) {
      for (const char* c : {"icc", "tetra", "sharpen", "negative density", "negative library"}) {
        for (const std::string& what : {std::string(c) + " x1", std::string(c) + " x" + n_}) {
          const auto small = anon_.find(Key(what, bits, sides_[0]));
          const auto large = anon_.find(Key(what, bits, sides_[1]));
          if (small != anon_.end() && large != anon_.end() && small->second > 0)
            std::printf("  %2d-bit %-12s %.2f\n", bits, what.c_str(),
                        large->second / small->second);
        }
      }
    }
  }

 private:
  struct Pair {
    std::string name, src, dst;
  };

  static std::string Key(const std::string& what, int bits, uint32_t side) {
    return what + " " + std::to_string(bits) + " " + std::to_string(side);
  }

  bool Wanted(const std::string& what) const { return what.rfind(only_, 0) == 0; }

  // The runs of one image, in table order.
  std::vector<Run> Runs(int bits, const std::string& src) const {
    std::vector<Run> runs;
    const bool haveTificc = HaveProgram("tificc");
    for (const Pair& p : pairs_) {
      if (haveTificc && (Wanted("tificc") || Wanted("icc"))) {
        Run t{p.name, "tificc", {"tificc", "-i" + p.src, "-o" + p.dst}};
        if (bits == 16) t.args.push_back("-w16");
        runs.push_back(t);
      }
      std::vector<std::string> counts = {"1", n_};
      if (!also_.empty()) counts.insert(counts.begin() + 1, also_);
      for (const std::string& threads : counts) {
        if (!Wanted("icc")) continue;
        runs.push_back(
            {p.name,
             "icc x" + threads,
             {tool_, "icc", "--threads", threads, "--quiet", "--src", p.src, "--dst", p.dst}});
      }
    }
    // The run's name, then its command and options; the two negative
    // methods side by side on the same file.
    const std::vector<std::vector<std::string>> commands = {
        {"tetra", "tetra", "--table", table_},
        {"sharpen", "sharpen", "--settings", ini_},
        {"negative density", "negative", "--method", "density"},
        {"negative library", "negative", "--method", "library"},
    };
    for (const auto& c : commands) {
      if (bits != 8 && (c[1] == "tetra" || c[1] == "sharpen")) continue;  // 8-bit only
      if (!Wanted(c[0])) continue;
      for (const std::string& threads : {std::string("1"), n_}) {
        std::vector<std::string> args = {tool_, c[1], "--threads", threads};
        args.insert(args.end(), c.begin() + 2, c.end());
        runs.push_back({"", c[0] + " x" + threads, args});
      }
    }
    (void)src;
    return runs;
  }

  // Rounds of every run of the image, each writing a fresh file; the
  // results of 1 and N threads compared in the first round.
  bool RunImage(int bits, uint32_t side) {
    const std::string file =
        std::to_string(side * uint64_t(side) >> 20) + " MP " + std::to_string(bits) + "-bit";
    const std::string src = dir_ + "/in.tif";
    if (!WriteScan(src, side, bits)) {
      std::printf("cannot write %s\n", src.c_str());
      return false;
    }
    const std::vector<Run> runs = Runs(bits, src);
    const size_t first = rows_.size();
    for (const Run& r : runs) rows_.push_back({file, r.group, r.what, {}, false});
    bool same = true;
    for (int round = 0; round < rounds_; ++round) {
      std::vector<std::string> outs;
      for (size_t k = 0; k < runs.size(); ++k) {
        const std::string out =
            dir_ + "/out-" + std::to_string(round) + "-" + std::to_string(k) + ".tif";
        std::vector<std::string> args = runs[k].args;
        args.push_back(src);
        args.push_back(out);
        const Measure m = RunChild(args);
        Row& row = rows_[first + k];
        if (!m.ok) {
          if (!row.failed) std::printf("%s: %s failed\n", file.c_str(), runs[k].what.c_str());
          row.failed = true;
        }
        row.rounds.push_back(m);
        outs.push_back(out);
      }
      // Every run on more threads is compared with the run on one before it.
      auto onOne = [&](size_t k) {
        const std::string& w = runs[k].what;
        return w.size() > 3 && w.compare(w.size() - 3, 3, " x1") == 0;
      };
      for (size_t k = 1; round == 0 && k < runs.size(); ++k) {
        if (onOne(k) || runs[k].what == "tificc") continue;
        size_t one = k;
        while (one > 0 && !onOne(one - 1) && runs[one - 1].what != "tificc") --one;
        if (one == 0 || !onOne(one - 1)) continue;
        if (!SameFile(outs[one - 1], outs[k])) {
          std::printf("%s: %s %s differs from %s\n", file.c_str(), runs[k].group.c_str(),
                      runs[k].what.c_str(), runs[one - 1].what.c_str());
          same = false;
        }
      }
      for (const std::string& out : outs) std::remove(out.c_str());
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      const Row& row = rows_[first + k];
      // The growth table follows the first pair's icc runs and every other command.
      if (runs[k].group.empty() || runs[k].group == pairs_.front().name) {
        const std::string key = Key(runs[k].what, bits, side);
        if (!anon_.count(key)) anon_[key] = row.Peak().anonMB;
      }
    }
    std::remove(src.c_str());
    bench::PrintLoad(("after " + file).c_str());
    return same;
  }

  std::string tool_, n_, also_;
  int rounds_;
  std::string only_;
  uint32_t sides_[2];
  std::string dir_, in_, rgb_, table_, ini_;
  std::vector<Pair> pairs_;
  std::vector<Row> rows_;
  std::map<std::string, double> anon_;  // "run bits side" -> peak anonymous MB
};

}  // namespace

int main(int argc, char** argv) {
#if !defined(SCANCOLOR_HAVE_LCMS2) || !defined(SCANCOLOR_TOOL)
  (void)argc;
  (void)argv;
  std::printf("the program or Little CMS was not built: nothing to run\n");
  return 0;
#else
  bool quick = bench::QuickMode();
  int threads = 8, also = 0, rounds = 3;
  std::string only;
  uint32_t side = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) also = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc)
      side = uint32_t(std::max(64, std::atoi(argv[++i])));
  }
  if (quick) rounds = 1;
  rounds = std::max(1, rounds);
  std::printf("scancolor program benchmark, N = %d threads, %d rounds\n", threads, rounds);
  bench::PrintLoad("before");
  ProgramBench bench(SCANCOLOR_TOOL, threads, also, rounds, quick, only, side);
  if (!bench.Prepare()) {
    std::printf("cannot write the profiles, table and settings\n");
    return 1;
  }
  const bool ok = bench.RunAll();
  bench.PrintTable();
  bench.PrintGrowth();
  std::printf(
      "targets: icc x8 at 64 MP 8-bit sRGB>AdobeRGB >= 6x tificc and faster than x4 "
      "(--also 4), at 16 MP >= 3x\n");
  bench::PrintLoad("after");
  return ok ? 0 : 1;
#endif
}
