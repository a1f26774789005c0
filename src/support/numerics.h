// Support routines shared by the spline and the numerical routines: the
// hard-error exit and a vector allocator for 1-based (or any-based) arrays.
#pragma once

#include <cstdint>

// Writes "Numerical Recipes run-time error...", the message and
// "...now exiting to system..." as three lines on standard error, then ends
// the process with exit(1), so the C library's exit processing (the
// library's global destructors among it) still runs.
[[noreturn]] void numerror(const char* message);

// A vector of doubles indexed lo..hi (the block holds one spare element).
// No memory ends the process through numerror's three lines with
// "allocation failure in dvector()".
double* dvector(int32_t lo, int32_t hi);

// Releases a vector from dvector(lo, hi) with the same lo and hi.
void dvector_free(double* v, int32_t lo, int32_t hi);
