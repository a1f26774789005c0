// Writes seed inputs for prepare_fuzzer into the folder named by argv[1]:
// the fixture sample profiles and every further profile file named after
// the folder (the profiles the system installs, read at run time and never
// kept), each behind option bytes for every use.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/profile_writer.h"
#include "seed_util.h"

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv, true)) return 2;
  std::vector<std::vector<uint8_t>> profiles = fixtures::SampleProfiles();
  for (int k = 2; k < argc; ++k) {
    std::vector<uint8_t> p = seeds::ReadFile(argv[k]);
    if (!p.empty()) profiles.push_back(std::move(p));
  }
  // Grid 3 for any use, a source and a destination; a destination's
  // relative intent in XYZ with compensation; a resampled grid 5.
  const uint8_t options[][2] = {{0x01, 0}, {0x05, 0}, {0x09, 0}, {0xd9, 0}, {0x02, 1}};
  for (const auto& profile : profiles) {
    for (const auto& o : options) {
      seeds::Writer w;
      w.U8(o[0]).U8(o[1]).Append(profile);
      if (!folder.Save(w.bytes, "")) return 1;
    }
  }
  return 0;
}
