// Writes seed inputs for tetra_fuzzer into the folder named by argv[1]: each
// channel order and a few gammas, with a short, an exact and a long table
// file, over pixels that cross cell borders.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_util.h"

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
  for (int32_t order : {0, 1})
    for (uint16_t gamma : {0, 100, 180, 220})
      for (int32_t shape : {0, 1, 2}) {
        seeds::Writer w;
        w.Range(order, -1).U16(gamma);
        for (int k = 0; k < 3 * 64 + 2; ++k) w.U8(uint8_t(k * 41 + 7));
        w.Range(shape, 0).U16(shape == 1 ? 0 : 17);
        // A grid of bytes that rise along the table, as an identity's do.
        for (int k = 0; k < 99; ++k) w.U8(uint8_t(k * 8));
        if (!folder.Save(w.bytes)) return 1;
      }
  return 0;
}
