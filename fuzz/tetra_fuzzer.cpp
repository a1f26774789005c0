// The tetrahedral table on fuzzed .dat bytes: a file shorter than a table,
// exactly one or longer, with the input's bytes as its grid; then the
// channel order, the gamma and pixels. Every pixel Match converts must be
// what Interpolate and the output table give (the integer form against its
// plain reference), and a refused file must leave the previous table.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "tetra/TetraLut.h"

namespace {

constexpr size_t kTableFile = size_t(TetraLut::kHeaderBytes) + TetraLut::kGridBytes;

std::vector<uint8_t> DatBytes(fuzz::Input& in) {
  const int32_t shape = in.Range(0, 2);
  const size_t delta = 1 + in.U16() % 2000;
  size_t length = kTableFile;
  if (shape == 0) length = delta > kTableFile ? 0 : kTableFile - delta;
  if (shape == 2) length = kTableFile + delta;
  // The input's remaining bytes, repeated to the length (a ramp when none).
  std::vector<uint8_t> seed = in.Bytes(4096);
  std::vector<uint8_t> file(length);
  for (size_t k = 0; k < length; ++k) file[k] = seed.empty() ? uint8_t(k) : seed[k % seed.size()];
  return file;
}

void CheckPixels(const TetraLut& lut, const uint8_t* in, const uint8_t* out, size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* s = in + 3 * p;
    int o[3];
    uint8_t want[3];
    if (lut.channelOrder == 1) {
      lut.Interpolate(s[0], s[1], s[2], &o[0], &o[1], &o[2]);
      for (int c = 0; c < 3; ++c) want[c] = uint8_t(lut.outputTable[o[c]]);
    } else {
      lut.Interpolate(s[2], s[1], s[0], &o[0], &o[1], &o[2]);
      for (int c = 0; c < 3; ++c) want[2 - c] = uint8_t(lut.outputTable[o[c]]);
    }
    if (std::memcmp(want, out + 3 * p, 3) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto lut = std::make_unique<TetraLut>();
  lut->channelOrder = in.Range(-1, 2);
  lut->gamma = in.U16();
  std::vector<uint8_t> pixels = in.Bytes(3 * 64 + 2);  // trailing bytes are left alone
  const std::vector<uint8_t> file = DatBytes(in);
  const std::string path = fuzz::WriteScratch("table.dat", file);
  if (path.empty()) return 0;
  lut->fileName = path.c_str();
  const int32_t before = lut->grid[TetraLut::kGridBytes - 1];
  const int r = lut->LoadTable();
  if (r != (file.size() >= kTableFile ? 1 : 0)) __builtin_trap();
  if (r == 0 && lut->grid[TetraLut::kGridBytes - 1] != before) __builtin_trap();
  lut->fileName = nullptr;

  std::vector<uint8_t> out = pixels;
  if (lut->Match(out.data(), uint32_t(out.size())) != 1) __builtin_trap();
  const size_t whole = pixels.size() / 3;
  CheckPixels(*lut, pixels.data(), out.data(), whole);
  if (!std::equal(pixels.begin() + long(3 * whole), pixels.end(), out.begin() + long(3 * whole)))
    __builtin_trap();
  return 0;
}
