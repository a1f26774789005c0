// Writes seed inputs for negative_fuzzer into the folder named by argv[1]: a
// small orange-masked frame at both depths, whole and in a region, behind
// the call sequences a driver makes (measure, analyse, tables, convert) and
// with short and long exposure tables; then wide frames drawn from a few
// numbers or tiled, flat and noisy.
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

// The header: size, depth, region, the kernels' form (the last one the
// machine has: 255 modulo their count), the kernels' selection window, then
// the pixels' form.
seeds::Writer Header(int32_t width, int32_t height, int32_t bits, const int32_t region[4],
                     uint8_t pixelForm) {
  seeds::Writer w;
  w.Range(width, 0).Range(height, 0).U8(bits == 16 ? 1 : 0);
  for (int k = 0; k < 4; ++k) w.Range(region[k], -4);
  // A selection window over the middle levels for the kernels' check.
  w.U8(255);
  for (int v : {40, 30, 20, 220, 200, 180, width >= 256 ? 0x83 : 0}) w.U8(uint8_t(v));
  return w.U8(pixelForm);
}

seeds::Writer Frame(int32_t bits, bool region) {
  const int32_t whole[4] = {0, 0, kWidth, kHeight}, inner[4] = {3, 2, 24, 18};
  return Header(kWidth, kHeight, bits, region ? inner : whole, 0).Append(FramePixels(bits));
}

// A wide frame drawn from a few numbers: a film base border, flat steps
// towards the dark end (runs of close levels for the histogram's segments)
// and noise (runs that are not).
seeds::Writer Scene(int32_t width, int32_t height, int32_t bits, int32_t stepWidth, uint8_t noise,
                    int32_t steps = 24) {
  const int32_t whole[4] = {0, 0, width, height};
  seeds::Writer w = Header(width, height, bits, whole, 2);
  for (uint8_t v : {210, 150, 95, 30, 20, 12}) w.U8(v);
  w.Range(stepWidth, 1).Range(8, 1).Range(4, 0).Range(steps, 1).U8(noise).U32(0x9e3779b9u);
  return w;
}

// A wide frame of one repeated tile of bytes.
seeds::Writer Tile(int32_t width, int32_t height, int32_t bits) {
  const int32_t region[4] = {8, 4, width - 16, height - 8};
  seeds::Writer w = Header(width, height, bits, region, 1);
  std::vector<uint8_t> tile = FramePixels(bits);
  tile.resize(3 * 7 * size_t(bits / 8) * 61);  // not a whole number of rows
  return w.Range(int32_t(tile.size()), 1).Append(tile);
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
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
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
  // Wide frames: rows of 128 pixels and more, flat and noisy, both depths;
  // rows of one level long enough to fill the histogram's byte counters.
  for (int32_t bits : {8, 16}) {
    for (const auto& scene :
         {Scene(520, 96, bits, 160, 0), Scene(256, 64, bits, 40, 3), Scene(384, 48, bits, 512, 40),
          Tile(300, 80, bits), Scene(8320, 4, bits, 512, 0, 1), Scene(8448, 5, bits, 512, 1, 2)}) {
      seeds::Writer w = scene;
      w.U8(1).U8(0);
      Tables(w, true, bits, 220);
      w.U8(4).U8(8);
      out.push_back(w.bytes);
    }
  }
  // The analysis again on the frame held, and a file of given bytes (a
  // TIFF header and little else) converted.
  {
    seeds::Writer w = Frame(8, false);
    w.U8(0).U8(240).U8(248).Range(12, 0);
    for (uint8_t v : {0x49, 0x49, 42, 0, 8, 0, 0, 0, 0, 0, 0, 0}) w.U8(v);
    out.push_back(w.bytes);
  }
  for (const auto& seed : out)
    if (!folder.Save(seed)) return 1;
  return 0;
}
