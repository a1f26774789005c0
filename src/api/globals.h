// The library's global state: one instance of each engine, shared by every
// export. Defined in globals.cpp, the only translation unit that constructs
// them, so that their order of construction is fixed.
#pragma once

#include <cstdint>

#include "icc/engine/CIccEngine.h"
#include "negative/CNegative.h"
#include "tetra/TetraLut.h"

extern TetraLut g_TetraLut;
extern CIccEngine g_IccEngine;
extern CNegative g_Negative;
// Which path ColorMatch_Tetra takes: TETRA_NONE, TETRA_TABLE or TETRA_ICC.
extern int32_t g_TetraMode;
