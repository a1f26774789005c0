// Writes seed profiles for profile_fuzzer into the folder named by argv[1]:
// the sample profiles of the test fixtures, a few edge shapes, and every
// further profile file named after the folder (the profiles the system
// installs, read at run time and never kept).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/profile_writer.h"
#include "seed_util.h"

using fixtures::Sig;

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv, true)) return 2;
  std::vector<std::vector<uint8_t>> profiles = fixtures::SampleProfiles();

  fixtures::ProfileWriter empty;  // no tags at all
  profiles.push_back(empty.Bytes());

  fixtures::ProfileWriter rgb = fixtures::OutputProfile(
      Sig("RGB "), fixtures::LabToDeviceLut(3, 2, fixtures::IdentityNodes(3, 2), 2));
  rgb.Add(Sig("B2A0"), fixtures::MakeLut8({3, 3, 2}, nullptr));  // duplicate signature
  rgb.Add(Sig("A2B0"), std::vector<uint8_t>()).Last().sameDataAs = 1;
  rgb.fileOrder = {3, 2, 1, 0};
  profiles.push_back(rgb.Bytes());

  fixtures::ProfileWriter curves;
  curves.Add(Sig("rTRC"), fixtures::CurvBytes({}));
  curves.Add(Sig("gTRC"), fixtures::CurvBytes({256}));
  curves.Add(Sig("bTRC"), fixtures::CurvBytes({0, 20000, 65535}));
  curves.Add(Sig("kTRC"), fixtures::CurvBytes({7}));
  profiles.push_back(curves.Bytes());

  for (int k = 2; k < argc; ++k) {
    std::vector<uint8_t> p = seeds::ReadFile(argv[k]);
    if (!p.empty()) profiles.push_back(std::move(p));
  }

  for (const auto& seed : profiles)
    if (!folder.Save(seed, ".icc")) return 1;
  return 0;
}
