// The profiles of `scancolor icc` made ready for the engine: each is checked
// against its use (an RGB source for an RGB image, an RGB or CMYK
// destination), prepared when it is not in the engine's form, and named in
// every refusal. Also the program's intent numbering and ICCLab images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/TiffIo.h"
#include "icc/prepare/ProfilePrepare.h"

namespace scancolor_tool {

struct EngineProfile {
  std::string label;                 // how messages name the profile
  std::vector<uint8_t> engineBytes;  // what the engine reads
  scancolor::PreparedProfile prepared;
};

// perceptual, relative, saturation, or the ICC numbers 0, 1, 2; 3
// (absolute colorimetric) is refused with the reason.
bool ParseIccIntent(const std::string& text, int& iccIntent, std::string& reason);

// The source of an RGB image, for `iccIntent`; false with a message that
// names the profile (and the image, when the spaces do not match).
bool ResolveSource(const std::string& label, const std::vector<uint8_t>& bytes, int iccIntent,
                   const std::string& image, EngineProfile& out, std::string& error);
// The destination, with the intent's table present (its own 'B2A0' when the
// original has none, by the ICC rule).
bool ResolveDestination(const std::string& label, const std::vector<uint8_t>& bytes, int iccIntent,
                        EngineProfile& out, std::string& error);

// "sRGB.icc: matrix/TRC profile, sampled into 33-point tables" on standard
// error, for a profile that did not go to the engine as it was.
void ReportPreparation(const EngineProfile& profile);

// For `scancolor info`: whether the profile is in the engine's form and,
// if not, what preparation will do (or why it cannot).
std::string PreparationNote(const std::vector<uint8_t>& bytes);

}  // namespace scancolor_tool
