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

// How the two profiles of a conversion are prepared.
struct PairOptions {
  int iccIntent = 0;  // 0..3 (3: absolute colorimetric)
  bool bpc = false;   // black point compensation
  // The engine joins the source's table to the destination's (RGB and CMYK
  // results); false for the kinds that read the source's connection space
  // themselves (Lab, matrix RGB).
  bool joined = true;
  // The image is grey: its source must be a grey profile, which is prepared
  // as an RGB one that the image is fed to as R = G = B.
  bool greyImage = false;
  // The results are 8-bit: a prepared destination's tables round where the
  // engine cuts its 16-bit results to their high byte.
  bool eightBitResult = false;
  // The image's samples are 8-bit: a prepared source's input curves read
  // them as the engine indexes them (k at 256 k).
  bool eightBitInput = false;
};

// A source and a destination for one conversion, each prepared only where
// the engine cannot take it as it is, both in one connection space; the
// failure names the profile. `image` names the image (as for ResolveProfile).
// Empty bytes: that side has no profile (a CIELab image, --dst NULL) and is
// left empty.
Status ResolvePair(const std::string& sourceLabel, const std::vector<uint8_t>& sourceBytes,
                   const std::string& image, const std::string& destinationLabel,
                   const std::vector<uint8_t>& destinationBytes, const PairOptions& options,
                   EngineProfile& source, EngineProfile& destination);

// The engine's intent number for a pair prepared with `options`.
int PairEngineIntent(const PairOptions& options);

// For `scancolor info`: whether the profile is in the engine's form and, if
// not, what preparation will do (or why it cannot).
std::string PreparationNote(const std::vector<uint8_t>& bytes);

// The engine's own form of a profile, as `scancolor profile` writes it; the
// summary says what was done.
Status PrepareForEngine(const std::vector<uint8_t>& bytes, int grid, std::vector<uint8_t>& out,
                        std::string& summary);

}  // namespace scancolor::frontend
