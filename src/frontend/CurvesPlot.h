// The tone curves plot of `scancolor negative --curves`: each channel's curve
// with the negative's density across (the way a film's curves are read) and
// the output level up, the scan's density histograms shaded behind, a legend
// and a title naming the method that drew the curves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/TiffIo.h"

namespace scancolor::frontend {

// A density the curves are defined by (the film base, black, white), marked
// on the density axis in its channel's colour.
struct PlotMark {
  double density = 0;
  int channel = 0;    // 0..2
  std::string label;  // "base", "black", "white"
};

struct CurvesPlot {
  std::string method;                             // "density method", "library method"
  std::vector<std::string> notes;                 // further lines under the title
  const std::vector<uint16_t>* tables = nullptr;  // three, one entry per input level
  int outBits = 8;                                // scale of the table values
  std::vector<PlotMark> marks;
};

// SVG text of the plot for `scan` (8- or 16-bit RGB).
std::string CurvesSvg(const Image& scan, const CurvesPlot& plot);

}  // namespace scancolor::frontend
