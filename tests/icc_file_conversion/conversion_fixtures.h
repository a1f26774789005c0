// Profiles, images and engine set-up shared by the file conversion and
// adjustment tests. The tables are smooth but far from the identity, so that
// a result taken from the wrong buffer, channel or row cannot pass.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"
#include "fixtures/tiff_writer.h"
#include "scancolor/scancolor.h"
#include "support/CTiff.h"

namespace conversion_test {

using fixtures::Sig;

inline uint16_t Curve(double x) {
  return uint16_t(std::lround(65535.0 * (x < 0 ? 0 : (x > 1 ? 1 : x))));
}

struct Profiles {
  std::string rgbIn;           // RGB -> Lab, 9 points, bent input curves
  std::string rgbOut;          // Lab -> RGB, 9 points
  std::string cmykOut;         // Lab -> CMYK, 9 points
  std::string rgbInLinearOut;  // rgbIn's tables with identity output curves
};

inline const Profiles& GetProfiles() {
  static const Profiles p = [] {
    Profiles r;
    auto inCurve = [](int c, int k, int n) {
      return Curve(std::pow(double(k) / (n - 1), 1.0 + 0.3 * c));
    };
    auto outCurve = [](int c, int k, int n) {
      return Curve(std::sqrt(double(k) / (n - 1)) * (1.0 - 0.05 * c));
    };
    auto a2b0 = fixtures::MakeLut16(
        {3, 3, 9, 256, 256},
        fixtures::NodesFromUnit(3, 3, 9,
                                [](const double* in, double* out) {
                                  out[0] = 0.1 + 0.8 * (0.3 * in[0] + 0.6 * in[1] + 0.1 * in[2]);
                                  out[1] = 0.5 + 0.35 * (in[0] - in[1]);
                                  out[2] = 0.5 + 0.35 * (in[1] - in[2]);
                                }),
        inCurve, outCurve);
    r.rgbIn = fixtures::InputProfile(a2b0).WriteTemp("conv_rgb_in.icc");
    for (auto& v : a2b0.outputTables) v = 0;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k)
        a2b0.outputTables[256 * size_t(c) + size_t(k)] = fixtures::Linear16(c, k, 256);
    r.rgbInLinearOut = fixtures::InputProfile(a2b0).WriteTemp("conv_rgb_in_linear.icc");
    auto rgb = fixtures::LabToDeviceLut(
        3, 9, fixtures::NodesFromUnit(3, 3, 9, [](const double* in, double* out) {
          out[0] = in[1] * in[0] + 0.1;
          out[1] = 1.0 - in[2] * 0.7;
          out[2] = 0.5 * (in[0] + in[2]);
        }));
    r.rgbOut = fixtures::OutputProfile(Sig("RGB "), rgb).WriteTemp("conv_rgb_out.icc");
    auto cmyk = fixtures::LabToDeviceLut(
        4, 9, fixtures::NodesFromUnit(3, 4, 9, [](const double* in, double* out) {
          out[0] = 1.0 - in[0];
          out[1] = in[1] * 0.9;
          out[2] = in[2] * in[0];
          out[3] = 0.3 + 0.4 * in[1];
        }));
    r.cmykOut = fixtures::OutputProfile(Sig("CMYK"), cmyk).WriteTemp("conv_cmyk_out.icc");
    return r;
  }();
  return p;
}

// KS_Icc_SetProfile after a failed set-up, so that it always rebuilds (with
// unchanged names a live engine would keep its transform).
inline int Build(const char* src, const char* dst, int mode, int kind) {
  KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0);
  return KS_Icc_SetProfile(src, dst, 0, mode, kind);
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return fixtures::WriteTiffBytes(path, bytes);
}

// Names in a folder, for checking that no temporary file stayed behind.
inline std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace conversion_test
