// Any ICC profile, made ready for the library's engine: a profile already in
// the engine's own form ('mft2' tables with a Lab connection space) is used
// as it is; any other (matrix/TRC, 'mft1', v4 'mAB '/'mBA ', an XYZ
// connection space) is evaluated by Little CMS and sampled into 'mft2'
// tables with a v2 Lab connection space: 'A2B0' for input, display (and RGB
// output) profiles, 'B2A0', 'B2A1', 'B2A2' for output and display profiles,
// with the original's description and white point.
//
// A grey profile serves as a source or a destination, prepared as an RGB
// profile (the engine converts RGB and CMYK only): a source's 'A2B0' has the
// grey on its neutral axis, so that an image fed as R = G = B gets the
// grey's colours; a destination's 'B2An' give the grey in all three results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scancolor {

// What the engine will ask of the profile.
enum class ProfileUse {
  Any,          // a stand-alone profile: everything its class provides
  Source,       // 'A2B0' of an RGB (or grey) profile
  Destination,  // the intent's 'B2An' (or, by the ICC rule, its 'B2A0'); grey as RGB
};

// The connection space of sampled tables: v2 Lab (what every profile in the
// engine's form has, and what the Lab and matrix kinds read), or XYZ, which
// keeps wide gamuts whole; the engine takes XYZ between two profiles that
// both have it.
enum class PreparedConnection { LabV2, Xyz };

enum class V4Black { Default, Moved, Kept };

// A new field must join SameOptions in PreparedCache.cpp (the cache's key).
struct PrepareOptions {
  int grid = 33;  // grid points per axis of the sampled tables (2 to 65)
  ProfileUse use = ProfileUse::Any;
  // ICC intent (0 perceptual, 1 relative colorimetric, 2 saturation, 3
  // absolute colorimetric): for a source, the rendering 'A2B0' holds; for a
  // destination, the table that must be present for the profile to pass
  // unchanged. Absolute colorimetric is baked into the tables of a source or
  // destination (the engine then reads them as relative colorimetric,
  // 'B2A1'), so a profile is always sampled for it.
  int intent = 0;
  PreparedConnection connection = PreparedConnection::LabV2;
  // Little CMS's black point compensation baked into the source's 'A2B0' or
  // the destination's table (intents 0 to 2); the profile is then always
  // sampled. The two halves joined are Little CMS's compensation of the pair.
  bool bpc = false;
  // Little CMS's rule for v4 destinations at perceptual and saturation: it
  // links into a v4 profile with black point compensation, unasked. Default:
  // a destination (and a stand-alone profile's 'B2An') follows it as from a
  // source whose black is 0, a source does not. The caller that knows both
  // profiles says what the rule does to the pair (PairMovesBlack): Moved,
  // both halves are compensated as for `bpc`; Kept, neither is.
  V4Black v4Black = V4Black::Default;
  // A destination whose results the engine cuts to 8 bits: its sampled
  // output curves make the cut round (SampleForm::eightBitResult).
  bool eightBitResult = false;
  // A source whose samples are 8-bit: its sampled input curves read them as
  // k / 255 (SampleForm::eightBitInput).
  bool eightBitInput = false;
  // Sample even a profile in the engine's form (whose partner is sampled in
  // a connection space or rendering it does not share).
  bool resample = false;
};

// Header facts, for messages and for the caller's own checks.
struct ProfileFacts {
  uint32_t deviceClass = 0, colorSpace = 0, pcs = 0;
  uint32_t version = 0;
  uint32_t renderingIntent = 0;
  std::string description;
  double white[3] = {0, 0, 0};  // the media white point (XYZ), 0 when absent
  struct Tag {
    uint32_t signature, type;
    size_t size;
  };
  std::vector<Tag> tags;  // as Little CMS reads them
};

struct PreparedProfile {
  std::vector<uint8_t> bytes;  // what to give the engine
  std::string summary;         // one line: what was done ("matrix/TRC profile, sampled ...")
  bool unchanged = false;      // bytes are the original's, byte for byte
  ProfileFacts facts;
};

// The header facts once Little CMS has accepted the bytes; false with the reason.
bool ReadProfileFacts(const uint8_t* data, size_t size, ProfileFacts& facts, std::string& reason);

// False with a one-line reason (without the profile's name) when the profile
// cannot serve the use.
bool PrepareProfile(const uint8_t* data, size_t size, const PrepareOptions& options,
                    PreparedProfile& out, std::string& reason);

// Whether Little CMS moves the black of `source` (none: the connection
// space's black, 0) to the destination's when it links them at `iccIntent`
// without being asked: the destination is v4, the intent perceptual or
// saturation, and the two black points differ.
bool PairMovesBlack(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination,
                    int iccIntent);

// Whether a conversion from `source` to `destination` is the identity at
// every intent: the same bytes of a matrix/TRC profile (RGB or grey, no
// lookup tables), which Little CMS takes through its curves and matrix and
// back (absolute colorimetric and black point compensation cancel too).
bool SameMatrixProfile(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination);

// The engine numbers intents its own way (1 saturation, 2 relative); -1 for
// an ICC intent it has no table for (3, absolute colorimetric, which only
// prepared tables hold: see PreparedEngineIntent).
int EngineIntent(int iccIntent);
// The engine's intent for tables prepared for `iccIntent`: absolute
// colorimetric is baked into them and read as relative colorimetric.
int PreparedEngineIntent(int iccIntent);

// 'mntr' as "display", 'RGB ' as "RGB" ..., for messages.
std::string DeviceClassName(uint32_t deviceClass);
std::string ColorSpaceName(uint32_t colorSpace);

}  // namespace scancolor
