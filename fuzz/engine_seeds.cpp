// Writes seed inputs for engine_fuzzer into the folder named by argv[1]:
// every kind and source mode over the sample profiles, and each further
// profile file named after the folder (the profiles the system installs,
// read at run time) as the source and as the destination of a chain.
#include <cstdio>
#include <string>
#include <vector>

#include "../tools/sample_profiles.h"
#include "seed_util.h"

namespace {

struct Chain {
  int32_t source, destination, srcMode, kind;
};

std::vector<uint8_t> Seed(const Chain& c, const std::vector<uint8_t>& a,
                          const std::vector<uint8_t>& b) {
  seeds::Writer w;
  w.Range(c.source, 0).Range(c.destination, 0).Range(0, -1).Range(c.srcMode, -1);
  // Intent 0; lightness, chroma and hue shifts (in quarters) for the matrix
  // kinds, which apply them.
  const bool shifts = c.kind >= 8;
  w.Range(c.kind, -1).U8(shifts ? 8 : 0).U8(shifts ? 0xf4 : 0).U8(shifts ? 40 : 0);
  w.Range(1, 0).Range(c.srcMode, 0).Range(c.kind, 0);  // then intent 1
  w.Range(256, 0).Range(7, 0);                         // 256-entry curves, 7 pixels
  w.U32(uint32_t(a.size())).Append(a).Append(b);
  return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv, true)) return 2;
  const std::vector<uint8_t> scanner = scancolor_samples::ScannerProfile(5, 16);
  const std::vector<uint8_t> display = scancolor_samples::DisplayProfile(5, 16);
  const std::vector<uint8_t> press = scancolor_samples::PressProfile(5, 16);
  std::vector<std::vector<uint8_t>> out;
  // Fuzzed bytes at both ends: the scanner into the display or the press.
  for (int32_t kind : {0, 1, 2, 3, 8, 9, 10, 11, 12, 13})
    for (int32_t mode = 0; mode < 4; ++mode)
      out.push_back(Seed({0, 0, mode, kind}, scanner, display));
  for (int32_t kind : {4, 5})
    for (int32_t mode = 0; mode < 4; ++mode)
      out.push_back(Seed({0, 0, mode, kind}, scanner, press));
  for (int k = 2; k < argc; ++k) {
    const std::vector<uint8_t> p = seeds::ReadFile(argv[k]);
    if (p.empty()) continue;
    out.push_back(Seed({0, 2, 0, 0}, p, {}));  // the profile into the sample display
    out.push_back(Seed({0, 1, 1, 8}, p, {}));  // into "NULL", matrix RGB
    out.push_back(Seed({2, 0, 0, 1}, {}, p));  // the sample scanner into the profile
    out.push_back(Seed({1, 0, 2, 4}, {}, p));  // "Lab" into the profile, CMYK
  }
  for (const auto& seed : out)
    if (!folder.Save(seed)) return 1;
  return 0;
}
