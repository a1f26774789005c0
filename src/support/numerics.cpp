#include "support/numerics.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

void numerror(const char* message) {
  std::fputs("Numerical Recipes run-time error...\n", stderr);
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::exit(1);
}

double* dvector(int32_t lo, int32_t hi) {
  // hi - lo + 2 elements, counted in 64 bits; an empty or reversed range
  // still gets its one spare element rather than a negative size.
  int64_t count = static_cast<int64_t>(hi) - lo + 2;
  if (count < 1) count = 1;
  if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(double))
    numerror("allocation failure in dvector()");
  double* block = static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double)));
  if (block == nullptr) numerror("allocation failure in dvector()");
  // Index lo falls on the block's second element, the first being the spare.
  return block + 1 - static_cast<ptrdiff_t>(lo);
}

void dvector_free(double* v, int32_t lo, int32_t hi) {
  (void)hi;
  if (v == nullptr) return;
  std::free(v + static_cast<ptrdiff_t>(lo) - 1);
}
