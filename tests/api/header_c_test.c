/* The public header must compile as C. */
#include "scancolor/scancolor.h"

int scancolor_header_c_kinds(void) { return ICC_KIND_MRGB16_CURVES + ICC_PIX_NONE + TETRA_ICC; }
