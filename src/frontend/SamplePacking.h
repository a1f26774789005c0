// Samples between an image's rows and the engines' buffers, in one place:
// RGB and Lab into the ICC engine's three-sample layout (TIFF CIELab holds a
// and b signed, ICCLab 8-bit offset binary, the engine's 16-bit Lab tables
// have 0 at 0x8000), results back with the extra samples (alpha) carried
// over and rescaled to the result's depth, and a negative's output tables
// applied to a scan's samples.
#pragma once

#include <cstdint>
#include <vector>

namespace scancolor::frontend {

// The form of the samples on each side.
struct SampleLayout {
  uint16_t inSamples = 3;  // per pixel in the image, extra samples included
  bool in16 = false;
  bool lab = false;     // CIELab (a, b signed)
  uint8_t abFlip8 = 0;  // 0x80 for 8-bit ICCLab (offset binary)
  // One grey sample, fed to the engine as R = G = B (min-is-white turned
  // round first, so that the engine always sees min-is-black).
  bool grey = false;
  bool greyInverted = false;
  uint16_t extras = 0;  // extra samples, the last ones of each pixel
  int outColor = 3;     // result colour samples (3 or 4)
  // The engine's three results are one grey (a grey destination prepared as
  // RGB): the first is written, as the result's one colour sample.
  bool outGrey = false;
  int outBits = 8;  // 8 or 16
};

// `n` pixels of `in` into the engine's 8- or 16-bit buffer (three samples
// each; a grey sample three times).
void PackForEngine(const SampleLayout& layout, const uint8_t* in, uint64_t n, uint8_t* b8,
                   uint16_t* b16);

// The engine's `n` results (from b8 for 8-bit results, b16 for 16-bit) into
// `out`, with `in`'s extra samples after the colour ones.
void UnpackFromEngine(const SampleLayout& layout, const uint8_t* in, uint64_t n, const uint8_t* b8,
                      const uint16_t* b16, uint8_t* out);

// One table per channel over the first three samples of each of `pixels`
// pixels (`stride` samples a pixel, the rest skipped): 8- or 16-bit in
// (`in16`), the tables' entries written as 16-bit samples, or as 8-bit ones
// shifted right by `shift` (8 for 16-bit tables into an 8-bit result, 0 for
// 8-bit tables).
void ApplyChannelTables(const uint8_t* in, bool in16, uint16_t stride, uint64_t pixels,
                        const std::vector<uint16_t> tables[3], bool out16, int shift, uint8_t* out);

}  // namespace scancolor::frontend
