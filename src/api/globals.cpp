#include "api/globals.h"

#include "api/global_engines.h"
#include "scancolor/scancolor.h"

// Constructed in this order when the library is loaded and destroyed in the
// reverse order when it is unloaded.
TetraLut g_TetraLut;
CIccEngine g_IccEngine;
CNegative g_Negative;

int32_t g_TetraMode = TETRA_NONE;

namespace scancolor {

CIccEngine& GlobalIccEngine() { return g_IccEngine; }
CNegative& GlobalNegative() { return g_Negative; }
TetraLut& GlobalTetraLut() { return g_TetraLut; }

}  // namespace scancolor
