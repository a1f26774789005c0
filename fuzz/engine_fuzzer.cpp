// The ICC engine on fuzzed profiles and settings, through an engine object of
// its own per input (never the exports' shared one), so that every input
// starts from a fresh engine. The input is split into the settings, then two
// profiles; each end of the chain may instead be a fixed sample profile or
// one of the engine's names ("Lab", "NULL"). After the set-up: Initial,
// Convert2, Convert, SetIntent, the caller curves of the adjustment and
// ConvertFile on a small image, each checked against what it promises.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../tools/sample_profiles.h"
#include "fuzz_helpers.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"
#include "support/CTiff.h"

namespace {

struct Fixed {
  std::string scanner, display, press;
  std::string image8, image16;
};

std::string MakeImage(const char* name, int32_t bits) {
  KS_Tiff::CTiff t;
  std::string path = fuzz::ScratchDir() + "/" + name;
  if (t.SetFormat(5, 3, 300, 3, bits) != 1) __builtin_trap();
  std::vector<uint16_t> row16(15);
  std::vector<uint8_t> row8(15);
  for (int32_t y = 0; y < 3; ++y) {
    for (int k = 0; k < 15; ++k) {
      row8[size_t(k)] = uint8_t(k * 17 + y * 40);
      row16[size_t(k)] = uint16_t(k * 4369 + y * 1000);
    }
    if (bits == 8)
      t.PutRow8(row8.data(), y, 15);
    else
      t.PutRow16(row16.data(), y, 15);
  }
  if (t.Write(path.c_str()) != 1) __builtin_trap();
  return path;
}

const Fixed& GetFixed() {
  static const Fixed f = [] {
    Fixed r;
    // Small grids and curves, so that a set-up with them stays quick.
    r.scanner = fuzz::WriteScratch("scanner.icc", scancolor_samples::ScannerProfile(5, 16));
    r.display = fuzz::WriteScratch("display.icc", scancolor_samples::DisplayProfile(5, 16));
    r.press = fuzz::WriteScratch("press.icc", scancolor_samples::PressProfile(5, 16));
    if (r.scanner.empty() || r.display.empty() || r.press.empty()) __builtin_trap();
    r.image8 = MakeImage("image8.tif", 8);
    r.image16 = MakeImage("image16.tif", 16);
    return r;
  }();
  return f;
}

double Shift(fuzz::Input& in) { return int8_t(in.U8()) / 4.0; }

struct Settings {
  int32_t source, destination;
  int32_t intent, srcMode, kind;
  double dL, dC, dh;
  int32_t intent2, srcMode2, kind2;
  int32_t curveLength;
  int32_t pixels;
};

Settings ReadSettings(fuzz::Input& in) {
  Settings s;
  s.source = in.Range(0, 2);
  s.destination = in.Range(0, 3);
  s.intent = in.Range(-1, 4);
  s.srcMode = in.Range(-1, 4);
  s.kind = in.Range(-1, 14);
  s.dL = Shift(in);
  s.dC = Shift(in);
  s.dh = Shift(in);
  s.intent2 = in.Range(0, 3);
  s.srcMode2 = in.Range(0, 3);
  s.kind2 = in.Range(0, 13);
  s.curveLength = in.Range(0, 300);
  s.pixels = in.Range(0, 40);
  return s;
}

// The fuzzed bytes (read by the engine from memory), Lab, or a fixed profile.
CIccEngine::ProfileRef Source(int32_t which, const std::vector<uint8_t>& fuzzed) {
  CIccEngine::ProfileRef ref;
  if (which == 0) {
    ref.name = "fuzzed source";
    ref.data = fuzzed.empty() ? static_cast<const void*>("") : fuzzed.data();  // bytes, even none
    ref.size = fuzzed.size();
  } else {
    ref.name = which == 1 ? "Lab" : GetFixed().scanner.c_str();
  }
  return ref;
}

CIccEngine::ProfileRef Destination(int32_t which, const std::vector<uint8_t>& fuzzed) {
  CIccEngine::ProfileRef ref;
  if (which == 0) {
    ref.name = "fuzzed destination";
    ref.data = fuzzed.empty() ? static_cast<const void*>("") : fuzzed.data();
    ref.size = fuzzed.size();
  } else {
    ref.name = which == 1 ? "NULL" : (which == 2 ? GetFixed().display : GetFixed().press).c_str();
  }
  return ref;
}

// Both conversions on buffers that hold the widest pixel any format uses
// (4 samples of 16 bits), with the count the working buffer was sized for
// and one more (the buffer grows).
void ConvertPixels(CIccEngine& e, int32_t n) {
  const size_t room = size_t(n + 1) * 4;
  std::vector<uint16_t> src16(room);
  std::vector<uint8_t> src8(room * 2), dst8(room);
  for (size_t k = 0; k < room; ++k) src16[k] = uint16_t(k * 2654435761u >> 16);
  for (size_t k = 0; k < src8.size(); ++k) src8[k] = uint8_t(k * 37);
  const bool wide = e.pixelFormat >= ICC_PIX_16_TO_8_3 && e.pixelFormat <= ICC_PIX_16_TO_16_4;
  void* source = wide ? static_cast<void*>(src16.data()) : static_cast<void*>(src8.data());
  const int32_t r2 = e.Convert2(source, dst8.data(), n + 1);
  if (r2 != 1 && r2 != -1) __builtin_trap();
  const int32_t r = e.Convert(src8.data(), src16.data(), n);
  if (r != 1 && r != -1) __builtin_trap();
  if (e.Convert2(nullptr, dst8.data(), n) != -1) __builtin_trap();
  if (e.Convert(src8.data(), src16.data(), -1) != -1) __builtin_trap();
}

void ConvertFiles(CIccEngine& e) {
  const std::string out = fuzz::ScratchDir() + "/out.tif";
  const int32_t before = e.status;
  for (const std::string* image : {&GetFixed().image8, &GetFixed().image16}) {
    const int32_t r = e.ConvertFile(image->c_str(), out.c_str());
    if (r != 1 && r != -1) __builtin_trap();
    if (e.status != before) __builtin_trap();  // a file conversion changes no state
    std::FILE* f = std::fopen(out.c_str(), "rb");
    if ((f != nullptr) != (r == 1)) __builtin_trap();  // written exactly when it says so
    if (f != nullptr) std::fclose(f);
    std::remove(out.c_str());
  }
}

// What KS_Icc_Adjust does on the shared engine, on this one.
void AdjustCurves(CIccEngine& e, const Settings& s) {
  std::vector<uint8_t> curve(size_t(s.curveLength) + 1);
  for (size_t k = 0; k < curve.size(); ++k) curve[k] = uint8_t(255 - k * 255 / curve.size());
  if (e.status < ICC_KIND_MRGB8_GAMMA || e.status > ICC_KIND_MRGB16_CURVES) return;
  if (e.ResetColorStage(s.dL, s.dC, s.dh) == ICC_NONE) return;
  const int32_t r = e.ReplaceOutputStage(curve.data(), curve.data(), curve.data(), s.curveLength);
  if (r != ICC_KIND_MRGB8_CURVES && r != ICC_KIND_MRGB16_CURVES && r != ICC_NONE) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Settings s = ReadSettings(in);
  const size_t split = in.Left() == 0 ? 0 : in.U32() % (in.Left() + 1);
  const std::vector<uint8_t> a = in.Bytes(split), b = in.Rest();

  CIccEngine e;
  const int32_t status = e.SetProfile(Source(s.source, a), Destination(s.destination, b), s.intent,
                                      s.srcMode, s.kind, s.dL, s.dC, s.dh);
  if (status != e.status) __builtin_trap();
  if (status == ICC_NONE) {
    if (e.Convert(nullptr, nullptr, 0) != -1) __builtin_trap();  // nothing to convert with
    return 0;
  }
  if (e.Initial(s.pixels) != 1) return 0;
  ConvertPixels(e, s.pixels);
  ConvertFiles(e);
  if (e.SetIntent(s.intent2, s.srcMode2, s.kind2, s.dL, s.dC, s.dh) != ICC_NONE) {
    ConvertPixels(e, s.pixels);
  }
  AdjustCurves(e, s);
  if (e.status != ICC_NONE) ConvertPixels(e, s.pixels);
  e.DeleteWorkingBuf();
  return 0;
}
