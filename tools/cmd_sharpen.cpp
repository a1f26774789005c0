// scancolor sharpen: an 8-bit RGB TIFF through the library's 3 x 3 filter
// (CSharp, one object per thread, as KS_Sharp uses one per call), whose
// kernel comes from pexlor.ini in the Windows directory.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/OutputRules.h"
#include "frontend/PageLoop.h"
#include "frontend/TiffIo.h"
#include "platform/platform.h"
#include "run_options.h"
#include "scancolor/scancolor.h"
#include "sharp/CSharp.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace scancolor_tool {
namespace {

constexpr const char* kName = "sharpen";

const char kLaplacian[] =
    "; Laplacian sharpening: five times the pixel less its four neighbours.\n"
    "[Sharp]\n"
    "S=1\n"
    "S00=0\nS01=-1\nS02=0\n"
    "S10=-1\nS11=5\nS12=-1\n"
    "S20=0\nS21=-1\nS22=0\n";

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor sharpen [--settings FILE.ini] [--threads N] [--compress C]\n"
               "                         IN.tif OUT.tif\n"
               "\n"
               "Filters an 8-bit RGB TIFF (every page) with the library's 3 x 3 sharpening\n"
               "kernel and writes a TIFF with the input's metadata. The kernel and divisor are the "
               "keys S00 .. S22 and S of\n"
               "section [Sharp] in pexlor.ini in the Windows directory (here: $WINDIR, or /etc\n"
               "when WINDIR is unset or empty); each output sample is the weighted sum divided\n"
               "by S, truncated and clamped to 0..255.\n"
               "\n"
               "The window is not centred: output pixel (x, y) weighs columns x..x+2 of rows\n"
               "y-2..y (row r of the kernel is row y-2+r, column k is column x+k; rows above\n"
               "the image repeat row 0, columns past the right edge repeat the last pixel).\n"
               "So the result is shifted one pixel left and one row down against a centred\n"
               "filter, and the default kernel (S11 = 1, S = 1, no settings) only shifts.\n"
               "\n"
               "  --settings FILE  use FILE as pexlor.ini for this run (copied into a private\n"
               "                   temporary folder that WINDIR names while the filter runs)\n"
               "%s"
               "  -h, --help       this text\n"
               "\n"
               "Example settings file (the Laplacian kernel of `scancolor demo`):\n"
               "%s",
               kRunOptionsHelp, kLaplacian);
}

const char* const kKeys[] = {"S", "S00", "S01", "S02", "S10", "S11", "S12", "S20", "S21", "S22"};

// The library's reading of a key, and whether the key is there at all: a
// key is present when two different defaults give the same answer.
bool LibraryValue(const char* key, const std::string& path, int& value) {
  value = scancolor::platform::ReadProfileInt("Sharp", key, INT_MIN, path);
  return value == scancolor::platform::ReadProfileInt("Sharp", key, INT_MAX, path);
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") + 1 - a);
}

bool SameKey(std::string a, std::string b) {
  for (auto* t : {&a, &b})
    for (char& c : *t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

// The text written for `key` in [Sharp], for the warnings only: the value
// itself always comes from the library's reader.
std::string WrittenText(const std::string& path, const char* key) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool inSharp = false;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (!line.empty() && line[0] == '[') {
      inSharp = SameKey(Trimmed(line.substr(1, line.find(']') - 1)), "Sharp");
      continue;
    }
    const size_t eq = line.find('=');
    if (inSharp && eq != std::string::npos && SameKey(Trimmed(line.substr(0, eq)), key)) {
      std::string value = Trimmed(line.substr(eq + 1));
      if (value.size() > 1 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

// A whole decimal or 0x hexadecimal number whose value is `value`.
bool ReadsAsWritten(const std::string& text, int value) {
  const size_t digits = text.find_first_not_of("+-");
  if (digits > 1) return false;  // also npos: no digits at all
  const bool hex = text.compare(digits, 2, "0x") == 0;
  const std::string body = text.substr(digits + (hex ? 2 : 0));
  if (body.empty() ||
      body.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, hex ? 16 : 10);
  return errno == 0 && v == value;
}

// One line on the settings the filter will use when they are not what the
// file appears to say: a value that is not a number (the reader makes 0 or
// a part of it), a number the reader cannot keep, or a divisor of 0 (every
// sample then becomes 0 or 255). The library's result is left as it is.
void WarnAboutValues(const std::string& path, const std::string& shownAs) {
  std::string problems;
  for (const char* key : kKeys) {
    int value = 0;
    if (!LibraryValue(key, path, value)) continue;
    const std::string text = WrittenText(path, key);
    if (!text.empty() && !ReadsAsWritten(text, value)) {
      problems += std::string(problems.empty() ? "" : "; ") + key + "=" + text +
                  " is not a number the filter can use (it reads as " + std::to_string(value) + ")";
    }
    if (std::string(key) == "S" && value == 0) {
      problems += std::string(problems.empty() ? "" : "; ") +
                  "the divisor S is 0, so every sample becomes 0 or 255";
    }
  }
  if (!problems.empty()) PrintError(kName, "warning: " + shownAs + ": " + problems);
}

// Says when the default kernel is used (no file, or no key of [Sharp]) or
// when a value is not what it seems. shownAs names the file in the warning
// (the user's file for --settings).
void WarnAboutSettings(const std::string& shownAs) {
  const std::string path = scancolor::platform::SettingsFilePath();
  const std::string name = shownAs.empty() ? path : shownAs;
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    PrintError(kName, "warning: no settings file " + name +
                          ": the default kernel only shifts the image one pixel left and one "
                          "row down");
    return;
  }
  std::fclose(f);
  for (const char* key : kKeys) {
    int value = 0;
    if (LibraryValue(key, path, value)) return WarnAboutValues(path, name);
  }
  PrintError(kName, "warning: no [Sharp] keys in " + name +
                        ": the default kernel only shifts the image one pixel left and one row "
                        "down");
}

#ifndef _WIN32
// Points WINDIR at a private folder holding a copy of the chosen settings
// file for as long as it lives, then puts everything back.
class SettingsRedirect {
 public:
  bool Start(const std::string& settings, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(settings, bytes, error, uint64_t(1) << 24)) return false;
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "scancolor-sharpen-XXXXXX").string();
    if (ec || mkdtemp(&pattern[0]) == nullptr) {
      error = "cannot create a temporary folder for the settings";
      return false;
    }
    dir_ = pattern;
    dirSlot_ = RememberTemporary(dir_, true);
    file_ = dir_ + "/pexlor.ini";
    fileSlot_ = RememberTemporary(file_, false);
    if (!WriteFileAtomic(file_, bytes.data(), bytes.size(), error)) return false;
    const char* old = std::getenv("WINDIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("WINDIR", dir_.c_str(), 1);
    active_ = true;
    return true;
  }
  ~SettingsRedirect() {
    if (active_) {
      if (hadOld_)
        setenv("WINDIR", old_.c_str(), 1);
      else
        unsetenv("WINDIR");
    }
    std::error_code ec;
    if (!file_.empty()) std::filesystem::remove(file_, ec);
    if (!dir_.empty()) std::filesystem::remove(dir_, ec);
    ForgetTemporary(fileSlot_);
    ForgetTemporary(dirSlot_);
  }

 private:
  std::string dir_, file_, old_;
  bool hadOld_ = false, active_ = false;
  int dirSlot_ = -1, fileSlot_ = -1;
};
#endif

bool CheckPage(const std::string& in, const Image& image, std::string& error) {
  if (HeldGreyOrPalette(image)) {
    error = "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
            std::to_string(image.sourceBits) +
            "-bit; sharpen takes 8-bit RGB without extra samples";
  } else if (image.bits != 8 || image.photometric != kPhotoRgb || image.samples != 3 ||
             image.ColorSamples() != 3) {
    error = "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
            std::to_string(image.sourceBits) + "-bit, " + std::to_string(image.samples) +
            " samples per pixel; sharpen takes 8-bit RGB without extra samples";
  } else if (image.width > uint32_t(INT_MAX) / 3 || image.height > uint32_t(INT_MAX)) {
    error = "'" + in + "' is too large for the filter";
  }
  return error.empty();
}

// One file, every page, with the settings in place; the settings warnings
// come once per run, before the first page that is filtered.
int SharpenFile(const std::string& settings, const std::string& in, const std::string& out,
                const RunSettings& run, std::once_flag& warned) {
  // Each worker its own filter: the filter keeps its line buffers in itself.
  // All read the kernel now, while the settings are in place.
  std::vector<std::unique_ptr<CSharp>> filters;
  filters.reserve(size_t(run.threads));
  for (int w = 0; w < run.threads; ++w) filters.push_back(std::make_unique<CSharp>());
  PageJob job;
  job.check = [&](const Image& page, uint16_t index, std::string& err) {
    if (!CheckPage(in, page, err)) return false;
    if (index == 0) std::call_once(warned, [&] { WarnAboutSettings(settings); });
    return true;
  };
  job.shape = [](const Image& page, Image& result) { result = page; };
  // Row y of the result reads rows y - 2 to y; the rows before a band come
  // with it and are filtered again, only to be dropped.
  job.lookBack = 2;
  job.work = [&](int worker, const Image& page, Band& band, std::string&) {
    filters[size_t(worker)]->Apply(band.in.data(), int(page.width), int(band.before + band.rows));
    band.out.assign(band.InRows(), band.InRows() + band.out.size());
    return true;
  };
  std::string runError;
  if (!ConvertPages(in, out, run, job, runError)) return Fail(kName, runError);
  return 0;
}

// The settings in place for the whole run, then every file.
int Sharpen(const std::string& settings, const std::vector<FileJob>& jobs, bool batch,
            const RunSettings& run) {
#ifdef _WIN32
  // The Windows directory cannot be redirected for one run.
  if (!settings.empty()) {
    return UsageError(kName,
                      "--settings is not available on Windows: put the file in the "
                      "Windows directory as pexlor.ini");
  }
#else
  SettingsRedirect redirect;
  std::string error;
  if (!settings.empty() && !redirect.Start(settings, error)) return Fail(kName, error);
#endif
  // The library would wait forever on a FIFO in the settings file's place.
  struct stat st;
  const std::string system = scancolor::platform::SettingsFilePath();
  if (::stat(system.c_str(), &st) == 0 && !CheckInput(system, error)) return Fail(kName, error);
  std::once_flag warned;
  return RunJobs(kName, jobs, batch, run.threads, [&](const FileJob& job, int threads) {
    RunSettings one = run;
    one.threads = threads;
    return SharpenFile(settings, job.in, job.out, one, warned);
  });
}

int Run(int argc, char** argv) {
  Options opt(kName);
  std::string settings;
  opt.String("settings", &settings);
  RunSettings run;
  AddRunOptions(opt, run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  if (opt.Seen("settings") && settings.empty()) {
    return UsageError(kName, "--settings needs a file name");
  }
  std::vector<FileJob> jobs;
  int status = 0;
  std::vector<std::string> inputs;
  if (!settings.empty()) inputs.push_back(settings);
  if (!PrepareJobs(opt, batch, inputs, {}, jobs, status)) return status;
  return Sharpen(settings, jobs, batch.Batch(), run);
}

// The demo chart through the Laplacian kernel, from a settings file the
// step writes beside its output.
int Demo(DemoContext& ctx) {
  if (ctx.chartTiff.empty()) {
    PrintError(kName, "the demo's sample chart is missing");
    return 1;
  }
  const std::string ini = ctx.dir + "/sharpen_laplacian.ini";
  std::string error;
  if (!WriteFileAtomic(ini, kLaplacian, sizeof kLaplacian - 1, error)) {
    PrintError(kName, error);
    return 1;
  }
  ctx.written->push_back(ini);
  const std::string out = ctx.dir + "/chart_sharpened.tif";
  if (Sharpen(ini, {{ctx.chartTiff, out, ""}}, false, RunSettings()) != 0) return 1;
  ctx.written->push_back(out);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "sharpen an 8-bit RGB TIFF with the 3x3 kernel of pexlor.ini", Run);
SCANCOLOR_DEMO_STEP(40, "sharpened chart (Laplacian kernel in its settings file)", Demo);

}  // namespace scancolor_tool
