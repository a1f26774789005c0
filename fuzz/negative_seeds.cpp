// Writes seed inputs for negative_fuzzer into the folder named by argv[1]: a
// small orange-masked frame at both depths, whole and in a region, behind
// the call sequences a driver makes (measure, analyse, tables, convert) and
// with short and long exposure tables.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_util.h"

namespace {

constexpr int32_t kWidth = 32, kHeight = 24;

// A colour negative: film base near (210, 150, 95), denser towards black.
std::vector<uint8_t> FramePixels(int32_t bits) {
  std::vector<uint8_t> p;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const int v = (x * 8 + y * 7) % 200;
      const int rgb[3] = {210 - v * 3 / 4, 150 - v / 2, 95 - v * 2 / 5};
      for (int c = 0; c < 3; ++c) {
        if (bits == 16) p.push_back(uint8_t(rgb[c] * 37));  // low byte first
        p.push_back(uint8_t(rgb[c]));
      }
    }
  return p;
}

seeds::Writer Frame(int32_t bits, bool region) {
  seeds::Writer w;
  w.Range(kWidth, 0).Range(kHeight, 0).U8(bits == 16 ? 1 : 0);
  if (region)
    w.Range(3, -4).Range(2, -4).Range(24, -4).Range(18, -4);
  else
    w.Range(0, -4).Range(0, -4).Range(kWidth, -4).Range(kHeight, -4);
  return w.Append(FramePixels(bits));
}

void Tables(seeds::Writer& w, bool final, int32_t bits, int32_t gamma) {
  w.U8(final ? 3 : 2).U8(bits == 16 ? 1 : 0).Range(gamma, -10);
}

void Exposure(seeds::Writer& w, int32_t count) {
  w.U8(6);
  for (int c = 0; c < 3; ++c) {
    w.Range(count, -2);
    for (int32_t k = 0; k < count; ++k) w.U16(uint16_t(10 * k + c));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::vector<uint8_t>> out;
  for (int32_t bits : {8, 16})
    for (bool region : {false, true}) {
      // A driver's sequence: measurement pass, analysis, tables, convert.
      seeds::Writer w = Frame(bits, region);
      w.U8(1).U8(0);
      Tables(w, false, bits, 220);
      Tables(w, true, bits, 180);
      w.U8(4).U8(8);
      out.push_back(w.bytes);
      // Adjusted, with exposure tables short and full, then caller tables.
      seeds::Writer a = Frame(bits, region);
      Exposure(a, 10);
      a.U8(7);
      for (int32_t v : {20, -30, 5, 0, -100}) a.Range(v, -150);
      a.U8(1);
      Exposure(a, 256);
      a.U8(0).U8(5);
      for (int k = 0; k < 768; ++k) a.U8(uint8_t(255 - k % 256));
      a.U8(1).U8(4);
      out.push_back(a.bytes);
    }
  for (size_t k = 0; k < out.size(); ++k)
    if (!seeds::Save(dir + "/seed_" + std::to_string(k) + ".bin", out[k])) {
      std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
      return 1;
    }
  return 0;
}
