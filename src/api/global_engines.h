// Read access to the engines the exports share, for code built on the
// internal library (the program, the fuzz targets) that drives an export and
// then looks at the state it left. Such code never constructs or replaces
// them; it includes this header instead of globals.h.
#pragma once

class CIccEngine;
class CNegative;
class TetraLut;

namespace scancolor {

// The one instance behind the KS_Icc_* exports.
CIccEngine& GlobalIccEngine();
// The one instance behind the KS_Negative_* exports.
CNegative& GlobalNegative();
// The one instance behind the tetrahedral-table exports.
TetraLut& GlobalTetraLut();

}  // namespace scancolor
