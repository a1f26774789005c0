// Synthetic scans of colour negatives, built in code for the converter's
// tests and benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace negative_images {

// Transmission of the orange mask per channel: the film base passes most red
// and least blue.
constexpr double kMask[3] = {0.95, 0.62, 0.38};

// The level of a negative sample (0..1 scale) for a scene reflectance v:
// density above the film base grows by 0.6 per decade of exposure above the
// deepest shadow the film records (2 %).
inline double NegativeTransmission(double v, int c) {
  if (v < 0.02) v = 0.02;
  return kMask[c] * std::pow(0.02 / v, 0.6);
}

// The scene of the chart at (x, y): a grey ramp in the top half, six colour
// patches and a black patch in the bottom half, with a small deterministic
// texture so that no two neighbours are equal.
inline void ChartScene(int32_t x, int32_t y, int32_t w, int32_t h, double rgb[3]) {
  const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
  if (fy < 0.5) {
    const double v = 0.02 + 0.88 * fx;
    rgb[0] = rgb[1] = rgb[2] = v;
  } else {
    static const double kPatches[7][3] = {
        {0.70, 0.20, 0.15}, {0.20, 0.60, 0.20}, {0.15, 0.20, 0.65}, {0.75, 0.70, 0.20},
        {0.60, 0.25, 0.60}, {0.45, 0.35, 0.30}, {0.02, 0.02, 0.02}};
    const int p = static_cast<int>(fx * 7) % 7;
    for (int c = 0; c < 3; ++c) rgb[c] = kPatches[p][c];
  }
  const uint32_t n = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  const double texture = ((n >> 8) % 1000) / 1000.0 * 0.02 - 0.01;
  for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * (1.0 + texture);
}

// An orange-masked, inverted chart: width x height RGB pixels at 8 or 16 bits
// (16-bit samples as host uint16_t, little-endian on every target). The
// outer tenth on each side is the rebate: bare film base.
inline std::vector<uint8_t> MaskedChart(int32_t w, int32_t h, int bits) {
  const size_t bytes = static_cast<size_t>(w) * h * 3 * (bits / 8);
  std::vector<uint8_t> out(bytes);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool rebate = x < w / 10 || x >= w - w / 10 || y < h / 10 || y >= h - h / 10;
      double rgb[3] = {0.02, 0.02, 0.02};
      if (!rebate) ChartScene(x - w / 10, y - h / 10, w - 2 * (w / 10), h - 2 * (h / 10), rgb);
      for (int c = 0; c < 3; ++c) {
        const double t = NegativeTransmission(rgb[c], c);
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        if (bits == 16) {
          const uint16_t s = static_cast<uint16_t>(t * 65535.0 + 0.5);
          std::memcpy(&out[2 * i], &s, 2);
        } else {
          out[i] = static_cast<uint8_t>(t * 255.0 + 0.5);
        }
      }
    }
  }
  return out;
}

// Every sample of an 8-bit frame at one level.
inline std::vector<uint8_t> Uniform8(int32_t w, int32_t h, uint8_t level) {
  return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, level);
}

}  // namespace negative_images
