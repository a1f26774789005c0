// Quality of the negative conversions on the film model (tests/fixtures/
// film_model.h), against the model's ground truth: CIEDE2000 mean and 95th
// percentile, the grey patches' largest channel spread, and the black and
// white levels of the darkest and lightest grey patch, per film and method.
//   library, driver:  KS_Negative_Adjust, KS_Negative_Input mode 1 on the
//                     scan (the measurement pass), the asked exposure applied
//                     to the linear scan (a rescan), KS_Negative_Adjust and
//                     KS_Negative_Input mode 1 again, KS_Negative_GetGamma at
//                     2.2
//   library, program: what `scancolor negative --method library` does (one
//                     analysis in mode 0, KS_Negative_GetGamma at 2.2; a
//                     failed analysis is refused)
//   density:          the density method with the frame's own settings, on
//                     each scan form; "exposed": scanned with the exposure
//                     the library's measurement pass asks for; "on a copy":
//                     measured, as the program measures a large scan, on a
//                     reduced copy (as much smaller than the frame as a 48 MP
//                     scan's), printed whole
// "mid" is the strip's mid-grey (true 113), "noise" the largest channel
// standard deviation inside its light grey (true 223). Each film also
// gets a frame dominated by one colour (a green board with the grey strip).
// Then a roll of 12 frames of one film (exposures from -1 to +1 stop, three
// frames without a rebate, one nearly empty frame), converted with one set
// of roll settings, each frame with its own exposure. A plain program: it
// measures quality, not speed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/globals.h"
#include "bench_util.h"
#include "fixtures/film_model.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityPrint.h"
#include "scancolor/scancolor.h"

#ifdef SCANCOLOR_HAVE_FRONTEND
#include "frontend/ReducedCopy.h"
#endif

namespace {

using fixtures::FilmCase;
using fixtures::Positive;
using fixtures::Quality;
using fixtures::Scan;
using fixtures::ScanOptions;
namespace nd = negative_density;

constexpr uint32_t kWidth = 720, kHeight = 480;

std::vector<uint8_t> ApplyTables(const Scan& s, const std::vector<uint16_t> t[3], int bits) {
  std::vector<uint8_t> out(uint64_t(s.width) * s.height * 3);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t level =
        s.bits == 16 ? reinterpret_cast<const uint16_t*>(s.pixels.data())[i] : s.pixels[i];
    const uint16_t v = t[i % 3][level];
    out[i] = static_cast<uint8_t>(bits == 16 ? (v + 128u) / 257u : v);
  }
  return out;
}

// The library's output tables after the analysis that has just run.
std::vector<uint8_t> LibraryTables(const Scan& s) {
  std::vector<uint16_t> t[3];
  if (s.bits == 16) {
    for (auto& c : t) c.assign(65536, 0);
    KS_Negative_GetGamma(t[0].data(), t[1].data(), t[2].data(), 220, 16);
  } else {
    std::vector<uint8_t> t8[3];
    for (auto& c : t8) c.assign(256, 0);
    KS_Negative_GetGamma(t8[0].data(), t8[1].data(), t8[2].data(), 220, 8);
    for (int c = 0; c < 3; ++c) t[c].assign(t8[c].begin(), t8[c].end());
  }
  return ApplyTables(s, t, s.bits);
}

// One KS_Negative_Input after KS_Negative_Adjust; its return value.
int LibraryInput(const Scan& s, int mode, short exposure[3]) {
  KS_Negative_Adjust(0, 0, 0, 0, 0);
  return KS_Negative_Input(s.pixels.data(), int(s.width), int(s.height), 0, 0, int(s.width),
                           int(s.height), &exposure[0], &exposure[1], &exposure[2], s.bits, mode);
}

bool Analysed() { return g_Negative.stats.status == 1; }

// The program refuses a failed analysis.
std::vector<uint8_t> LibraryProgram(const Scan& s) {
  short e[3];
  if (LibraryInput(s, 0, e) != 0 || !Analysed()) return {};
  return LibraryTables(s);
}

// The driver's sequence: the measurement pass on a prescan made with `o`
// (it reports -1 and three exposures), the rescan with those exposures into
// `scan`, and the second mode 1 pass on it. A driver cannot tell a failed
// analysis from the exports (both passes report as usual) and uses the
// tables it gets; `failed` says whether the analysis had failed.
std::vector<uint8_t> LibraryDriver(const Positive& p, const FilmCase& f, ScanOptions o, Scan& scan,
                                   bool& failed) {
  short e[3] = {0, 0, 0};
  if (LibraryInput(fixtures::ScanNegative(p, f, o), 1, e) != -1) return {};
  static const double base[3] = {150, 350, 550};
  for (int c = 0; c < 3; ++c) o.exposure[c] = static_cast<uint16_t>(e[c]) / base[c];
  scan = fixtures::ScanNegative(p, f, o);
  if (LibraryInput(scan, 1, e) != 0) return {};
  failed = !Analysed();
  return LibraryTables(scan);
}

nd::FrameView View(const Scan& s) { return {s.pixels.data(), s.width, s.height, s.bits}; }

std::vector<uint8_t> Density(const Scan& s, const nd::DensitySettings& settings,
                             const nd::FrameAnalysis& a) {
  double base[3];
  nd::FrameBase(a, settings, base);
  const auto tables = nd::MakePrintTables(settings, base, nd::PrintOptions(), s.bits, 8);
  std::vector<uint8_t> out;
  nd::PrintFrame(View(s), tables, 8, out);
  return out;
}

std::vector<uint8_t> DensityFrame(const Scan& s) {
  const auto a = nd::AnalyseFrame(View(s));
  if (!a.ok) return {};
  return Density(s, nd::FrameSettings(a), a);
}

#ifdef SCANCOLOR_HAVE_FRONTEND
// The density method as the program measures a large scan: on a reduced
// copy read from the file, here as much smaller than the frame as the copy
// of an 8000 x 6000 scan (48 MP) is (its long side 2048).
nd::FrameAnalysis AnalyseCopy(const Scan& s) {
  namespace fe = scancolor::frontend;
  fe::ReducedCopy copy;
  std::string error;
  if (!fe::ReduceImage(s.pixels.data(), s.width, s.height, 3, uint16_t(s.bits),
                       std::max(s.width, s.height) * 2048 / 8000, copy, error,
                       fe::CopyRounding::Dithered))
    return nd::FrameAnalysis();
  return nd::AnalyseFrame({copy.pixels.data(), copy.width, copy.height, 16});
}

std::vector<uint8_t> DensityOnCopy(const Scan& s) {
  const auto a = AnalyseCopy(s);
  if (!a.ok) return {};
  return Density(s, nd::FrameSettings(a), a);
}
#endif

// The density method with the grey picker on the strip's light grey.
std::vector<uint8_t> DensityPicked(const Scan& s, const Positive& p) {
  auto a = nd::AnalyseFrame(View(s));
  if (!a.ok) return {};
  const fixtures::FilmRect& g = p.greys[7];
  const nd::Rect r{s.image.x + g.x + g.width / 4, s.image.y + g.y + g.height / 4, g.width / 2,
                   g.height / 2};
  double d[3];
  std::string reason;
  if (!nd::AreaDensities(View(s), r, d) || !nd::PickNeutral(a, d, reason)) return {};
  return Density(s, nd::FrameSettings(a), a);
}

ScanOptions Form(int bits, bool linear) {
  ScanOptions o;
  o.bits = bits;
  o.linear = linear;
  return o;
}

void Row(const char* film, const char* method, const Positive& p, const Scan& s,
         const std::vector<uint8_t>& out, const char* note = "") {
  if (out.empty()) {
    std::printf("%-14s %-32s refused: analysis failed\n", film, method);
    return;
  }
  const Quality q = fixtures::MeasureQuality(p, s, out);
  std::printf("%-14s %-32s %6.2f %6.2f %7.1f %6.1f %6.1f %6.1f %6.2f %s\n", film, method,
              q.deltaEMean, q.deltaEP95, q.greySpread, q.black, q.white, q.middleGrey, q.lightNoise,
              note);
}

void Films() {
  std::printf("%-14s %-32s %6s %6s %7s %6s %6s %6s %6s\n", "film", "method (scan)", "dE", "dE95",
              "grey", "black", "white", "mid", "noise");
  const Positive p = fixtures::MakeScene({kWidth, kHeight, 1, false});
  fixtures::SceneOptions board{kWidth, kHeight, 1, false};
  board.oneColour = true;
  const Positive one = fixtures::MakeScene(board);
  for (const FilmCase& f : fixtures::ModelFilms()) {
    const char* name = f.name.c_str();
    const Scan lin16 = fixtures::ScanNegative(p, f, Form(16, true));
    const Scan gam8 = fixtures::ScanNegative(p, f, Form(8, false));
    const Scan gam16 = fixtures::ScanNegative(p, f, Form(16, false));
    const Scan lin8 = fixtures::ScanNegative(p, f, Form(8, true));
    for (const bool wide : {true, false}) {
      Scan rescan;
      bool failed = false;
      const auto out = LibraryDriver(p, f, Form(wide ? 16 : 8, true), rescan, failed);
      Row(name, wide ? "library, driver (16-bit linear)" : "library, driver (8-bit linear)", p,
          rescan, out, failed ? "(analysis failed; the tables a driver gets)" : "");
    }
    Row(name, "library, program (16-bit linear)", p, lin16, LibraryProgram(lin16));
    Row(name, "library, program (8-bit gamma)", p, gam8, LibraryProgram(gam8));
    Row(name, "density (16-bit linear)", p, lin16, DensityFrame(lin16));
    Row(name, "density (16-bit gamma)", p, gam16, DensityFrame(gam16));
    Row(name, "density (8-bit gamma)", p, gam8, DensityFrame(gam8));
    Row(name, "density (8-bit linear)", p, lin8, DensityFrame(lin8));
#ifdef SCANCOLOR_HAVE_FRONTEND
    Row(name, "density on a copy (16-bit lin)", p, lin16, DensityOnCopy(lin16));
    Row(name, "density on a copy (8-bit gamma)", p, gam8, DensityOnCopy(gam8));
#endif
    Scan exposed;
    bool failed = false;
    LibraryDriver(p, f, Form(8, false), exposed, failed);
    Row(name, "density (8-bit gamma, exposed)", p, exposed, DensityFrame(exposed));
    const Scan board16 = fixtures::ScanNegative(one, f, Form(16, true));
    Row(name, "one colour: library (16-bit lin)", one, board16, LibraryProgram(board16));
    Row(name, "one colour: density (16-bit lin)", one, board16, DensityFrame(board16));
#ifdef SCANCOLOR_HAVE_FRONTEND
    Row(name, "one colour: density on a copy", one, board16, DensityOnCopy(board16));
#endif
    Row(name, "one colour: density, grey picked", one, board16, DensityPicked(board16, one));
  }
}

void Roll() {
  FilmCase normal = fixtures::ModelFilms()[2];
  normal.name = "normal";
  normal.stops = 0;
  std::vector<Positive> truths;
  std::vector<Scan> scans;
  std::vector<nd::FrameAnalysis> analyses;
  for (uint32_t i = 0; i < 12; ++i) {
    FilmCase f = normal;
    f.stops = -1.0 + 2.0 * ((i * 5) % 12) / 11.0;
    truths.push_back(fixtures::MakeScene({kWidth / 2, kHeight / 2, 100 + i, i == 9}));
    ScanOptions o = Form(16, true);
    o.rebate = i % 4 == 2 ? 0 : 10;
    o.seed = 200 + i;
    scans.push_back(fixtures::ScanNegative(truths.back(), f, o));
    analyses.push_back(nd::AnalyseFrame(View(scans.back())));
  }
  nd::DensitySettings roll;
  std::string reason;
  if (!nd::RollSettings(analyses, roll, reason)) {
    std::printf("roll: %s\n", reason.c_str());
    return;
  }
  std::printf("\nroll of 12 frames, film \"normal\", 16-bit linear scans, one set of settings\n");
  std::printf("%-6s %6s %-8s %-6s %9s %9s %9s %9s %9s %9s\n", "frame", "stops", "rebate", "empty",
              "grey roll", "dE roll", "mid roll", "mid fixed", "grey own", "grey lib");
  double worst = 0, midLo = 1e9, midHi = -1e9, fixLo = 1e9, fixHi = -1e9;
  for (size_t i = 0; i < scans.size(); ++i) {
    const Quality r = fixtures::MeasureQuality(
        truths[i], scans[i], Density(scans[i], nd::FrameExposure(analyses[i], roll), analyses[i]));
    const Quality fixed =
        fixtures::MeasureQuality(truths[i], scans[i], Density(scans[i], roll, analyses[i]));
    if (!analyses[i].empty) {
      midLo = std::min(midLo, r.middleGrey);
      midHi = std::max(midHi, r.middleGrey);
      fixLo = std::min(fixLo, fixed.middleGrey);
      fixHi = std::max(fixHi, fixed.middleGrey);
    }
    const Quality own = fixtures::MeasureQuality(truths[i], scans[i], DensityFrame(scans[i]));
    const auto lib = LibraryProgram(scans[i]);
    const double libGrey =
        lib.empty() ? -1 : fixtures::MeasureQuality(truths[i], scans[i], lib).greySpread;
    worst = std::max(worst, r.greySpread);
    std::printf("%-6zu %6.2f %-8s %-6s %9.1f %9.2f %9.1f %9.1f %9.1f %9.1f\n", i + 1,
                -1.0 + 2.0 * ((i * 5) % 12) / 11.0, analyses[i].rebate ? "yes" : "no",
                analyses[i].empty ? "yes" : "no", r.greySpread, r.deltaEMean, r.middleGrey,
                fixed.middleGrey, own.greySpread, libGrey);
  }
  std::printf("largest grey spread of the roll: %.1f levels\n", worst);
#ifdef SCANCOLOR_HAVE_FRONTEND
  {
    // The same roll measured on copies as small as a 48 MP scan's.
    std::vector<nd::FrameAnalysis> copies;
    copies.reserve(scans.size());
    for (const Scan& s : scans) copies.push_back(AnalyseCopy(s));
    nd::DensitySettings onCopies;
    if (nd::RollSettings(copies, onCopies, reason)) {
      double lo = 1e9, hi = -1e9, eLo = 1e9, eHi = -1e9, grey = 0;
      for (size_t i = 0; i < scans.size(); ++i) {
        const Quality q = fixtures::MeasureQuality(
            truths[i], scans[i],
            Density(scans[i], nd::FrameExposure(copies[i], onCopies), copies[i]));
        grey = std::max(grey, q.greySpread);
        eLo = std::min(eLo, q.deltaEMean);
        eHi = std::max(eHi, q.deltaEMean);
        if (copies[i].empty) continue;
        lo = std::min(lo, q.middleGrey);
        hi = std::max(hi, q.middleGrey);
      }
      std::printf(
          "measured on copies: dE %.2f..%.2f, largest grey spread %.1f, mid-grey %.1f..%.1f\n", eLo,
          eHi, grey, lo, hi);
    }
  }
#endif
  std::printf(
      "mid-grey (true %.1f) over the frames with content: per-frame exposure %.1f..%.1f, "
      "fixed %.1f..%.1f\n",
      fixtures::MeasureQuality(truths[0], scans[0], DensityFrame(scans[0])).trueGreys[4], midLo,
      midHi, fixLo, fixHi);
}

}  // namespace

int main() {
  bench::PrintLoad("before");
  Films();
  Roll();
  bench::PrintLoad("after");
  return 0;
}
