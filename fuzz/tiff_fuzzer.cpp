// Arbitrary bytes as a TIFF file, two ways, chosen by the first byte:
//   even: the source of a file conversion after one of several fixed
//         profile set-ups (the rest of the byte picks it): the first through
//         KS_Icc_ConvertFile on the global engine, the others through
//         ConvertFile of an engine of their own;
//   odd:  KS_Tiff::CTiff::Read, then every row operation at rows and counts
//         around the image's edges, then Write and Read of the result.
// Results go to a folder of their own, emptied after every input; a failed
// conversion must leave it empty, a written one must read back as the image
// the source described.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "../tools/sample_profiles.h"
#include "api/global_engines.h"
#include "fuzz_helpers.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"
#include "support/CTiff.h"

namespace {

namespace fs = std::filesystem;

struct Paths {
  std::string dir;  // results only
  std::string input;
  std::string scanner, display, press;
};

bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

const Paths& GetPaths() {
  static const Paths p = [] {
    Paths r;
    const fs::path base = fuzz::ScratchDir();
    fs::create_directories(base / "out");
    r.dir = (base / "out").string();
    r.input = (base / "input.tif").string();
    r.scanner = (base / "scanner.icc").string();
    r.display = (base / "display.icc").string();
    r.press = (base / "press.icc").string();
    // Small grids and curves: every set-up builds its tables afresh.
    if (!Save(r.scanner, scancolor_samples::ScannerProfile(5, 16)) ||
        !Save(r.display, scancolor_samples::DisplayProfile(5, 16)) ||
        !Save(r.press, scancolor_samples::PressProfile(5, 16))) {
      __builtin_trap();
    }
    return r;
  }();
  return p;
}

struct SetUp {
  int src;  // 0 scanner, 1 "Lab"
  int dst;  // 0 display, 1 press, 2 "NULL"
  int mode, kind;
  bool curves;  // KS_Icc_Adjust afterwards (status 12 or 13)
  int status;
};

// One set-up per pixel format and per finishing of the result.
const SetUp kSetUps[] = {
    {0, 0, 0, 0, false, 0},  {0, 0, 0, 1, false, 1}, {0, 1, 0, 4, false, 4},
    {0, 1, 0, 5, false, 5},  {0, 0, 1, 0, false, 0}, {0, 0, 1, 1, false, 1},
    {0, 1, 1, 4, false, 4},  {0, 1, 1, 5, false, 5}, {0, 2, 0, 2, false, 2},
    {0, 2, 1, 3, false, 3},  {1, 0, 2, 0, false, 0}, {1, 1, 2, 5, false, 5},
    {0, 2, 0, 8, false, 8},  {0, 2, 1, 9, false, 9}, {0, 2, 0, 10, true, 12},
    {0, 2, 1, 11, true, 13},
};
constexpr int kSetUpCount = int(sizeof kSetUps / sizeof kSetUps[0]);

const uint8_t* FallingCurve() {
  static uint8_t curve[256];
  for (int k = 0; k < 256; ++k) curve[k] = uint8_t(255 - k);
  return curve;
}

// Set-up 0 is the global engine behind the exports; every other set-up has
// an engine of its own, built once, so that no input pays for a rebuild.
CIccEngine& EngineFor(int which) {
  static std::vector<std::unique_ptr<CIccEngine>> engines = [] {
    const Paths& p = GetPaths();
    std::vector<std::unique_ptr<CIccEngine>> list;
    for (int k = 0; k < kSetUpCount; ++k) {
      const SetUp& s = kSetUps[k];
      const char* src = s.src == 0 ? p.scanner.c_str() : "Lab";
      const char* dst = s.dst == 0 ? p.display.c_str() : (s.dst == 1 ? p.press.c_str() : "NULL");
      int status;
      if (k == 0) {
        status = KS_Icc_SetProfile(src, dst, 0, s.mode, s.kind);
        list.push_back(nullptr);
      } else {
        list.push_back(std::make_unique<CIccEngine>());
        CIccEngine& e = *list.back();
        status = e.SetProfile(src, dst, 0, s.mode, s.kind, 0.0, 0.0, 0.0);
        if (s.curves) {
          // What KS_Icc_Adjust does on the global engine.
          e.ResetColorStage(2.0, 3.0, 10.0);
          status = e.ReplaceOutputStage(FallingCurve(), FallingCurve(), FallingCurve(), 256);
        }
      }
      if (status != s.status) __builtin_trap();
    }
    return list;
  }();
  return which == 0 ? scancolor::GlobalIccEngine() : *engines[size_t(which)];
}

uint32_t Value(const KS_Tiff::CTiff& t, uint32_t tag) {
  KS_Tiff::TiffEntry e;
  t.GetTag(tag, e);
  return e.value;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

bool FolderEmpty(const std::string& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec);
}

void ConvertFileMode(int which) {
  const Paths& p = GetPaths();
  CIccEngine& engine = EngineFor(which);
  const std::string out = p.dir + "/out.tif";
  const int status = kSetUps[which].status;
  const int r = which == 0
                    ? KS_Icc_ConvertFile(p.input.c_str(), out.c_str())
                    : (engine.ConvertFile(p.input.c_str(), out.c_str()) == 1 ? status : ICC_NONE);
  if (engine.status != status) __builtin_trap();  // a conversion changes no state
  if (r == ICC_NONE) {
    if (!FolderEmpty(p.dir)) __builtin_trap();  // nothing may stay behind
    return;
  }
  if (r != status) __builtin_trap();
  // Written: the result is the source's size, in the set-up's form.
  KS_Tiff::CTiff source, result;
  if (source.Read(p.input.c_str()) != 1 || result.Read(out.c_str()) != 1) __builtin_trap();
  if (Value(result, KS_Tiff::kTagImageWidth) != Value(source, KS_Tiff::kTagImageWidth) ||
      Value(result, KS_Tiff::kTagImageLength) != Value(source, KS_Tiff::kTagImageLength) ||
      Value(result, KS_Tiff::kTagXResolution) != 300) {
    __builtin_trap();
  }
  // The engine still converts after every input.
  uint8_t b8[16] = {1, 2, 3};
  uint16_t b16[16] = {1000, 2000, 3000};
  if (engine.Convert(b8, b16, 1) != 1) __builtin_trap();
}

void RowMode(const uint8_t* data, size_t size) {
  const Paths& p = GetPaths();
  KS_Tiff::CTiff t;
  if (t.Read(p.input.c_str()) != 1) return;
  const int64_t w = Value(t, KS_Tiff::kTagImageWidth);
  const int64_t h = Value(t, KS_Tiff::kTagImageLength);
  const int64_t spp = Value(t, KS_Tiff::kTagSamplesPerPixel);
  const int64_t bits = Value(t, KS_Tiff::kTagBitsPerSample);
  // 128 bits: the three 32-bit values can make an 80-bit product.
  const unsigned __int128 wide = (unsigned __int128)(w)*uint64_t(spp) * uint64_t(bits) >> 3;
  const int64_t rowBytes = wide > (uint64_t(1) << 40) ? int64_t(1) << 40 : int64_t(wide);
  // Counts around the row's length, bounded so that our own buffers hold
  // them; the operations must refuse whatever does not fit theirs.
  const int64_t cap = 1 << 16;
  std::vector<int64_t> counts = {0, 1, -1, 3, 7, INT32_MAX, INT32_MIN};
  for (int64_t d : {-1, 0, 1}) {
    if (rowBytes + d >= 0 && rowBytes + d <= cap) counts.push_back(rowBytes + d);
    if (rowBytes / 2 + d >= 0 && rowBytes / 2 + d <= cap) counts.push_back(rowBytes / 2 + d);
  }
  if (size > 1) counts.push_back(data[1] * 97);
  std::vector<uint8_t> buf8(size_t(2 * cap + 16));
  std::vector<uint16_t> buf16(size_t(cap + 8));
  const int64_t rows[] = {-1, 0, h / 2, h - 1, h, h + 1, INT32_MAX};
  for (int64_t row64 : rows) {
    if (row64 < INT32_MIN || row64 > INT32_MAX) continue;
    const int32_t row = int32_t(row64);
    for (int64_t n : counts) {
      const int32_t c = int32_t(n);
      const bool fits = n >= 0 && n <= cap;
      uint8_t* b8 = fits ? buf8.data() : nullptr;
      uint16_t* b16 = fits ? buf16.data() : nullptr;
      const int32_t g8 = t.GetRow8(b8, row, c);
      if (g8 != 0 && g8 != c) __builtin_trap();
      const int32_t g16 = t.GetRow16(b16, row, c);
      if (g16 != 0 && g16 != c) __builtin_trap();
      const int32_t p8 = t.PutRow8(b8, row, c);
      if (p8 != 0 && p8 != c) __builtin_trap();
      const int32_t p16 = t.PutRow16(b16, row, c);
      if (p16 != 0 && p16 != 1) __builtin_trap();
    }
  }
  const std::string out = p.dir + "/rows.tif";
  if (t.Write(out.c_str()) == 1) {
    KS_Tiff::CTiff back;
    if (back.Read(out.c_str()) == 1 &&
        back.PixelBytes() != Value(t, KS_Tiff::kTagStripByteCounts)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Paths& p = GetPaths();
  std::vector<uint8_t> file(data + 1, data + size);
  if (!Save(p.input, file)) return 0;
  if ((data[0] & 1) == 0) {
    ConvertFileMode(int(data[0] >> 1) % kSetUpCount);
  } else {
    RowMode(data, size);
  }
  EmptyFolder(p.dir);
  return 0;
}
