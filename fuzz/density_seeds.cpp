// Writes seed inputs for density_fuzzer into the folder named by argv[1]:
// film-model scans (a scene exposed on each model film, with and without a
// rebate, 8 and 16 bits) given byte for byte, and drawn frames (a border of
// film base, flat steps, noise), each through the method's steps and the
// front-end layer, alone and as a roll, with the settings text a run writes
// and ones a hand edited.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/film_model.h"
#include "seed_util.h"

namespace {

// flags: 1 layer, 2 settings from the text, 4 roll, 8 fixed exposure,
// 16 grey region, 32 a 16-bit positive, 64 x n which settings print.
seeds::Writer Header(uint32_t width, uint32_t height, int bits, uint8_t flags, uint8_t pixelForm) {
  seeds::Writer w;
  w.U8(flags).Range(int32_t(width), 0).Range(int32_t(height), 0).U8(bits == 16 ? 1 : 0);
  // A grey region in the frame's middle, the film gamma from the density
  // range, no adjustments, a display gamma of 2.2.
  w.Range(int32_t(width / 2), -2).Range(int32_t(height / 2), -2).Range(8, -2).Range(8, -2);
  w.Range(0, 0);
  for (int k = 0; k < 5; ++k) w.Range(0, -100);
  return w.Range(220, 1).U8(pixelForm);
}

const char kSettings[] =
    "scancolor negative settings 1\n"
    "# densities: red green blue\n"
    "base      0.250000 0.550000 0.850000\n"
    "shadow    0.050000 0.050000 0.060000\n"
    "highlight 1.700000 1.750000 1.800000\n"
    "middle    0.900000 0.950000 1.000000\n"
    "gamma     0.600000 0.620000 0.640000\n";
// Without gamma lines (an older file), a comment and a blank line.
const char kOlderSettings[] =
    "scancolor negative settings 1\n"
    "\n"
    "# from an earlier run\n"
    "base 0.3 0.6 0.9\n"
    "shadow 0 0 0\n"
    "highlight 1.5 1.5 1.5\n"
    "middle 0.8 0.8 0.8\n";

// Files a hand edited wrongly: a highlight below its shadow, a density far
// beyond any film, a negative gamma, a number that is none, a line short of
// its numbers.
const char* const kWrongSettings[] = {
    "scancolor negative settings 1\nbase 0.3 0.6 0.9\nshadow 0.5 0 0\nhighlight 0.4 1.5 1.5\n"
    "middle 0.8 0.8 0.8\n",
    "scancolor negative settings 1\nbase 12 0.6 0.9\nshadow 0 0 0\nhighlight 1.5 1.5 1.5\n"
    "middle 0.8 0.8 0.8\n",
    "scancolor negative settings 1\nbase 0.3 0.6 0.9\nshadow 0 0 0\nhighlight 1.5 1.5 1.5\n"
    "middle 0.8 0.8 0.8\ngamma 0.6 -1 0.6\n",
    "scancolor negative settings 1\nbase nan 0.6 0.9\nshadow 0 0 0\nhighlight 1.5 1.5 inf\n"
    "middle 0.8 0.8 0.8\n",
    "scancolor negative settings 1\nbase 0.3 0.6\n",
    "scancolor negative settings 1\nbase 0.3 0.6 0.9\nshadow 0 0 0\n",
};

void Text(seeds::Writer& w, const char* text) {
  const std::string s = text;
  w.Append(std::vector<uint8_t>(s.begin(), s.end()));
}

}  // namespace

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
  std::vector<std::vector<uint8_t>> out;
  const std::vector<fixtures::FilmCase> films = fixtures::ModelFilms();
  for (size_t k = 0; k < films.size(); ++k) {
    fixtures::SceneOptions scene;
    scene.width = 96;
    scene.height = 64;
    scene.seed = uint32_t(k + 1);
    const fixtures::Positive positive = fixtures::MakeScene(scene);
    for (int bits : {8, 16}) {
      fixtures::ScanOptions scan;
      scan.bits = bits;
      scan.rebate = k % 2 == 0 ? 6 : 0;
      scan.linear = bits == 16;
      const fixtures::Scan s = fixtures::ScanNegative(positive, films[k], scan);
      for (uint8_t flags : {uint8_t(0), uint8_t(1 | 16), uint8_t(2 | 4 | 64), uint8_t(2 | 128),
                            uint8_t(4 | 192), uint8_t(1 | 2 | 4 | 8)}) {
        if (bits == 16) flags |= 32;
        seeds::Writer w = Header(s.width, s.height, bits, flags, 0).Append(s.pixels);
        Text(w, k % 2 == 0 ? kSettings : kOlderSettings);
        out.push_back(w.bytes);
      }
    }
  }
  // Drawn frames: wide, with and without a border of film base, noisy.
  for (int bits : {8, 16})
    for (uint32_t border : {0u, 10u}) {
      seeds::Writer w = Header(640, 160, bits, uint8_t(border ? 1 | 2 : 4), 2);
      for (uint8_t v : {200, 140, 90, 20, 15, 10}) w.U8(v);
      w.Range(90, 1).Range(20, 1).Range(int32_t(border), 0).Range(12, 1).U8(bits == 16 ? 2 : 6);
      w.U32(0x2545f491u);
      Text(w, kSettings);
      out.push_back(w.bytes);
    }
  // Each wrong file, read by the method and by the layer, on the first
  // film's 8-bit scan.
  {
    fixtures::SceneOptions scene;
    scene.width = 64;
    scene.height = 48;
    fixtures::ScanOptions scan;
    scan.bits = 8;
    scan.linear = false;
    const fixtures::Scan s = fixtures::ScanNegative(fixtures::MakeScene(scene), films[0], scan);
    for (const char* text : kWrongSettings)
      for (uint8_t flags : {uint8_t(2 | 64), uint8_t(1 | 2)}) {
        seeds::Writer w = Header(s.width, s.height, 8, flags, 0).Append(s.pixels);
        Text(w, text);
        out.push_back(w.bytes);
      }
  }
  // Frames the method cannot measure: too small, film base only (alone
  // and as a roll, whose frames then all fail), and a grey region that
  // does not lie inside.
  {
    seeds::Writer tiny = Header(7, 8, 8, 0, 1);
    tiny.Range(3, 1).U8(200).U8(140).U8(90);
    out.push_back(tiny.bytes);
    for (uint8_t flags : {uint8_t(0), uint8_t(4 | 192)}) {
      seeds::Writer base = Header(200, 120, 8, flags, 2);
      for (uint8_t v : {200, 140, 90, 20, 15, 10}) base.U8(v);
      base.Range(10, 1).Range(10, 1).Range(0, 0).Range(1, 1).U8(0).U32(1);
      out.push_back(base.bytes);
    }
    seeds::Writer w = Header(160, 100, 8, 16, 2);
    for (uint8_t v : {200, 140, 90, 20, 15, 10}) w.U8(v);
    w.Range(30, 1).Range(10, 1).Range(6, 0).Range(9, 1).U8(4).U32(77);
    // The grey region moved past the frame's right edge.
    w.bytes[10] = uint8_t(160 + 2);
    out.push_back(w.bytes);
  }
  for (const auto& seed : out)
    if (!folder.Save(seed)) return 1;
  return 0;
}
