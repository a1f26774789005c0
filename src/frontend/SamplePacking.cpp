/*
 * Converts rows of pixels to and from the engine's three-sample buffers, and separately maps
 * samples through per-channel tables. PackForEngine and UnpackFromEngine are a pair around the
 * engine's work: both need the same layout and the same `in` rows, because the extra samples never
 * enter the engine and are fetched from `in` again afterwards. 16-bit samples in byte rows are
 * moved with memcpy, as those rows need not be aligned for uint16_t.
 */
#include "frontend/SamplePacking.h"

#include <cstring>

namespace scancolor::frontend {

// The input's depth picks the buffer: b16 is filled when in16 is set, otherwise b8, and the other
// is not touched.
void PackForEngine(const SampleLayout& layout, const uint8_t* in, uint64_t n, uint8_t* b8,
                   uint16_t* b16) {
  const uint16_t inSpp = layout.inSamples;
  if (layout.grey) {
    if (!layout.in16) {
      // XOR with all ones is 255 - v (0x30 becomes 0xCF); with 0 the sample passes unchanged.
      const uint8_t flip = layout.greyInverted ? 0xFF : 0;
      for (uint64_t i = 0; i < n; ++i, in += inSpp, b8 += 3) b8[0] = b8[1] = b8[2] = in[0] ^ flip;
      return;
    }
    const uint16_t flip = layout.greyInverted ? 0xFFFF : 0;
    for (uint64_t i = 0; i < n; ++i, in += 2 * inSpp, b16 += 3) {
      uint16_t v;
      std::memcpy(&v, in, sizeof v);
      b16[0] = b16[1] = b16[2] = uint16_t(v ^ flip);
    }
    return;
  }
  if (inSpp == 3 && !layout.lab) {
    // Already the library's layout.
    std::memcpy(layout.in16 ? static_cast<void*>(b16) : b8, in,
                size_t(n * 3 * (layout.in16 ? 2 : 1)));
    return;
  }
  if (!layout.in16) {
    uint8_t* to = b8;
    // With 0x80, an offset a of 0x7B (123 - 128 = -5) becomes the signed byte 0xFB. RGB with extra
    // samples also comes this way, with a flip of 0.
    const uint8_t flip = layout.abFlip8;
    for (uint64_t i = 0; i < n; ++i, in += inSpp, to += 3) {
      to[0] = in[0];
      to[1] = uint8_t(in[1] ^ flip);
      to[2] = uint8_t(in[2] ^ flip);
    }
    return;
  }
  // Moves signed zero to 0x8000, the engine's zero for a and b; L is never flipped.
  const uint16_t flip = layout.lab ? 0x8000 : 0;
  uint16_t* to = b16;
  for (uint64_t i = 0; i < n; ++i, in += 2 * inSpp, to += 3) {
    uint16_t v[3];
    std::memcpy(v, in, sizeof v);
    to[0] = v[0];
    to[1] = uint16_t(v[1] ^ flip);
    to[2] = uint16_t(v[2] ^ flip);
  }
}

void UnpackFromEngine(const SampleLayout& layout, const uint8_t* in, uint64_t n, const uint8_t* b8,
                      const uint16_t* b16, uint8_t* out) {
  const int s = layout.outColor, bits = layout.outBits;
  const uint16_t inSpp = layout.inSamples;
  const size_t extras = layout.extras, inColor = layout.grey ? 1 : 3;
  const size_t inBytes = layout.in16 ? 2 : 1, outBytes = bits == 8 ? 1 : 2;
  const uint8_t* from = bits == 8 ? b8 : reinterpret_cast<const uint8_t*>(b16);
  // A grey result is the first of the engine's three equal samples.
  const size_t colors = layout.outGrey ? 1 : size_t(s);
  const size_t engineColors = layout.outGrey ? 3 : size_t(s);
  // A grey result can't be copied whole: the engine's pixels are three samples apart, the written
  // ones 1 + extras.
  if (extras == 0 && !layout.outGrey) {
    std::memcpy(out, from, size_t(n * s * outBytes));
    return;
  }
  const size_t outSpp = colors + extras;
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t* px = out + i * outSpp * outBytes;
    std::memcpy(px, from + i * engineColors * outBytes, colors * outBytes);
    for (size_t e = 0; e < extras; ++e) {
      // For 16-bit RGB with one extra, pixel 2's extra is sample 2 * 4 + 3 = 11, at byte 22.
      const uint8_t* src = in + (i * inSpp + inColor + e) * inBytes;
      uint32_t v = src[0];
      if (layout.in16) {
        uint16_t v16;
        std::memcpy(&v16, src, 2);
        v = v16;
      }
      if (bits == 8) {
        // Scales with rounding, so that full stays full: 65535 gives 255 and 32768 gives 128.
        px[colors + e] = uint8_t(layout.in16 ? (v * 255 + 32767) / 65535 : v);
      } else {
        // 257 maps 255 to exactly 65535, and 128 to 0x8080.
        const uint16_t o = uint16_t(layout.in16 ? v : v * 257);
        std::memcpy(px + (colors + e) * 2, &o, 2);
      }
    }
  }
}

namespace {

template <typename In, typename Out>
void Apply(const uint8_t* bytes, uint8_t* outBytes, uint64_t pixels, uint16_t stride,
           const std::vector<uint16_t> t[3], int shift) {
  // The lookups are unchecked: each table needs an entry for every sample value that occurs, up to
  // 256 for 8-bit input and 65536 for 16-bit.
  const uint16_t *r = t[0].data(), *g = t[1].data(), *b = t[2].data();
  In px[3];
  Out o[3];
  // `stride` counts input samples, not bytes; the output is packed at three samples a pixel.
  for (uint64_t i = 0; i < pixels; ++i, bytes += stride * sizeof(In), outBytes += sizeof o) {
    std::memcpy(px, bytes, sizeof px);
    o[0] = static_cast<Out>(r[px[0]] >> shift);
    o[1] = static_cast<Out>(g[px[1]] >> shift);
    o[2] = static_cast<Out>(b[px[2]] >> shift);
    std::memcpy(outBytes, o, sizeof o);
  }
}

}  // namespace

void ApplyChannelTables(const uint8_t* in, bool in16, uint16_t stride, uint64_t pixels,
                        const std::vector<uint16_t> tables[3], bool out16, int shift,
                        uint8_t* out) {
  // out16 matters for 16-bit input only; 8-bit input gives 8-bit results, which sets the size
  // `out` needs.
  if (!in16) {
    Apply<uint8_t, uint8_t>(in, out, pixels, stride, tables, shift);
  } else if (out16) {
    Apply<uint16_t, uint16_t>(in, out, pixels, stride, tables, shift);
  } else {
    Apply<uint16_t, uint8_t>(in, out, pixels, stride, tables, shift);
  }
}

}  // namespace scancolor::frontend
