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

struct CurvesPlot {
  std::string method;                             // "density method", "library method"
  std::vector<std::string> notes;                 // further lines under the title
  const std::vector<uint16_t>* tables = nullptr;  // three, one entry per input level
  int outBits = 8;                                // scale of the table values
};

// SVG text of the plot for `scan` (8- or 16-bit RGB).
std::string CurvesSvg(const Image& scan, const CurvesPlot& plot);

}  // namespace scancolor::frontend
