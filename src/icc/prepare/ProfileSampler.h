// Samples an original profile, evaluated by Little CMS, into the engine's
// 'mft2' tables with a Lab (v2 encoding) or an XYZ connection space. A matrix/TRC
// profile's tone curves go into the tables' curves, so that the grid only
// carries the smooth remainder: on the device side of 'A2B0' composed with
// the CIE lightness curve (the grid then runs evenly for the eye), on the
// device side of 'B2An' inverted over linear light (which is smooth over
// the whole Lab grid, the gamut's edges included).
#pragma once

#include <string>

#include "icc/prepare/IccBytes.h"
#include "icc/prepare/LcmsProfile.h"

namespace scancolor {

// Entries of every tone curve the sampler writes (the engine reads up to 4096).
constexpr int kPreparedCurveEntries = 4096;

// The connection space of the sampled tables. v2 Lab in 16 bits holds a and
// b from -128 to 128 only; XYZ (0x8000 = 1.0) holds every colour a device
// profile can produce, wide gamuts included.
enum class Connection { LabV2, Xyz };

struct SampleForm {
  int iccIntent = 0;  // 0..3, the intent Little CMS evaluates
  int grid = 33;
  Connection connection = Connection::LabV2;
  // Little CMS's black point compensation baked into the half: a source's
  // black to the connection space's black, and that black to a
  // destination's (the two halves joined are Little CMS's own scaling).
  bool bpc = false;
  // The destination's results are cut to 8 bits: the engine keeps the high
  // byte of each 16-bit result, which moves every result down by half a
  // level on average (in the darks of a linear-light destination, several
  // units of L*). The output curves are then scaled by 256/257 and raised
  // by half a level, so that the cut rounds to the nearest 8-bit level.
  bool eightBitResult = false;
  // The source's samples are 8-bit: the engine reads sample k at 256 k of
  // its 16-bit input tables (255 at the top), a level low near white; the
  // input curves are then stretched by 65535 / 65280, so that k reads the
  // curve at k / 255.
  bool eightBitInput = false;
  // Every node through a Little CMS transform, never the direct evaluation
  // of a matrix/TRC profile (which gives the same tables, for the tests
  // that prove it).
  bool throughTransform = false;
};

// Whether the sampler evaluates this profile's matrix and curves itself (an
// RGB matrix/TRC profile with no table beside them and an XYZ connection
// space) rather than through a Little CMS transform, with the same result.
bool EvaluatedDirectly(cmsHPROFILE h);

// Device to connection space, for 'A2Bn' (grey and RGB on a three-input grid, CMYK
// on a four-input one for other tools: the engine reads three channels).
bool SampleDeviceToPcs(LcmsProfile& profile, const SampleForm& form, Lut16Table& out,
                       std::string& reason);
// Connection space to device, for 'B2A0', 'B2A1', 'B2A2'.
bool SamplePcsToDevice(LcmsProfile& profile, const SampleForm& form, Lut16Table& out,
                       std::string& reason);

}  // namespace scancolor
