// Profiles made ready for the engine, for `icc` and every front end that
// converts through profiles: the library's own reader decides what the
// engine takes as it is, and only the rest goes to preparation (Little CMS
// sampling it into the engine's form). Each profile is checked against its
// use (an RGB source, an RGB or CMYK destination) and named in every refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Settings.h"

namespace scancolor::frontend {

enum class ProfileRole { Source, Destination };

struct EngineProfile {
  std::string label;           // how messages name the profile
  std::vector<uint8_t> bytes;  // what the engine reads
  uint32_t colorSpace = 0;     // the data colour space ('RGB ', 'CMYK' ...)
  bool unchanged = true;       // `bytes` are the original's
  std::string summary;         // what preparation did (empty when unchanged)
};

// The source of an RGB image (`image` names it when the spaces do not
// match) or a destination, for the ICC intent `iccIntent`; a failure names
// the profile.
Status ResolveProfile(ProfileRole role, const std::string& label, const std::vector<uint8_t>& bytes,
                      int iccIntent, const std::string& image, EngineProfile& out);

// For `scancolor info`: whether the profile is in the engine's form and, if
// not, what preparation will do (or why it cannot).
std::string PreparationNote(const std::vector<uint8_t>& bytes);

// The engine's own form of a profile, as `scancolor profile` writes it; the
// summary says what was done.
Status PrepareForEngine(const std::vector<uint8_t>& bytes, int grid, std::vector<uint8_t>& out,
                        std::string& summary);

}  // namespace scancolor::frontend
