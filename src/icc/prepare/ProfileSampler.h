// Samples an original profile, evaluated by Little CMS, into the engine's
// 'mft2' tables with a Lab (v2 encoding) connection space. A matrix/TRC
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

// Device to connection space, for 'A2B0' (three-channel devices only).
bool SampleDeviceToLab(LcmsProfile& profile, int iccIntent, int grid, Lut16Table& out,
                       std::string& reason);
// Connection space to device, for 'B2A0', 'B2A1', 'B2A2'.
bool SampleLabToDevice(LcmsProfile& profile, int iccIntent, int grid, Lut16Table& out,
                       std::string& reason);

}  // namespace scancolor
