// Writes seed inputs for tiff_fuzzer into the folder named by argv[1]: the
// fixture TIFFs (8- and 16-bit RGB, other sample counts and depths, height
// 0, a short strip, a compressed one) behind each mode byte: every
// conversion set-up, and the row mode.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/tiff_writer.h"
#include "seed_util.h"
#include "support/CTiff.h"

namespace {

std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits) {
  fixtures::RawTiff t;
  t.width = w;
  t.height = h;
  t.samples = samples;
  t.bits = bits;
  t.pixels = fixtures::PatternPixels(w, h, samples, bits == 16 ? 16 : 8, w * 7 + h);
  t.pixels.resize(size_t(w) * h * samples * bits / 8);
  return t.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
  std::vector<std::vector<uint8_t>> tiffs = {
      Raw(7, 3, 3, 8), Raw(5, 2, 3, 16), Raw(4, 2, 4, 8),  Raw(6, 2, 1, 8),
      Raw(8, 2, 3, 1), Raw(3, 0, 3, 8),  Raw(2, 2, 3, 32),
  };
  {
    fixtures::RawTiff t;
    t.width = 4;
    t.height = 3;
    t.pixels = fixtures::PatternPixels(4, 3, 3, 8);
    t.stripByteCount = 20;
    tiffs.push_back(t.Bytes());
    t.stripByteCount = -1;
    t.extra = {{259, 3, 1, 5}};  // a second Compression entry: LZW
    tiffs.push_back(t.Bytes());
  }
  {
    // What CTiff itself writes, 16-bit with 4 samples.
    const std::string path = folder.Path() + "/ctiff.tmp";
    if (fixtures::WriteCTiff(path, 3, 2, 4, 16, fixtures::PatternPixels(3, 2, 4, 16))) {
      tiffs.push_back(seeds::ReadFile(path));
      std::remove(path.c_str());
    }
  }
  // Mode bytes: 2k for conversion set-up k (16 of them), 1 for the rows.
  for (size_t i = 0; i < tiffs.size(); ++i) {
    for (int mode = 0; mode < 32; ++mode) {
      if (mode % 2 == 1 && mode != 1) continue;
      std::vector<uint8_t> seed;
      seed.push_back(uint8_t(mode));
      seed.insert(seed.end(), tiffs[i].begin(), tiffs[i].end());
      if (!folder.Save(seed)) return 1;
    }
  }
  return 0;
}
