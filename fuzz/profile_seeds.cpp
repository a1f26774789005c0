// Writes seed profiles for profile_fuzzer into the folder named by argv[1]:
// the sample profiles of the test fixtures and a few edge shapes.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"

using fixtures::Sig;

namespace {

bool Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::vector<uint8_t>> seeds = fixtures::SampleProfiles();

  fixtures::ProfileWriter empty;  // no tags at all
  seeds.push_back(empty.Bytes());

  fixtures::ProfileWriter rgb = fixtures::OutputProfile(
      Sig("RGB "), fixtures::LabToDeviceLut(3, 2, fixtures::IdentityNodes(3, 2), 2));
  rgb.Add(Sig("B2A0"), fixtures::MakeLut8({3, 3, 2}, nullptr));  // duplicate signature
  rgb.Add(Sig("A2B0"), std::vector<uint8_t>()).Last().sameDataAs = 1;
  rgb.fileOrder = {3, 2, 1, 0};
  seeds.push_back(rgb.Bytes());

  fixtures::ProfileWriter curves;
  curves.Add(Sig("rTRC"), fixtures::CurvBytes({}));
  curves.Add(Sig("gTRC"), fixtures::CurvBytes({256}));
  curves.Add(Sig("bTRC"), fixtures::CurvBytes({0, 20000, 65535}));
  curves.Add(Sig("kTRC"), fixtures::CurvBytes({7}));
  seeds.push_back(curves.Bytes());

  for (size_t k = 0; k < seeds.size(); ++k)
    if (!Save(dir, "seed_" + std::to_string(k) + ".icc", seeds[k])) {
      std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
      return 1;
    }
  return 0;
}
