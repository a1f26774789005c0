// Profiles for the engine tests, written with the fixture profile writer.
// Every destination table is easy to recognise from its result, so that a
// test can tell which tag a build read:
//   'B2A0' maps (x, y, z) to (x, y, z)        (CMYK: fourth output 0.25)
//   'B2A1' maps (x, y, z) to (1-x, 1-y, 1-z)  (CMYK: fourth output 0.50)
//   'B2A2' maps (x, y, z) to (y, z, x)        (CMYK: fourth output 0.75)
// The input profile's 'A2B0' is the identity, so a chain's result is the
// destination table's function of the caller's samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"

namespace engine_test {

using fixtures::Sig;

enum class Table { kB2A0, kB2A1, kB2A2, kSourceB2A0 };

// The function each destination table holds, on the unit cube.
inline void TableFunction(Table table, int outputs, const double* in, double* out) {
  switch (table) {
    case Table::kB2A0:
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      break;
    case Table::kB2A1:
      out[0] = 1 - in[0], out[1] = 1 - in[1], out[2] = 1 - in[2];
      break;
    case Table::kB2A2:
      out[0] = in[1], out[1] = in[2], out[2] = in[0];
      break;
    case Table::kSourceB2A0:
      // The source profile's own 'B2A0' (the fallback): a flat grey.
      out[0] = out[1] = out[2] = 0.2;
      break;
  }
  if (outputs == 4) {
    const double k[] = {0.25, 0.5, 0.75, 0.125};
    out[3] = k[static_cast<int>(table)];
  }
}

inline fixtures::Lut16 DeviceLut(Table table, int outputs, int grid = 17, int entries = 256) {
  return fixtures::LabToDeviceLut(
      outputs, grid,
      fixtures::NodesFromUnit(3, outputs, grid,
                              [table, outputs](const double* in, double* out) {
                                TableFunction(table, outputs, in, out);
                              }),
      entries);
}

inline fixtures::Lut16 IdentityLut(int grid = 17, int entries = 256) {
  return fixtures::RgbToLabLut(grid, fixtures::IdentityNodes(3, grid), entries);
}

// An 'mft1' table holding `fn` on the unit cube.
inline fixtures::Lut8 Lut8From(int outputs, int grid,
                               const std::function<void(const double*, double*)>& fn) {
  return fixtures::MakeLut8({3, outputs, grid, 256, 256}, [=](const int* index, uint8_t* out) {
    double in[3], res[4] = {};
    for (int d = 0; d < 3; ++d) in[d] = double(index[d]) / (grid - 1);
    fn(in, res);
    for (int c = 0; c < outputs; ++c) {
      double v = res[c] < 0 ? 0 : (res[c] > 1 ? 1 : res[c]);
      out[c] = uint8_t(v * 255 + 0.5);
    }
  });
}

// Puts `data` in place of every tag with this signature (each gets a copy:
// a second tag of the signature must not receive a moved-from vector).
inline void ReplaceTag(fixtures::ProfileWriter& w, uint32_t signature,
                       const std::vector<uint8_t>& data) {
  for (auto& tag : w.tags) {
    if (tag.signature == signature) tag.data = data;
  }
}

// Written once per process into the temporary directory, under names
// unique to the process, and removed at exit.
struct Profiles {
  std::string rgbIn;          // RGB input, identity 'A2B0', 17 points
  std::string rgbInWithB2A0;  // the same plus its own 'B2A0' (flat grey)
  std::string rgbOut;         // RGB output, 'B2A0', 'B2A1', 'B2A2'
  std::string rgbOutOnly0;    // RGB output with 'B2A0' only
  std::string cmykOut;        // CMYK output, 'B2A0', 'B2A1', 'B2A2'
  std::string grayOut;        // 'GRAY' output profile
  std::string noA2B0;         // an RGB profile without 'A2B0'
  std::string rgbIn8;         // 'mft1' 'A2B0'
  std::string rgbOut8;        // 'mft1' 'B2A0'
  std::string twoInputs;      // 'A2B0' with two input channels
  std::string xyzIn;          // RGB input with an 'XYZ ' connection space
  std::string xyzOut;         // RGB output with an 'XYZ ' connection space
  std::string rgbIn9;         // 9-point 'A2B0', a non-identity mapping
  std::string rgbIn11;        // 11-point 'A2B0' (resampled)
  std::string cmykOut11;      // CMYK output, 11-point 'B2A0'

  ~Profiles() {
    for (const std::string* f :
         {&rgbIn, &rgbInWithB2A0, &rgbOut, &rgbOutOnly0, &cmykOut, &grayOut, &noA2B0, &rgbIn8,
          &rgbOut8, &twoInputs, &xyzIn, &xyzOut, &rgbIn9, &rgbIn11, &cmykOut11})
      std::remove(f->c_str());
  }
};

inline const Profiles& GetProfiles() {
  static const Profiles p = [] {
    Profiles r;
    using fixtures::InputProfile;
    using fixtures::OutputProfile;
    r.rgbIn = InputProfile(IdentityLut()).WriteTemp("rgb_in.icc");
    {
      auto w = InputProfile(IdentityLut());
      w.Add(Sig("B2A0"), DeviceLut(Table::kSourceB2A0, 3));
      r.rgbInWithB2A0 = w.WriteTemp("rgb_in_b2a0.icc");
    }
    r.rgbOut = OutputProfile(Sig("RGB "), DeviceLut(Table::kB2A0, 3), DeviceLut(Table::kB2A1, 3),
                             DeviceLut(Table::kB2A2, 3))
                   .WriteTemp("rgb_out.icc");
    r.rgbOutOnly0 =
        OutputProfile(Sig("RGB "), DeviceLut(Table::kB2A0, 3)).WriteTemp("rgb_out0.icc");
    r.cmykOut = OutputProfile(Sig("CMYK"), DeviceLut(Table::kB2A0, 4), DeviceLut(Table::kB2A1, 4),
                              DeviceLut(Table::kB2A2, 4))
                    .WriteTemp("cmyk_out.icc");
    r.grayOut = OutputProfile(Sig("GRAY"), DeviceLut(Table::kB2A0, 3)).WriteTemp("gray_out.icc");
    r.noA2B0 = OutputProfile(Sig("RGB "), DeviceLut(Table::kB2A0, 3)).WriteTemp("no_a2b0.icc");
    {
      fixtures::ProfileWriter w = InputProfile(IdentityLut());
      ReplaceTag(w, Sig("A2B0"), Lut8From(3, 9, [](const double* in, double* out) {
                                   out[0] = in[0], out[1] = in[1], out[2] = in[2];
                                 }).Bytes());
      r.rgbIn8 = w.WriteTemp("rgb_in8.icc");
    }
    {
      fixtures::ProfileWriter w = OutputProfile(Sig("RGB "), DeviceLut(Table::kB2A0, 3));
      ReplaceTag(w, Sig("B2A0"), Lut8From(3, 9, [](const double* in, double* out) {
                                   TableFunction(Table::kB2A1, 3, in, out);
                                 }).Bytes());
      r.rgbOut8 = w.WriteTemp("rgb_out8.icc");
    }
    {
      auto lut = fixtures::MakeLut16({2, 3, 5, 256, 256}, fixtures::IdentityNodes(2, 5));
      // The reader takes a grid of g^3 nodes whatever the input count: the
      // file holds that much, so that the engine's builder is what refuses.
      auto w = InputProfile(lut);
      w.trailingBytes = 4096;
      r.twoInputs = w.WriteTemp("two_inputs.icc");
    }
    {
      auto w = InputProfile(IdentityLut());
      w.header.pcs = Sig("XYZ ");
      r.xyzIn = w.WriteTemp("xyz_in.icc");
      auto o = OutputProfile(Sig("RGB "), DeviceLut(Table::kB2A0, 3));
      o.header.pcs = Sig("XYZ ");
      r.xyzOut = o.WriteTemp("xyz_out.icc");
    }
    {
      auto lut = fixtures::RgbToLabLut(
          9, fixtures::NodesFromUnit(3, 3, 9, [](const double* in, double* out) {
            out[0] = 0.2 + 0.6 * in[0] * in[1];
            out[1] = 0.5 + 0.3 * (in[0] - in[2]);
            out[2] = 0.5 + 0.3 * (in[1] - in[0]);
          }));
      r.rgbIn9 = InputProfile(lut).WriteTemp("rgb_in9.icc");
      r.rgbIn11 = InputProfile(IdentityLut(11)).WriteTemp("rgb_in11.icc");
      r.cmykOut11 =
          OutputProfile(Sig("CMYK"), DeviceLut(Table::kB2A0, 4, 11)).WriteTemp("cmyk_out11.icc");
    }
    return r;
  }();
  return p;
}

}  // namespace engine_test
