// sharpen: an 8-bit RGB TIFF through the library's 3 x 3 filter (CSharp, one
// object per worker, as KS_Sharp uses one per call), whose kernel comes
// from a settings file's [Sharp] section: the given one, or the system's
// (the library's own rule), read once for the run.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/OutputRules.h"
#include "frontend/PageLoop.h"
#include "frontend/TiffIo.h"
#include "platform/platform.h"
#include "sharp/CSharp.h"

namespace scancolor::frontend {
namespace {

using Warn = std::function<void(const std::string&)>;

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
void WarnAboutValues(const std::string& path, const std::string& shownAs, const Warn& warn) {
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
  if (!problems.empty()) warn(shownAs + ": " + problems);
}

// Says when the default kernel is used (no file, or no key of [Sharp]) or
// when a value is not what it seems.
void WarnAboutSettings(const std::string& path, const Warn& warn) {
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    warn("no settings file " + path +
         ": the default kernel only shifts the image one pixel left and one row down");
    return;
  }
  std::fclose(f);
  for (const char* key : kKeys) {
    int value = 0;
    if (LibraryValue(key, path, value)) return WarnAboutValues(path, path, warn);
  }
  warn("no [Sharp] keys in " + path +
       ": the default kernel only shifts the image one pixel left and one row down");
}

Status CheckPage(const std::string& in, const Image& image) {
  if (HeldGreyOrPalette(image)) {
    return Status::Failure("'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
                           std::to_string(image.sourceBits) +
                           "-bit; sharpen takes 8-bit RGB without extra samples");
  }
  if (image.bits != 8 || image.photometric != kPhotoRgb || image.samples != 3 ||
      image.ColorSamples() != 3) {
    return Status::Failure("'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
                           std::to_string(image.sourceBits) + "-bit, " +
                           std::to_string(image.samples) +
                           " samples per pixel; sharpen takes 8-bit RGB without extra samples");
  }
  if (image.width > uint32_t(INT_MAX) / 3 || image.height > uint32_t(INT_MAX))
    return Status::Failure("'" + in + "' is too large for the filter");
  return Status::Ok();
}

class SharpenRun : public CommandRun {
 public:
  explicit SharpenRun(const Request& request) : settings_(request.sharpen()) {}

  Status Prepare(const Messages&) override {
    if (settings_.kernel) {
      const SharpKernel& k = *settings_.kernel;
      kernel_ = CSharp::Kernel{k.S, k.S00, k.S01, k.S02, k.S10, k.S11, k.S12, k.S20, k.S21, k.S22};
      return Status::Ok();
    }
    path_ = settings_.settingsFile.empty() ? scancolor::platform::SettingsFilePath()
                                           : settings_.settingsFile;
    // The reader would wait forever on a FIFO in the settings file's place.
    struct stat st;
    std::string error;
    if (::stat(path_.c_str(), &st) == 0 && !CheckInput(path_, error)) return Status::Failure(error);
    kernel_ = CSharp::ReadKernel(path_);
    return Status::Ok();
  }

  Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                 const Messages& messages) override;

  // The warnings on the settings come once a run, before the first page
  // that is filtered.
  void Warnings(const Messages& messages) {
    if (settings_.kernel) return;
    std::call_once(warned_, [&] {
      WarnAboutSettings(path_, [&](const std::string& line) {
        if (messages.warning) messages.warning(line);
      });
    });
  }

  const CSharp::Kernel& Kernel() const { return kernel_; }

 private:
  SharpenSettings settings_;
  std::string path_;
  CSharp::Kernel kernel_;
  std::once_flag warned_;
};

class SharpenPages : public PageWork {
 public:
  SharpenPages(SharpenRun& run, int threads, const std::string& in, const Messages& messages)
      : run_(run), in_(in), messages_(messages) {
    // Each worker its own filter: the filter keeps its line buffers in itself.
    for (int w = 0; w < threads; ++w) filters_.push_back(std::make_unique<CSharp>(run.Kernel()));
  }

  Status SetUpPage(const Image& page, uint16_t index, uint16_t, Image& result, int&) override {
    if (Status s = CheckPage(in_, page); !s.ok()) return s;
    if (index == 0) run_.Warnings(messages_);
    result = page;
    return Status::Ok();
  }

  // Row y of the result reads rows y - 2 to y; the rows before a band come
  // with it and are filtered again, only to be dropped.
  uint32_t LookBack() const override { return 2; }

  bool Work(int worker, const Image& page, Band& band, std::string&) override {
    filters_[size_t(worker)]->Apply(band.in.data(), int(page.width), int(band.before + band.rows));
    band.out.assign(band.InRows(), band.InRows() + band.out.size());
    return true;
  }

 private:
  SharpenRun& run_;
  std::string in_;
  const Messages& messages_;
  std::vector<std::unique_ptr<CSharp>> filters_;
};

Status SharpenRun::Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                           const Messages& messages) {
  SharpenPages pages(*this, run.threads, src, messages);
  return ConvertPages(src, dst, run, pages);
}

}  // namespace

std::unique_ptr<CommandRun> MakeSharpenRun(const Request& request) {
  return std::make_unique<SharpenRun>(request);
}

}  // namespace scancolor::frontend
