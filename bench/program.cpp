// The scancolor program at scale, as a user runs it: 16 and 64 megapixel
// 8-bit and 16-bit RGB TIFFs (uncompressed strips of 16 rows, as scanners
// write them) made in a temporary folder, then wall clock and peak memory
// (the child's maximum resident set, from wait4) of
//   scancolor icc on 1 and N threads beside Little CMS's tificc on the same
//   files and profiles,
//   scancolor tetra, sharpen and negative on 1 and N threads.
// The results of 1 and N threads are compared byte for byte. The folder is
// removed at the end. `--quick` runs 1 and 4 megapixels (a check that it all
// works), `--threads N` sets N (default 8).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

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

#ifdef SCANCOLOR_HAVE_LCMS2
#include "icc_engine/lcms_profiles.h"
#endif

namespace {

struct Measure {
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
};

// Runs argv with its output discarded; the wall clock and peak memory.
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
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMB = usage.ru_maxrss / 1024.0;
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

[[maybe_unused]] void PrintLoad() {
  std::ifstream f("/proc/loadavg");
  std::string line;
  std::getline(f, line);
  std::printf("load average %s\n", line.c_str());
}

struct Row {
  std::string file, what;
  Measure m;
};

// One benchmark run: the inputs in a temporary folder, the rows measured,
// the table printed.
class ProgramBench {
 public:
  ProgramBench(std::string tool, int threads, bool quick)
      : tool_(std::move(tool)),
        n_(std::to_string(threads)),
        sides_{quick ? 1024u : 4096u, quick ? 2048u : 8192u} {}

  ~ProgramBench() {
    if (!dir_.empty()) RemoveFolder(dir_);
    std::remove(in_.c_str());
    std::remove(rgb_.c_str());
  }

  // The folder, the profile pair, the table and the sharpening settings.
  bool Prepare() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/scancolor-bench-XXXXXX";
    if (!mkdtemp(&dir[0])) return false;
    dir_ = dir;
    in_ = lcms_profiles::WriteInputProfile("bench_program_in.icc");
    rgb_ = lcms_profiles::WriteOutputProfile(false, "bench_program_rgb.icc");
    table_ = dir_ + "/table.dat";
    ini_ = dir_ + "/sharpen.ini";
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
    std::printf("\n%-14s %-14s %9s %9s %11s %11s\n", "file", "run", "wall s", "peak MB",
                "tificc/run", "run/tificc");
    std::printf("%-14s %-14s %9s %9s %11s %11s\n", "", "", "", "", "(speed)", "(memory)");
    const Row* peer = nullptr;
    for (const Row& r : rows_) {
      if (r.what == "tificc") peer = &r;
      std::printf("%-14s %-14s %9.2f %9.1f", r.file.c_str(), r.what.c_str(), r.m.seconds,
                  r.m.peakMB);
      if (r.what.rfind("icc", 0) == 0 && peer && peer->file == r.file)
        std::printf(" %11.2f %11.2f", peer->m.seconds / r.m.seconds, r.m.peakMB / peer->m.peakMB);
      std::printf("\n");
    }
  }

  void PrintGrowth() const {
    std::printf("\npeak memory, largest over smallest image (target for icc: < 1.20):\n");
    for (int bits : {8, 16}) {
      for (const char* c : {"icc", "tetra", "sharpen", "negative"}) {
        for (const std::string& what : {std::string(c) + " x1", std::string(c) + " x" + n_}) {
          const auto small = peak_.find(Key(what, bits, sides_[0]));
          const auto large = peak_.find(Key(what, bits, sides_[1]));
          if (small != peak_.end() && large != peak_.end() && small->second > 0)
            std::printf("  %2d-bit %-12s %.2f\n", bits, what.c_str(),
                        large->second / small->second);
        }
      }
    }
  }

 private:
  static std::string Key(const std::string& what, int bits, uint32_t side) {
    return what + " " + std::to_string(bits) + " " + std::to_string(side);
  }

  void Measured(const std::string& file, const std::string& what, int bits, uint32_t side,
                const std::vector<std::string>& args) {
    Row r{file, what, RunChild(args)};
    if (!r.m.ok) std::printf("%s: %s failed\n", file.c_str(), what.c_str());
    rows_.push_back(r);
    peak_[Key(what, bits, side)] = r.m.peakMB;
  }

  // tificc, then each command on 1 and N threads, their results compared.
  bool RunImage(int bits, uint32_t side) {
    const std::string file =
        std::to_string(side * uint64_t(side) >> 20) + " MP " + std::to_string(bits) + "-bit";
    const std::string src = dir_ + "/in.tif", out1 = dir_ + "/out1.tif", outN = dir_ + "/outN.tif";
    if (!WriteScan(src, side, bits)) {
      std::printf("cannot write %s\n", src.c_str());
      return false;
    }
    // tificc keeps the input's depth by itself.
    if (HaveProgram("tificc"))
      Measured(file, "tificc", bits, side, {"tificc", "-i", in_, "-o", rgb_, src, out1});
    const std::vector<std::vector<std::string>> commands = {
        {"icc", "--quiet", "--src", in_, "--dst", rgb_},
        {"tetra", "--table", table_},
        {"sharpen", "--settings", ini_},
        {"negative"},
    };
    bool same = true;
    for (const auto& c : commands) {
      if (bits != 8 && (c[0] == "tetra" || c[0] == "sharpen")) continue;  // 8-bit only
      for (const std::string& threads : {std::string("1"), n_}) {
        std::vector<std::string> args = {tool_, c[0], "--threads", threads};
        args.insert(args.end(), c.begin() + 1, c.end());
        args.push_back(src);
        args.push_back(threads == "1" ? out1 : outN);
        Measured(file, c[0] + " x" + threads, bits, side, args);
      }
      if (!SameFile(out1, outN)) {
        std::printf("%s: %s on %s threads differs from one thread\n", file.c_str(), c[0].c_str(),
                    n_.c_str());
        same = false;
      }
    }
    for (const std::string* f : {&src, &out1, &outN}) std::remove(f->c_str());
    return same;
  }

  std::string tool_, n_;
  uint32_t sides_[2];
  std::string dir_, in_, rgb_, table_, ini_;
  std::vector<Row> rows_;
  std::map<std::string, double> peak_;  // "run bits side" -> MB
};

}  // namespace

int main(int argc, char** argv) {
#if !defined(SCANCOLOR_HAVE_LCMS2) || !defined(SCANCOLOR_TOOL)
  (void)argc;
  (void)argv;
  std::printf("the program or Little CMS was not built: nothing to run\n");
  return 0;
#else
  bool quick = false;
  int threads = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
  }
  std::printf("scancolor program benchmark, N = %d threads, %u cores; ", threads,
              unsigned(sysconf(_SC_NPROCESSORS_ONLN)));
  PrintLoad();
  ProgramBench bench(SCANCOLOR_TOOL, threads, quick);
  if (!bench.Prepare()) {
    std::printf("cannot write the profiles, table and settings\n");
    return 1;
  }
  const bool ok = bench.RunAll();
  bench.PrintTable();
  bench.PrintGrowth();
  std::printf("targets: icc x8 at 64 MP 8-bit >= 4x faster than tificc, peak memory no higher\n");
  PrintLoad();
  return ok ? 0 : 1;
#endif
}
