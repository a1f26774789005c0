/*
 * Draws a scan's tone curves as one SVG document held in a string. CurvesSvg first derives a
 * density axis from the lowest and highest sample of the scan, then hands that same axis to the
 * histograms, curves, marks and frame, so a given density lies at the same x in all of them. Each
 * helper returns its piece of markup, and the pieces are joined in painting order. The scan is
 * read as three interleaved samples a pixel with no row padding, 16-bit or else 8-bit.
 */
#include "frontend/CurvesPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "negative/density/DensityAnalysis.h"

namespace scancolor::frontend {
namespace {

// The margins leave a plot area of 530 by 340 in a 720 by 440 picture; the wide right margin holds
// the legend.
constexpr double kW = 720, kH = 440, kLeft = 60, kRight = 130, kTop = 50, kBottom = 50;
constexpr double kPlotW = kW - kLeft - kRight, kPlotH = kH - kTop - kBottom;
constexpr int kBins = 200;
const char* const kColours[3] = {"#d62728", "#2ca02c", "#1f77b4"};
const char* const kNames[3] = {"red", "green", "blue"};
// The histograms are outlines, each with its own dash, so that three that
// overlap can still be told apart (filled, they merge into one mass).
const char* const kDashes[3] = {"none", "6,3", "2,2"};

struct Axis {
  double lo, hi;  // densities shown
  double X(double d) const { return kLeft + (d - lo) / (hi - lo) * kPlotW; }
};
// SVG's y grows downwards, so the fraction is flipped: 0 lands on the bottom edge at 390, 1 on the
// top edge at 50.
double Y(double fraction) { return kTop + (1.0 - fraction) * kPlotH; }

// Every argument arrives as a double, so formats must use floating conversions, even for whole
// numbers. Output is cut at 255 characters; callers append text of unknown length outside the
// format, which also keeps its percent signs from being interpreted.
std::string Format(const char* f, double a, double b = 0, double c = 0, double d = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

// The densities the scan holds, with a margin, on tenths of a density.
Axis DensityAxis(const Image& scan) {
  const uint32_t top = scan.bits == 16 ? 65535 : 255;
  uint32_t lo = top, hi = 0;
  const uint64_t n = uint64_t(scan.width) * scan.height * 3;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = scan.bits == 16 ? scan.Data16()[i] : scan.Data8()[i];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double dmin = negative_density::LevelDensity(hi, scan.bits);
  const double dmax = negative_density::LevelDensity(lo, scan.bits);
  // The brightest level gives the low end. Densities 0.23 to 1.52 give floor(1.3) / 10 = 0.1 and
  // ceil(16.2) / 10 = 1.7, and the low end never goes below 0.
  Axis a{std::max(0.0, std::floor(dmin * 10 - 1) / 10), std::ceil(dmax * 10 + 1) / 10};
  // X and Histograms divide by hi - lo, so the width must stay above zero.
  if (a.hi <= a.lo) a.hi = a.lo + 0.1;
  return a;
}

std::string Histograms(const Image& scan, const Axis& axis) {
  std::vector<double> hist(3 * kBins, 0.0);
  const uint64_t n = uint64_t(scan.width) * scan.height * 3;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = scan.bits == 16 ? scan.Data16()[i] : scan.Data8()[i];
    const double d = negative_density::LevelDensity(v, scan.bits);
    // The clamp takes in the upper edge: a density equal to axis.hi computes bin 200 and is
    // counted in 199.
    const int bin = std::clamp(int((d - axis.lo) / (axis.hi - axis.lo) * kBins), 0, kBins - 1);
    hist[(i % 3) * kBins + bin] += 1;
  }
  // One peak for all three channels keeps their heights comparable, and starting at 1 avoids
  // dividing by zero. Square roots lift small bins: 100 samples beside a peak of 10000 draw at a
  // tenth of the height, not a hundredth.
  double top = 1;
  for (double h : hist) top = std::max(top, std::sqrt(h));
  std::string s;
  for (int c = 0; c < 3; ++c) {
    s += std::string(
             "<polyline fill=\"none\" stroke-width=\"1\" stroke-opacity=\"0.55\" stroke=\"") +
         kColours[c] + "\" stroke-dasharray=\"" + kDashes[c] + "\" points=\"";
    s += Format("%.1f,%.1f ", axis.X(axis.lo), Y(0));
    for (int b = 0; b < kBins; ++b)
      s += Format("%.1f,%.1f ", axis.X(axis.lo + (b + 0.5) * (axis.hi - axis.lo) / kBins),
                  Y(std::sqrt(hist[c * kBins + b]) / top));
    s += Format("%.1f,%.1f\"/>\n", axis.X(axis.hi), Y(0));
  }
  return s;
}

// Each mark a short tick below the axis and a dotted line up through the
// plot, labelled, in its channel's colour.
std::string Marks(const CurvesPlot& plot, const Axis& axis) {
  std::string s;
  for (size_t i = 0; i < plot.marks.size(); ++i) {
    const PlotMark& m = plot.marks[i];
    // The channel check also guards the index into kColours.
    if (m.density < axis.lo || m.density > axis.hi || m.channel < 0 || m.channel > 2) continue;
    const double x = axis.X(m.density);
    s += Format("<line x1=\"%.1f\" y1=\"%g\" x2=\"%.1f\" y2=\"%g\" stroke-width=\"1\" ", x, kTop, x,
                kTop + kPlotH + 4);
    s += std::string("stroke-dasharray=\"1,3\" stroke=\"") + kColours[m.channel] + "\"/>\n";
    // Labels sit at 46, 37 or 28 by channel, so close marks of different channels don't overprint.
    s += Format("<text x=\"%.1f\" y=\"%g\" font-size=\"9\" text-anchor=\"middle\" ", x,
                kTop - 4 - 9.0 * m.channel);
    s += std::string("fill=\"") + kColours[m.channel] + "\">" + m.label + "</text>\n";
  }
  return s;
}

std::string Curves(const Image& scan, const CurvesPlot& plot, const Axis& axis) {
  const double full = scan.bits == 16 ? 65535.0 : 255.0;
  const double outTop = plot.outBits == 16 ? 65535.0 : 255.0;
  std::string s;
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint16_t>& t = plot.tables[c];
    s += std::string("<polyline fill=\"none\" stroke-width=\"1.6\" stroke=\"") + kColours[c] +
         "\" points=\"";
    for (int px = 0; px <= int(kPlotW); px += 2) {
      const double d = axis.lo + px / kPlotW * (axis.hi - axis.lo);
      // Turns the density back into the stored level that indexes the table: 0.3 in an 8-bit scan
      // gives 255 / 1.995, rounded to 128.
      const double level = std::clamp(std::round(full / std::pow(10.0, d)), 0.0, full);
      // A table shorter than the scan's range repeats its last entry; it must have at least one,
      // or size() - 1 wraps around.
      const size_t i = std::min(t.size() - 1, static_cast<size_t>(level));
      s += Format("%.1f,%.1f ", axis.X(d), Y(t[i] / outTop));
    }
    s += "\"/>\n";
  }
  return s;
}

std::string Frame(const Axis& axis) {
  std::string s =
      Format("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#444\"/>\n",
             kLeft, kTop, kPlotW, kPlotH);
  const double step = axis.hi - axis.lo > 2.0 ? 0.5 : axis.hi - axis.lo > 1.0 ? 0.2 : 0.1;
  // The 1e-9 tolerances keep a label on either end of the axis from being lost to rounding.
  for (double d = std::ceil(axis.lo / step - 1e-9) * step; d <= axis.hi + 1e-9; d += step)
    s += Format("<text x=\"%.1f\" y=\"%g\" text-anchor=\"middle\">%.1f</text>\n", axis.X(d),
                kTop + kPlotH + 16, std::round(d * 10) / 10 + 0.0);  // never "-0.0"
  for (int k = 0; k <= 255; k += 51)
    s += Format("<text x=\"%g\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6,
                Y(k / 255.0) + 4, k);
  s += Format(
      "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">negative density of the stored levels "
      "(log10 of full scale / level; a gamma-encoded scan's are encoded)</text>\n",
      kLeft + kPlotW / 2, kH - 12);
  s += Format(
      "<text x=\"16\" y=\"%g\" transform=\"rotate(-90 16 %g)\" text-anchor=\"middle\">output "
      "level (8-bit scale)</text>\n",
      kTop + kPlotH / 2, kTop + kPlotH / 2);
  return s;
}

// Quotes pass unchanged, so the result suits text between tags, not attribute values.
std::string Escape(const std::string& text) {
  std::string s;
  for (char ch : text) {
    if (ch == '<')
      s += "&lt;";
    else if (ch == '>')
      s += "&gt;";
    else if (ch == '&')
      s += "&amp;";
    else
      s += ch;
  }
  return s;
}

std::string Legend(const CurvesPlot& plot) {
  std::string s;
  const double x = kLeft + kPlotW + 16;
  for (int c = 0; c < 3; ++c) {
    const double y = kTop + 14 + 20 * c;
    s += Format("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke-width=\"2\" ", x, y - 4,
                x + 22, y - 4);
    s += std::string("stroke=\"") + kColours[c] + "\"/>\n";
    s += Format("<text x=\"%g\" y=\"%g\">", x + 28, y) + kNames[c] + " curve</text>\n";
  }
  for (int c = 0; c < 3; ++c) {
    const double y = kTop + 74 + 20 * c;
    s += Format("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke-width=\"1\" ", x, y - 4,
                x + 22, y - 4);
    s += std::string("stroke=\"") + kColours[c] + "\" stroke-dasharray=\"" + kDashes[c] + "\"/>\n";
    s += Format("<text x=\"%g\" y=\"%g\">", x + 28, y) + kNames[c] + " histogram</text>\n";
  }
  s += Format("<text x=\"%g\" y=\"%g\">", x, kTop + 140) + Escape(plot.method) + "</text>\n";
  return s;
}

}  // namespace

std::string CurvesSvg(const Image& scan, const CurvesPlot& plot) {
  const Axis axis = DensityAxis(scan);
  std::string s = Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g "
      "%g\" font-family=\"sans-serif\" font-size=\"11\">\n",
      kW, kH, kW, kH);
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += Format("<text x=\"%g\" y=\"18\" font-size=\"14\">", kLeft) +
       "Tone curves: " + Escape(plot.method) + "</text>\n";
  // Notes go at 33 and 45; a third would fall at 57, inside the plot.
  for (size_t i = 0; i < plot.notes.size() && i < 2; ++i)
    s += Format("<text x=\"%g\" y=\"%g\">", kLeft, 33.0 + 12 * i) + Escape(plot.notes[i]) +
         "</text>\n";
  // Later pieces paint over earlier ones, so the curves stay visible above the histograms.
  s += Histograms(scan, axis) + Curves(scan, plot, axis) + Marks(plot, axis) + Frame(axis) +
       Legend(plot);
  s += "</svg>\n";
  return s;
}

}  // namespace scancolor::frontend
