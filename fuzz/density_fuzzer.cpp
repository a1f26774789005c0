// The density method on fuzzed frames and settings files: a frame (up to
// 640 x 160, described by a few bytes, see fuzz::ReadFrame), a grey region,
// a film gamma, the print's adjustments and gamma, then the text of a
// settings file. The frame goes through the method's own steps (analysis,
// neutral pick, a frame's and a roll's settings, a frame's exposure under
// given settings, print tables, the positive) and through the front-end
// layer as the program and Python convert it (the request's rules, the
// settings file read from disk, a frame or a roll, the settings kept, the
// positive).
//
// What must hold: a measured frame has finite figures and an image area
// inside the frame; settings made from measurements pass their own check
// (unless a given film gamma pushed them out of range) and read back from
// the text they are written as, and the settings file the layer keeps reads
// back; a settings file that reads gives the same text again; print tables
// have an entry for each input level, none above the output's full scale; a
// positive is the frame's size; a refusal says why.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Frontend.h"
#include "frontend/Pixels.h"
#include "frontend/TiffIo.h"
#include "fuzz_helpers.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityPrint.h"
#include "negative/density/DensitySettings.h"

namespace {

namespace nd = negative_density;
namespace fe = scancolor::frontend;

struct Case {
  fuzz::Frame frame;
  bool layer = false, fromText = false, roll = false, fixed = false, neutral = false;
  // Which settings the method prints with (a 16-bit frame's tables are
  // 65536 entries a channel: one print an input): its own, the file's, the
  // file's with the frame's exposure, the roll's with the first half's.
  int printed = 0;
  int outBits = 8;
  int64_t grey[4] = {0, 0, 0, 0};
  double filmGamma = 0;
  nd::PrintOptions print;
  std::string text;
};

Case ReadCase(fuzz::Input& in) {
  Case c;
  const uint8_t flags = in.U8();
  c.layer = flags & 1;
  c.fromText = flags & 2;
  c.roll = flags & 4;
  c.fixed = flags & 8;
  c.neutral = flags & 16;
  c.outBits = flags & 32 ? 16 : 8;
  c.printed = flags >> 6;
  c.frame = fuzz::ReadFrame(in, 640, 160, 640 * 160, [&](const fuzz::Frame& size) {
    const int32_t w = int32_t(size.width), h = int32_t(size.height);
    c.grey[0] = in.Range(-2, w + 2);
    c.grey[1] = in.Range(-2, h + 2);
    c.grey[2] = in.Range(-2, w + 2);
    c.grey[3] = in.Range(-2, h + 2);
    // Hundredths; 0 is "from the density range", below 5 a refused value.
    c.filmGamma = in.Range(0, 520) / 100.0;
    for (int& a : c.print.adjust) a = in.Range(-100, 100);
    c.print.gamma = in.Range(1, 1000) / 100.0;
  });
  const std::vector<uint8_t> rest = in.Rest();
  c.text.assign(rest.begin(), rest.end());
  return c;
}

bool Finite(const double v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

nd::FrameView View(const fuzz::Frame& f, uint32_t firstRow, uint32_t rows) {
  nd::FrameView v;
  v.pixels = f.pixels.data() + size_t(firstRow) * f.width * 3 * size_t(f.bits / 8);
  v.width = f.width;
  v.height = rows;
  v.bits = f.bits;
  return v;
}

void CheckAnalysis(const nd::FrameView& view, const nd::FrameAnalysis& a) {
  if (!a.ok) {
    if (a.reason.empty()) __builtin_trap();
    return;
  }
  if (!Finite(a.base) || !Finite(a.shadow) || !Finite(a.highlight) || !Finite(a.middle) ||
      !Finite(a.axis) || !Finite(a.meter) || !std::isfinite(a.white))
    __builtin_trap();
  const nd::Rect& r = a.image;
  if (r.width == 0 || r.height == 0 || r.x > view.width || r.width > view.width - r.x ||
      r.y > view.height || r.height > view.height - r.y)
    __builtin_trap();
}

// Settings the method made from measurements: they check (always when the
// method chose the contrast itself; a given film gamma may push them out of
// range, which the program then refuses to keep), and the text they are
// written as (a --settings-out file) reads back as a settings file.
void CheckMade(const nd::DensitySettings& s, bool ownGamma) {
  std::string reason;
  if (!s.Check(reason)) {
    if (ownGamma) __builtin_trap();
    return;
  }
  nd::DensitySettings again;
  if (!nd::ParseSettings(nd::FormatSettings(s), again, reason)) __builtin_trap();
}

void Print(const nd::FrameView& view, const nd::FrameAnalysis& a, const nd::DensitySettings& s,
           const Case& c) {
  double base[3];
  nd::FrameBase(a, s, base);
  const nd::PrintTables tables = nd::MakePrintTables(s, base, c.print, view.bits, c.outBits);
  const size_t levels = view.bits == 16 ? 65536 : 256;
  const uint16_t top = c.outBits == 16 ? 65535 : 255;
  for (const auto& t : tables.channel) {
    if (t.size() != levels) __builtin_trap();
    for (uint16_t v : t)
      if (v > top) __builtin_trap();
  }
  std::vector<uint8_t> out;
  nd::PrintFrame(view, tables, c.outBits, out);
  if (out.size() != size_t(view.width) * view.height * 3 * size_t(c.outBits / 8)) __builtin_trap();
}

// The method's own steps.
void Method(const Case& c) {
  const fuzz::Frame& f = c.frame;
  if (f.width == 0 || f.height == 0) return;
  const nd::FrameView view = View(f, 0, f.height);
  nd::FrameAnalysis a = nd::AnalyseFrame(view);
  CheckAnalysis(view, a);
  if (!a.ok) return;
  if (c.neutral && c.grey[0] >= 0 && c.grey[1] >= 0 && c.grey[2] > 0 && c.grey[3] > 0) {
    const nd::Rect grey{uint32_t(c.grey[0]), uint32_t(c.grey[1]), uint32_t(c.grey[2]),
                        uint32_t(c.grey[3])};
    double d[3];
    std::string reason;
    if (nd::AreaDensities(view, grey, d) && !nd::PickNeutral(a, d, reason) && reason.empty())
      __builtin_trap();
  }
  nd::FrameOptions options;
  // The program's range: 0.05 to 5, else chosen from the density range.
  options.filmGamma = c.filmGamma >= 0.05 && c.filmGamma <= 5 ? c.filmGamma : 0;
  const bool ownGamma = options.filmGamma == 0;
  const nd::DensitySettings own = nd::FrameSettings(a, options);
  CheckMade(own, ownGamma);
  if (c.printed == 0 || (!c.fromText && !c.roll)) Print(view, a, own, c);

  nd::DensitySettings given;
  std::string reason;
  if (c.fromText && nd::ParseSettings(c.text, given, reason)) {
    // A file that reads is written as the same text again.
    const std::string text = nd::FormatSettings(given);
    nd::DensitySettings again;
    if (!nd::ParseSettings(text, again, reason) || nd::FormatSettings(again) != text)
      __builtin_trap();
    if (c.printed == 1) Print(view, a, given, c);
    if (c.printed == 2) Print(view, a, nd::FrameExposure(a, given), c);
  } else if (c.fromText && reason.empty()) {
    __builtin_trap();
  }

  if (c.roll && f.height >= 2) {
    // The frame's halves as a roll of two.
    const uint32_t half = f.height / 2;
    const nd::FrameView parts[2] = {View(f, 0, half), View(f, half, f.height - half)};
    std::vector<nd::FrameAnalysis> frames;
    for (const nd::FrameView& p : parts) {
      frames.push_back(nd::AnalyseFrame(p));
      CheckAnalysis(p, frames.back());
    }
    nd::DensitySettings roll;
    if (nd::RollSettings(frames, roll, reason, options)) {
      CheckMade(roll, ownGamma);
      if (c.printed == 3 && frames[0].ok)
        Print(parts[0], frames[0], nd::FrameExposure(frames[0], roll), c);
    } else if (reason.empty()) {
      __builtin_trap();
    }
  }
}

// The front-end layer, as the program's and Python's density method.
void Layer(const Case& c) {
  const fuzz::Frame& f = c.frame;
  fe::NegativeSettings s;
  s.method = fe::NegativeMethod::Density;
  s.quiet = true;
  s.contrast = c.print.adjust[0];
  s.brightness = c.print.adjust[1];
  s.red = c.print.adjust[2];
  s.green = c.print.adjust[3];
  s.blue = c.print.adjust[4];
  s.filmGamma = c.filmGamma;
  s.rollExposure = c.fixed ? fe::RollExposure::Fixed : fe::RollExposure::PerFrame;
  if (c.neutral && !c.roll) s.neutral = std::vector<int64_t>(std::begin(c.grey), std::end(c.grey));
  if (c.fromText) {
    s.settingsIn =
        fuzz::WriteScratch("settings.txt", std::vector<uint8_t>(c.text.begin(), c.text.end()));
    if (s.settingsIn.empty()) __builtin_trap();
  }
  // What the analysis keeps must read back as a settings file.
  s.settingsOut = fuzz::ScratchDir() + "/kept.txt";
  std::remove(s.settingsOut.c_str());
  fe::Request request;
  fe::Status st = fe::MakeNegativeRequest(s, fe::RunSettings(), request);
  if (!st.ok()) {
    if (st.reason.empty()) __builtin_trap();
    return;
  }
  std::unique_ptr<fe::NegativePixels> pixels;
  st = fe::NegativePixels::Make(request, pixels);
  if (!st.ok()) {
    if (st.reason.empty()) __builtin_trap();
    return;
  }
  const auto frameOf = [&f](uint32_t firstRow, uint32_t rows) {
    fe::PixelFrame p;
    p.pixels = f.pixels.data() + size_t(firstRow) * f.width * 3 * size_t(f.bits / 8);
    p.width = f.width;
    p.height = rows;
    p.bits = f.bits;
    return p;
  };
  std::vector<fe::PixelFrame> frames;
  if (c.roll) {
    const uint32_t half = f.height / 2;
    frames = {frameOf(0, half), frameOf(half, f.height - half)};
    std::vector<fe::NegativeSummary> summaries;
    st = pixels->AnalyseRoll(frames, summaries);
    if (st.ok() && summaries.size() != frames.size()) __builtin_trap();
  } else {
    frames = {frameOf(0, f.height)};
    fe::NegativeSummary summary;
    st = pixels->Analyse(frames[0], summary);
  }
  if (!st.ok()) {
    if (st.reason.empty()) __builtin_trap();
    return;
  }
  {
    std::vector<uint8_t> kept;
    std::string error, reason;
    nd::DensitySettings read;
    if (!fe::ReadWholeFile(s.settingsOut, kept, error) ||
        !nd::ParseSettings(std::string(kept.begin(), kept.end()), read, reason))
      __builtin_trap();
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    const int depth = c.outBits == f.bits ? 0 : c.outBits;
    std::vector<uint8_t> out(
        size_t(frames[k].width) * frames[k].height * 3 * size_t(c.outBits / 8) + 1);
    st = pixels->Positive(frames[k], c.print.gamma, depth, out.data(), c.roll ? int(k) : -1);
    if (!st.ok() && st.reason.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Case c = ReadCase(in);
  if (c.layer) {
    Layer(c);
  } else {
    Method(c);
  }
  return 0;
}
