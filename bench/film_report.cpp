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
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/globals.h"
#include "bench_util.h"
#include "fixtures/color_difference.h"
#include "fixtures/film_model.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityColour.h"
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

// The frames' size; --size WxH sets another (a user's scan is many times
// this, and the method must print it as it prints this one).
uint32_t gWidth = 720, gHeight = 480;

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
  const nd::DensityPrinter printer(settings, base, nd::PrintOptions(), s.bits, 8);
  std::vector<uint8_t> out;
  nd::PrintFrame(View(s), printer, 8, out);
  return out;
}

// How the density method's colour is set: no correction (as before the
// crosstalk was undone), the program's default (the middle family's
// crosstalk, contrast from the range), or the film's own preset.
enum class Colour { None, Default, Preset };

// The preset of the model's film: the normal stock's for its thin and
// dense cases.
const nd::FilmPreset& PresetOf(const FilmCase& f) {
  const nd::FilmPreset* p = nd::FindFilm(f.stock.name);
  return p ? *p : nd::DefaultFilm();
}

nd::FrameOptions Options(Colour colour, const FilmCase& f, double saturation = 1) {
  nd::FrameOptions o;
  if (colour == Colour::None) return o;
  const nd::FilmPreset& p = colour == Colour::Preset ? PresetOf(f) : nd::DefaultFilm();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) o.crosstalk[r][c] = p.crosstalk[r][c];
  o.saturation = saturation;
  if (colour == Colour::Preset) o.nominalGamma = p.gamma;
  return o;
}

std::vector<uint8_t> DensityFrame(const Scan& s, const nd::FrameOptions& o = nd::FrameOptions()) {
  const auto a = nd::AnalyseFrame(View(s));
  if (!a.ok) return {};
  return Density(s, nd::FrameSettings(a, o), a);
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
std::vector<uint8_t> DensityPicked(const Scan& s, const Positive& p,
                                   const nd::FrameOptions& o = nd::FrameOptions()) {
  auto a = nd::AnalyseFrame(View(s));
  if (!a.ok) return {};
  const fixtures::FilmRect& g = p.greys[7];
  const nd::Rect r{s.image.x + g.x + g.width / 4, s.image.y + g.y + g.height / 4, g.width / 2,
                   g.height / 2};
  double d[3];
  std::string reason;
  if (!nd::AreaDensities(View(s), r, d) || !nd::PickNeutral(a, d, reason)) return {};
  return Density(s, nd::FrameSettings(a, o), a);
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
    std::printf("%-14s %-36s refused: analysis failed\n", film, method);
    return;
  }
  const Quality q = fixtures::MeasureQuality(p, s, out);
  // The print's own contrast around the light grey (output levels per true
  // level between its neighbours): noise divided by it is the scan's noise
  // as the print shows it at unit contrast, comparable between methods.
  const double gain = (q.greys[9] - q.greys[7]) / (q.trueGreys[9] - q.trueGreys[7]);
  std::printf("%-14s %-36s %6.2f %6.2f %7.1f %6.1f %6.1f %6.1f %6.2f %6.2f %s\n", film, method,
              q.deltaEMean, q.deltaEP95, q.greySpread, q.black, q.white, q.middleGrey, q.lightNoise,
              gain > 0.05 ? q.lightNoise / gain : -1.0, note);
}

void Films() {
  std::printf("%-14s %-36s %6s %6s %7s %6s %6s %6s %6s %6s\n", "film", "method (scan)", "dE",
              "dE95", "grey", "black", "white", "mid", "noise", "n/gain");
  const Positive p = fixtures::MakeScene({gWidth, gHeight, 1, false});
  fixtures::SceneOptions board{gWidth, gHeight, 1, false};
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
#ifdef SCANCOLOR_HAVE_FRONTEND
    Row(name, "density on a copy (16-bit lin)", p, lin16, DensityOnCopy(lin16));
    Row(name, "density on a copy (8-bit gamma)", p, gam8, DensityOnCopy(gam8));
#endif
    Scan exposed;
    bool failed = false;
    LibraryDriver(p, f, Form(8, false), exposed, failed);
    const Scan board16 = fixtures::ScanNegative(one, f, Form(16, true));
    const Scan board8 = fixtures::ScanNegative(one, f, Form(8, false));
    Row(name, "one colour: library (16-bit lin)", one, board16, LibraryProgram(board16));
    static const char* const colours[3] = {"no correction", "default", "preset"};
    for (const Colour colour : {Colour::None, Colour::Default, Colour::Preset}) {
      const nd::FrameOptions o = Options(colour, f);
      const std::string c = colours[int(colour)];
      Row(name, ("density 16 lin, " + c).c_str(), p, lin16, DensityFrame(lin16, o));
      Row(name, ("density 16 gam, " + c).c_str(), p, gam16, DensityFrame(gam16, o));
      Row(name, ("density 8 gam, " + c).c_str(), p, gam8, DensityFrame(gam8, o));
      Row(name, ("density 8 lin, " + c).c_str(), p, lin8, DensityFrame(lin8, o));
      Row(name, ("density 8 gam exposed, " + c).c_str(), p, exposed, DensityFrame(exposed, o));
      Row(name, ("one colour 16 lin, " + c).c_str(), one, board16, DensityFrame(board16, o));
      Row(name, ("one colour 8 gam, " + c).c_str(), one, board8, DensityFrame(board8, o));
      Row(name, ("one colour, grey picked, " + c).c_str(), one, board16,
          DensityPicked(board16, one, o));
    }
#ifdef SCANCOLOR_HAVE_FRONTEND
    Row(name, "one colour: density on a copy", one, board16, DensityOnCopy(board16));
#endif
  }
}

// The film presets' numbers, measured as a film's crosstalk is: exposures
// through one colour at a time (a wedge of pure red, green or blue light
// exposes one dye layer only) scanned, and each channel's density above
// the base fitted against the exposed layer's own channel (a line through
// the origin): column k of the matrix. A grey wedge's densities against the
// log exposure over its straight part give the nominal gamma (density per
// decade on the neutral axis, a mean over the channels, linear scan).
void Crosstalk() {
  std::printf("\ncrosstalk and nominal gamma measured on each stock (16-bit linear scans)\n");
  constexpr uint32_t kSteps = 10, kPatch = 24;
  const double lo = 40, hi = 250;
  const char* seen[8] = {};
  int stocks = 0;
  for (const FilmCase& film : fixtures::ModelFilms()) {
    // One line per stock: the thin and dense cases share the normal one.
    bool known = false;
    for (int i = 0; i < stocks; ++i) known = known || film.stock.name == seen[i];
    if (known) continue;
    seen[stocks++] = film.stock.name.c_str();
    FilmCase f = film;
    f.stops = 0;
    Positive wedge;
    wedge.width = kSteps * kPatch;
    wedge.height = 4 * kPatch;
    wedge.rgb.assign(uint64_t(wedge.width) * wedge.height * 3, 0);
    for (uint32_t row = 0; row < 4; ++row)
      for (uint32_t step = 0; step < kSteps; ++step) {
        const double v = lo + (hi - lo) * step / (kSteps - 1);
        for (uint32_t y = row * kPatch; y < (row + 1) * kPatch; ++y)
          for (uint32_t x = step * kPatch; x < (step + 1) * kPatch; ++x)
            for (uint32_t c = 0; c < 3; ++c)
              wedge.rgb[(uint64_t(y) * wedge.width + x) * 3 + c] =
                  static_cast<uint8_t>(row == 3 || row == c ? std::lround(v) : 0);
      }
    ScanOptions o = Form(16, true);
    o.noise = 0;
    o.readNoise = 0;
    const Scan s = fixtures::ScanNegative(wedge, f, o);
    const auto a = nd::AnalyseFrame(View(s));
    double d[4][kSteps][3];
    for (uint32_t row = 0; row < 4; ++row)
      for (uint32_t step = 0; step < kSteps; ++step) {
        const nd::Rect r{s.image.x + step * kPatch + kPatch / 4,
                         s.image.y + row * kPatch + kPatch / 4, kPatch / 2, kPatch / 2};
        nd::AreaDensities(View(s), r, d[row][step]);
        for (int c = 0; c < 3; ++c) d[row][step][c] -= a.base[c];
      }
    double m[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) {
        double xy = 0, xx = 0;
        for (uint32_t step = 0; step < kSteps; ++step) {
          xy += d[k][step][c] * d[k][step][k];
          xx += d[k][step][k] * d[k][step][k];
        }
        m[c][k] = xy / xx;
      }
    // The grey wedge's straight part: the steps from a quarter of the way.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (uint32_t step = kSteps / 4; step < kSteps; ++step) {
      const double v = lo + (hi - lo) * step / (kSteps - 1);
      const double x = 2.2 * std::log10(v / 255.0);
      const double y = (d[3][step][0] + d[3][step][1] + d[3][step][2]) / 3;
      sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1;
    }
    const double gamma = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    std::printf("%-14s crosstalk {%.3f %.3f %.3f} {%.3f %.3f %.3f} {%.3f %.3f %.3f}, gamma %.3f\n",
                film.stock.name.c_str(), m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2],
                m[2][0], m[2][1], m[2][2], gamma);
  }
}

void Roll(Colour colour) {
  FilmCase normal = fixtures::ModelFilms()[2];
  normal.name = "normal";
  normal.stops = 0;
  std::vector<Positive> truths;
  std::vector<Scan> scans;
  std::vector<nd::FrameAnalysis> analyses;
  for (uint32_t i = 0; i < 12; ++i) {
    FilmCase f = normal;
    f.stops = -1.0 + 2.0 * ((i * 5) % 12) / 11.0;
    truths.push_back(fixtures::MakeScene({gWidth / 2, gHeight / 2, 100 + i, i == 9}));
    ScanOptions o = Form(16, true);
    o.rebate = i % 4 == 2 ? 0 : 10;
    o.seed = 200 + i;
    scans.push_back(fixtures::ScanNegative(truths.back(), f, o));
    analyses.push_back(nd::AnalyseFrame(View(scans.back())));
  }
  nd::DensitySettings roll;
  std::string reason;
  const nd::FrameOptions options = Options(colour, normal);
  if (!nd::RollSettings(analyses, roll, reason, options)) {
    std::printf("roll: %s\n", reason.c_str());
    return;
  }
  static const char* const colours[3] = {"no correction", "default correction", "preset normal"};
  std::printf(
      "\nroll of 12 frames, film \"normal\", 16-bit linear scans, one set of settings, %s\n",
      colours[int(colour)]);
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
    const Quality own =
        fixtures::MeasureQuality(truths[i], scans[i], DensityFrame(scans[i], options));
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
      fixtures::MeasureQuality(truths[0], scans[0], DensityFrame(scans[0], options)).trueGreys[4],
      midLo, midHi, fixLo, fixHi);
}

// Why 8-bit scans keep a grey spread: the light greys' scan levels (the
// negative's densest parts) and their positives' channel means, per film.
void Quantisation() {
  std::printf(
      "\n8-bit gamma scans: the three lightest greys, scan levels per channel (mean) "
      "and the positive's channels (default correction | no correction)\n");
  const Positive p = fixtures::MakeScene({gWidth, gHeight, 1, false});
  for (const FilmCase& f : fixtures::ModelFilms()) {
    const Scan s = fixtures::ScanNegative(p, f, Form(8, false));
    const auto corrected = DensityFrame(s, Options(Colour::Default, f));
    const auto plain = DensityFrame(s, Options(Colour::None, f));
    for (size_t g = 7; g < 10; ++g) {
      const fixtures::FilmRect& r = p.greys[g];
      double level[3] = {0, 0, 0}, a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, n = 0;
      for (uint32_t y = r.y + r.height / 5; y < r.y + r.height - r.height / 5; ++y)
        for (uint32_t x = r.x + r.width / 5; x < r.x + r.width - r.width / 5; ++x, n += 1)
          for (int c = 0; c < 3; ++c) {
            const uint64_t i = (uint64_t(y + s.image.y) * s.width + x + s.image.x) * 3 + c;
            level[c] += s.pixels[i];
            a[c] += corrected[i];
            b[c] += plain[i];
          }
      std::printf(
          "%-14s grey %zu: scan %6.2f %6.2f %6.2f  positive %6.1f %6.1f %6.1f | %6.1f "
          "%6.1f %6.1f\n",
          f.name.c_str(), g + 1, level[0] / n, level[1] / n, level[2] / n, a[0] / n, a[1] / n,
          a[2] / n, b[0] / n, b[1] / n, b[2] / n);
    }
  }
}

// Where the 8-bit grey spread comes from, per film (ΔE mean / grey spread
// of 8-bit gamma scans, default correction): as printed; with the neutral
// axis of a 16-bit scan of the same frame (the 8-bit frame's densest blocks
// sit on a few exact levels, so its axis carries their rounding); with the
// correction faded in only where a pixel's deviation from the axis exceeds
// one scan level's density step (the matrix keeps the axis itself, so
// what it adds to a grey is its rounding, amplified); dithered by half a
// level before the matrix; and with a scanner's read noise (2e-5 of full
// scale) that dithers the scan itself.
void EightBitSpread() {
  std::printf(
      "\n8-bit gamma scans, default correction, dE / grey spread: as printed | axis of a "
      "16-bit scan | correction beyond one level | dithered | read noise 2e-5\n");
  const Positive p = fixtures::MakeScene({gWidth, gHeight, 1, false});
  for (const FilmCase& f : fixtures::ModelFilms()) {
    const nd::FrameOptions o = Options(Colour::Default, f);
    const Scan s = fixtures::ScanNegative(p, f, Form(8, false));
    const auto a = nd::AnalyseFrame(View(s));
    const auto wide = nd::AnalyseFrame(View(fixtures::ScanNegative(p, f, Form(16, false))));
    if (!a.ok || !wide.ok) continue;
    const nd::DensitySettings settings = nd::FrameSettings(a, o);
    nd::FrameAnalysis axis16 = a;
    for (int c = 0; c < 3; ++c) axis16.axis[c] = wide.axis[c];
    // The two variants of the print, per pixel through the paper.
    double base[3], m[3][3], axis[3], aa = 0;
    nd::FrameBase(a, settings, base);
    nd::ColourMatrix(settings, m);
    nd::ChannelGamma(settings, axis);
    for (const double g : axis) aa += g * g;
    const uint64_t n = uint64_t(s.width) * s.height;
    std::vector<uint8_t> cored(n * 3), dithered(n * 3);
    uint64_t state = 12345;
    const auto uniform = [&state] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return ((state >> 11) + 0.5) / 9007199254740992.0 - 0.5;
    };
    const auto print = [&](double d, int c) {
      return static_cast<uint8_t>(std::lround(
          std::clamp(nd::PrintValue(settings, d, c, nd::PrintOptions()), 0.0, 1.0) * 255));
    };
    for (uint64_t i = 0; i < n; ++i) {
      double d[3], e[3], step = 0, t = 0;
      for (int c = 0; c < 3; ++c) {
        const double level = std::max(0.5, double(s.pixels[3 * i + c]));
        d[c] = std::log10(255.0 / level) - base[c];
        e[c] = std::log10(255.0 / std::max(0.5, level + uniform())) - base[c];
        step = std::max(step, std::log10((level + 0.5) / std::max(0.5, level - 0.5)));
        t += d[c] * axis[c] / aa;
      }
      double dev[3], largest = 0;
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::fabs(dev[c] = d[c] - t * axis[c]));
      const double w = std::clamp(largest / step - 1.0, 0.0, 1.0);
      for (int r = 0; r < 3; ++r) {
        double md = 0, me = 0;
        for (int c = 0; c < 3; ++c) {
          md += m[r][c] * dev[c];
          me += m[r][c] * e[c];
        }
        cored[3 * i + r] = print(t * axis[r] + dev[r] + w * (md - dev[r]), r);
        dithered[3 * i + r] = print(me, r);
      }
    }
    ScanOptions noisy = Form(8, false);
    noisy.readNoise = 2e-5;
    const Scan ns = fixtures::ScanNegative(p, f, noisy);
    const Quality q[5] = {
        fixtures::MeasureQuality(p, s, Density(s, settings, a)),
        fixtures::MeasureQuality(p, s, Density(s, nd::FrameSettings(axis16, o), a)),
        fixtures::MeasureQuality(p, s, cored), fixtures::MeasureQuality(p, s, dithered),
        fixtures::MeasureQuality(p, ns, DensityFrame(ns, o))};
    std::printf("%-14s", f.name.c_str());
    for (const Quality& x : q) std::printf("  %5.2f / %4.1f", x.deltaEMean, x.greySpread);
    std::printf("\n");
  }
}

// The film's preset with the exposure known: the print's white placed at
// the density the film gives the scene's white (a white field exposed and
// scanned alike), instead of the one the frame's content suggests. What
// it gains over the preset is the exposure estimate's error.
std::vector<uint8_t> TrueWhite(const Scan& s, const FilmCase& f, ScanOptions o,
                               double* error = nullptr) {
  const auto a = nd::AnalyseFrame(View(s));
  if (!a.ok) return {};
  Positive white;
  white.width = white.height = 32;
  white.rgb.assign(32 * 32 * 3, 255);
  o.noise = o.readNoise = 0;
  const Scan w = fixtures::ScanNegative(white, f, o);
  double d[3];
  nd::AreaDensities(View(w), {w.image.x + 8, w.image.y + 8, 16, 16}, d);
  const auto wa = nd::AnalyseFrame(View(w));
  nd::DensitySettings settings = nd::FrameSettings(a, Options(Colour::Preset, f));
  const double* g = settings.gamma;
  const double mean = (g[0] + g[1] + g[2]) / 3;
  double dot = 0, norm = 0;
  for (int c = 0; c < 3; ++c) {
    dot += (d[c] - wa.base[c]) * g[c] / mean;
    norm += g[c] * g[c] / (mean * mean);
  }
  // The estimate's error: decades of light the print's white lies above
  // the film's white (positive: printed too dark).
  if (error) {
    double was = 0;
    for (int c = 0; c < 3; ++c) was += settings.highlight[c] * g[c] / mean;
    *error = (was / norm - dot / norm) / mean;
  }
  for (int c = 0; c < 3; ++c) settings.highlight[c] = g[c] / mean * dot / norm;
  return Density(s, settings, a);
}

// A binary PPM (P6, 8-bit): the photographs are given as such, converted
// from whatever the machine holds by bench/photo_negatives.py.
bool ReadPpm(const std::string& path, Positive& p) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned w = 0, h = 0, top = 0;
  const bool header = std::fscanf(f, "P6 %u %u %u", &w, &h, &top) == 3 && top == 255 && w > 16 &&
                      h > 16 && std::fgetc(f) != EOF;
  p.width = w;
  p.height = h;
  p.rgb.assign(header ? uint64_t(w) * h * 3 : 0, 0);
  const bool ok = header && std::fread(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size();
  std::fclose(f);
  return ok;
}

// CIEDE2000 mean of a positive against the photograph it was made from.
double PhotoDeltaE(const Positive& truth, const Scan& s, const std::vector<uint8_t>& out) {
  if (out.empty()) return -1;
  double sum = 0;
  for (uint32_t y = 0; y < truth.height; ++y)
    for (uint32_t x = 0; x < truth.width; ++x) {
      const uint8_t* t = &truth.rgb[(uint64_t(y) * truth.width + x) * 3];
      const uint8_t* o = &out[(uint64_t(y + s.image.y) * s.width + x + s.image.x) * 3];
      sum += fixtures::DeltaE2000(fixtures::DisplayToLab(t[0], t[1], t[2]),
                                  fixtures::DisplayToLab(o[0], o[1], o[2]));
    }
  return sum / (double(truth.width) * truth.height);
}

// Negatives made from photographs (each on every film, 16-bit linear and
// 8-bit gamma-encoded scans): the ΔE mean of each conversion.
void Photos(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::printf("\nnegatives made from photographs: CIEDE2000 mean against the photograph\n");
  std::printf("%-24s %-14s %-6s %9s %9s %9s %9s %9s %9s\n", "photograph", "film", "scan", "library",
              "no corr.", "default", "preset", "p., white", "white err");
  for (const std::string& path : paths) {
    Positive photo;
    if (!ReadPpm(path, photo)) {
      std::printf("%s: not a binary 8-bit PPM\n", path.c_str());
      continue;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1, 24);
    for (const FilmCase& f : fixtures::ModelFilms())
      for (const bool wide : {true, false}) {
        const Scan s = fixtures::ScanNegative(photo, f, Form(wide ? 16 : 8, wide));
        double error = 0;
        const double white =
            PhotoDeltaE(photo, s, TrueWhite(s, f, Form(wide ? 16 : 8, wide), &error));
        std::printf(
            "%-24s %-14s %-6s %9.2f %9.2f %9.2f %9.2f %9.2f %+9.2f\n", name.c_str(), f.name.c_str(),
            wide ? "16 lin" : "8 gam", PhotoDeltaE(photo, s, LibraryProgram(s)),
            PhotoDeltaE(photo, s, DensityFrame(s, Options(Colour::None, f))),
            PhotoDeltaE(photo, s, DensityFrame(s, Options(Colour::Default, f))),
            PhotoDeltaE(photo, s, DensityFrame(s, Options(Colour::Preset, f))), white, error);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments: photographs (binary PPM) to make negatives of; with
  // --photos-only, nothing but those; --size WxH: the model's frames at
  // that size.
  std::vector<std::string> photos;
  bool only = false;
  for (int i = 1; i < argc; ++i) {
    unsigned w = 0, h = 0;
    if (std::string(argv[i]) == "--photos-only") {
      only = true;
    } else if (std::string(argv[i]) == "--size" && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%ux%u", &w, &h) == 2 && w >= 64 && h >= 64) {
      gWidth = w;
      gHeight = h;
      ++i;
    } else
      photos.push_back(argv[i]);
  }
  bench::PrintLoad("before");
  if (!only) {
    Crosstalk();
    Films();
    for (const Colour colour : {Colour::None, Colour::Default, Colour::Preset}) Roll(colour);
    Quantisation();
    EightBitSpread();
  }
  Photos(photos);
  bench::PrintLoad("after");
  return 0;
}
