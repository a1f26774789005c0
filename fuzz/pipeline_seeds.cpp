// Writes seed inputs for pipeline_fuzzer into the folder named by argv[1]:
// small fixture TIFFs (8- and 16-bit RGB, four samples, grey, one pixel, a
// short strip, what the library's own writer makes) behind choice
// bytes for one and two threads, the input's compression and LZW.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/tiff_writer.h"
#include "seed_util.h"

namespace {

std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits) {
  fixtures::RawTiff t;
  t.width = w;
  t.height = h;
  t.samples = samples;
  t.bits = bits;
  if (samples == 1) t.photometric = 1;
  t.pixels = fixtures::PatternPixels(w, h, samples, bits, w * 5 + h);
  return t.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
  std::vector<std::vector<uint8_t>> tiffs = {
      Raw(9, 7, 3, 8), Raw(6, 5, 3, 16), Raw(5, 4, 4, 8), Raw(7, 3, 1, 8), Raw(1, 1, 3, 8),
  };
  {
    fixtures::RawTiff t;
    t.width = 4;
    t.height = 3;
    t.pixels = fixtures::PatternPixels(4, 3, 3, 8);
    t.stripByteCount = 20;
    tiffs.push_back(t.Bytes());
  }
  {
    const std::string path = folder.Path() + "/ctiff.tmp";
    if (fixtures::WriteCTiff(path, 6, 4, 3, 16, fixtures::PatternPixels(6, 4, 3, 16))) {
      tiffs.push_back(seeds::ReadFile(path));
      std::remove(path.c_str());
    }
  }
  for (const auto& tiff : tiffs) {
    for (const uint8_t choice : {0x00, 0x01, 0x08}) {
      seeds::Writer w;
      w.U8(choice).Append(tiff);
      if (!folder.Save(w.bytes, ".tif")) return 1;
    }
  }
  return 0;
}
