// Sample ICC profiles made in code (version 2, 16-bit lookup tables, Lab
// connection space): an sRGB-like scanner input profile, an sRGB-like display
// profile with three intents and a simple press CMYK profile. The demo
// converts its chart with them; the TIFF fuzz target sets the engine up with
// small versions. Header only, with no dependency on the library beyond its
// header-only signature helper, so that any program can include it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/Signature.h"

namespace scancolor_samples {

using scancolor::FourCC;

namespace detail {

inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline uint32_t S15(double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); }
inline uint16_t Unit16(double v) {
  return uint16_t(std::lround(65535.0 * std::min(1.0, std::max(0.0, v))));
}

// D50 white of the connection space.
constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};

inline double SrgbDecode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double SrgbEncode(double v) {
  v = std::min(1.0, std::max(0.0, v));
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Linear sRGB to D50 XYZ (Bradford-adapted) and back.
inline void RgbToXyz(const double* rgb, double* xyz) {
  static const double m[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                 {0.2225045, 0.7168786, 0.0606169},
                                 {0.0139322, 0.0971045, 0.7141733}};
  for (int r = 0; r < 3; ++r) xyz[r] = m[r][0] * rgb[0] + m[r][1] * rgb[1] + m[r][2] * rgb[2];
}
inline void XyzToRgb(const double* xyz, double* rgb) {
  static const double m[3][3] = {{3.1338561, -1.6168667, -0.4906146},
                                 {-0.9787684, 1.9161415, 0.0334540},
                                 {0.0719453, -0.2289914, 1.4052427}};
  for (int r = 0; r < 3; ++r) rgb[r] = m[r][0] * xyz[0] + m[r][1] * xyz[1] + m[r][2] * xyz[2];
}

inline void XyzToLab(const double* xyz, double* lab) {
  auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : t * (24389.0 / 27 / 116) + 16.0 / 116;
  };
  const double fx = f(xyz[0] / kWhite[0]), fy = f(xyz[1] / kWhite[1]), fz = f(xyz[2] / kWhite[2]);
  lab[0] = 116 * fy - 16;
  lab[1] = 500 * (fx - fy);
  lab[2] = 200 * (fy - fz);
}
inline void LabToXyz(const double* lab, double* xyz) {
  auto g = [](double t) {
    return t > 6.0 / 29 ? t * t * t : (t - 16.0 / 116) * (27.0 * 116 / 24389);
  };
  const double fy = (lab[0] + 16) / 116;
  xyz[0] = kWhite[0] * g(fy + lab[1] / 500);
  xyz[1] = kWhite[1] * g(fy);
  xyz[2] = kWhite[2] * g(fy - lab[2] / 200);
}

// The 16-bit Lab of the tables: L 0..100 over 0..65535, a and b with 0 at
// 0x8000 and 256 per unit.
inline void EncodeLab(const double* lab, uint16_t* out) {
  out[0] = Unit16(lab[0] / 100.0);
  for (int c = 1; c < 3; ++c) {
    out[c] = uint16_t(std::lround(std::min(65535.0, std::max(0.0, 32768.0 + 256.0 * lab[c]))));
  }
}
inline void DecodeLab(const uint16_t* v, double* lab) {
  lab[0] = v[0] * 100.0 / 65535.0;
  lab[1] = (v[1] - 32768.0) / 256.0;
  lab[2] = (v[2] - 32768.0) / 256.0;
}

// An 'mft2' tag of 3 inputs and `outputs` outputs with identity curves of
// `entries` entries; `node` gets the 16-bit grid coordinates of each node
// (first input slowest) and writes the node's outputs.
template <typename NodeFn>
std::vector<uint8_t> Lut16(int outputs, int grid, int entries, NodeFn node) {
  std::vector<uint8_t> b;
  Put32(b, FourCC("mft2"));
  Put32(b, 0);
  b.push_back(3);
  b.push_back(uint8_t(outputs));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Put32(b, r == c ? 0x10000 : 0);
  Put16(b, uint32_t(entries));
  Put16(b, uint32_t(entries));
  auto curve = [&] {
    for (int k = 0; k < entries; ++k) Put16(b, Unit16(double(k) / (entries - 1)));
  };
  for (int c = 0; c < 3; ++c) curve();
  uint16_t in[3], out[4];
  for (int i = 0; i < grid; ++i)
    for (int j = 0; j < grid; ++j)
      for (int k = 0; k < grid; ++k) {
        in[0] = Unit16(double(i) / (grid - 1));
        in[1] = Unit16(double(j) / (grid - 1));
        in[2] = Unit16(double(k) / (grid - 1));
        node(in, out);
        for (int c = 0; c < outputs; ++c) Put16(b, out[c]);
      }
  for (int c = 0; c < outputs; ++c) curve();
  return b;
}

inline std::vector<uint8_t> Desc(const std::string& text) {
  std::vector<uint8_t> b;
  Put32(b, FourCC("desc"));
  Put32(b, 0);
  Put32(b, uint32_t(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  Put32(b, 0);
  Put32(b, 0);
  Put16(b, 0);
  b.push_back(0);
  b.insert(b.end(), 67, uint8_t(0));
  return b;
}

inline std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> b;
  Put32(b, FourCC("text"));
  Put32(b, 0);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

inline std::vector<uint8_t> Xyz(const double* xyz) {
  std::vector<uint8_t> b;
  Put32(b, FourCC("XYZ "));
  Put32(b, 0);
  for (int c = 0; c < 3; ++c) Put32(b, S15(xyz[c]));
  return b;
}

// A whole profile: the 128-byte header, the tag directory and the tags,
// each aligned to 4 bytes.
inline std::vector<uint8_t> Profile(
    uint32_t deviceClass, uint32_t colorSpace,
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& tags) {
  std::vector<uint8_t> b;
  Put32(b, 0);  // size, set at the end
  Put32(b, 0);
  Put32(b, 0x02100000);
  Put32(b, deviceClass);
  Put32(b, colorSpace);
  Put32(b, FourCC("Lab "));
  for (uint32_t v : {2024u, 1u, 1u, 0u, 0u, 0u}) Put16(b, v);
  Put32(b, FourCC("acsp"));
  for (int k = 0; k < 5; ++k) Put32(b, 0);     // platform, flags, manufacturer, model
  for (int k = 0; k < 8; ++k) b.push_back(0);  // attributes
  Put32(b, 0);                                 // rendering intent
  for (int c = 0; c < 3; ++c) Put32(b, S15(kWhite[c]));
  Put32(b, 0);  // creator
  b.resize(128, 0);
  Put32(b, uint32_t(tags.size()));
  size_t at = 132 + 12 * tags.size();
  std::vector<size_t> offsets;
  for (const auto& t : tags) {
    at = (at + 3) & ~size_t(3);
    offsets.push_back(at);
    at += t.second.size();
  }
  for (size_t k = 0; k < tags.size(); ++k) {
    Put32(b, tags[k].first);
    Put32(b, uint32_t(offsets[k]));
    Put32(b, uint32_t(tags[k].second.size()));
  }
  for (size_t k = 0; k < tags.size(); ++k) {
    b.resize(offsets[k], 0);
    b.insert(b.end(), tags[k].second.begin(), tags[k].second.end());
  }
  b.resize((b.size() + 3) & ~size_t(3), 0);
  const uint32_t size = uint32_t(b.size());
  for (int k = 0; k < 4; ++k) b[size_t(k)] = uint8_t(size >> (24 - 8 * k));
  return b;
}

inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> CommonTags(const std::string& name) {
  return {{FourCC("desc"), Desc(name)},
          {FourCC("wtpt"), Xyz(kWhite)},
          {FourCC("cprt"), Text("No copyright; sample data made by scancolor")}};
}

// Lab to display RGB; `chroma` scales a and b first (the saturation intent),
// `soft` rolls off the colours outside the gamut instead of clipping them
// (the perceptual intent).
inline void LabToDisplay(const uint16_t* in, double chroma, bool soft, double* rgb) {
  double lab[3], xyz[3], lin[3];
  DecodeLab(in, lab);
  lab[1] *= chroma;
  lab[2] *= chroma;
  LabToXyz(lab, xyz);
  XyzToRgb(xyz, lin);
  for (int c = 0; c < 3; ++c) {
    double v = lin[c];
    if (soft) v = v < 0 ? 0.02 * v : (v > 1 ? 1 + 0.02 * (v - 1) : v);
    rgb[c] = SrgbEncode(v);
  }
}

}  // namespace detail

// An input (scanner) profile for sRGB-encoded RGB: 'A2B0' maps RGB to Lab.
inline std::vector<uint8_t> ScannerProfile(int grid = 33, int entries = 256) {
  using namespace detail;
  auto tags = CommonTags("scancolor sample scanner RGB");
  tags.insert(tags.begin() + 1,
              {FourCC("A2B0"), Lut16(3, grid, entries, [](const uint16_t* in, uint16_t* out) {
                 double rgb[3], xyz[3], lab[3];
                 for (int c = 0; c < 3; ++c) rgb[c] = SrgbDecode(in[c] / 65535.0);
                 RgbToXyz(rgb, xyz);
                 XyzToLab(xyz, lab);
                 EncodeLab(lab, out);
               })});
  return Profile(FourCC("scnr"), FourCC("RGB "), tags);
}

// A display profile for sRGB: 'B2A0' perceptual (soft gamut edge), 'B2A1'
// relative colorimetric (clipped), 'B2A2' saturation (chroma x 1.2).
inline std::vector<uint8_t> DisplayProfile(int grid = 33, int entries = 256) {
  using namespace detail;
  auto table = [&](double chroma, bool soft) {
    return Lut16(3, grid, entries, [chroma, soft](const uint16_t* in, uint16_t* out) {
      double rgb[3];
      LabToDisplay(in, chroma, soft, rgb);
      for (int c = 0; c < 3; ++c) out[c] = Unit16(rgb[c]);
    });
  };
  auto tags = CommonTags("scancolor sample display RGB");
  tags.insert(tags.begin() + 1, {FourCC("B2A0"), table(1.0, true)});
  tags.insert(tags.begin() + 2, {FourCC("B2A1"), table(1.0, false)});
  tags.insert(tags.begin() + 3, {FourCC("B2A2"), table(1.2, false)});
  return Profile(FourCC("mntr"), FourCC("RGB "), tags);
}

// A press profile: Lab to display RGB, then CMY with grey taken into black
// (70 % grey component replacement) and a little dot gain held back.
inline std::vector<uint8_t> PressProfile(int grid = 33, int entries = 256) {
  using namespace detail;
  auto tags = CommonTags("scancolor sample press CMYK");
  tags.insert(tags.begin() + 1,
              {FourCC("B2A0"), Lut16(4, grid, entries, [](const uint16_t* in, uint16_t* out) {
                 double rgb[3];
                 LabToDisplay(in, 1.0, true, rgb);
                 double cmy[3];
                 for (int c = 0; c < 3; ++c) cmy[c] = 1.0 - rgb[c];
                 const double k = 0.7 * std::min(cmy[0], std::min(cmy[1], cmy[2]));
                 for (int c = 0; c < 3; ++c) out[c] = Unit16(std::pow(cmy[c] - k, 1.15));
                 out[3] = Unit16(std::pow(k, 1.15));
               })});
  return Profile(FourCC("prtr"), FourCC("CMYK"), tags);
}

}  // namespace scancolor_samples
