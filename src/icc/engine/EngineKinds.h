// The engine's result kinds by the names the program and the Python package
// give them ("rgb8", "mrgb16-linear" ...), with what each needs of its
// profiles: one table for every caller that names kinds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "scancolor/scancolor.h"
#include "support/Signature.h"

namespace scancolor {

enum class Dest { Rgb, Cmyk, None };

struct KindInfo {
  const char* name;
  int kind;     // ICC_KIND_*
  Dest dest;    // what the destination must be
  int samples;  // result colour samples
  int bits;
  bool needsSource;
  bool matrix;  // Lab to RGB by the fixed matrix (adjustable)
  bool gamma;   // its own tone curve is the gamma 0.454545
};

inline constexpr KindInfo kKinds[] = {
    {"rgb8", ICC_KIND_RGB8, Dest::Rgb, 3, 8, false, false, false},
    {"rgb16", ICC_KIND_RGB16, Dest::Rgb, 3, 16, false, false, false},
    {"lab8", ICC_KIND_LAB8, Dest::None, 3, 8, true, false, false},
    {"lab16", ICC_KIND_LAB16, Dest::None, 3, 16, true, false, false},
    {"cmyk8", ICC_KIND_CMYK8, Dest::Cmyk, 4, 8, false, false, false},
    {"cmyk16", ICC_KIND_CMYK16, Dest::Cmyk, 4, 16, false, false, false},
    {"mrgb8", ICC_KIND_MRGB8_GAMMA, Dest::None, 3, 8, true, true, true},
    {"mrgb16", ICC_KIND_MRGB16_GAMMA, Dest::None, 3, 16, true, true, true},
    {"mrgb8-linear", ICC_KIND_MRGB8_LINEAR, Dest::None, 3, 8, true, true, false},
    {"mrgb16-linear", ICC_KIND_MRGB16_LINEAR, Dest::None, 3, 16, true, true, false},
};

// The kind of that name, or null.
inline const KindInfo* FindKind(const std::string& name) {
  for (const auto& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// The default kind: the destination's colour space at the input's depth, Lab
// without a destination.
inline const KindInfo* DefaultKind(Dest destination, bool wide) {
  return FindKind(destination == Dest::Rgb    ? (wide ? "rgb16" : "rgb8")
                  : destination == Dest::Cmyk ? (wide ? "cmyk16" : "cmyk8")
                                              : (wide ? "lab16" : "lab8"));
}

// ---- Which kind suits which profiles: the engine's rules, in one place for
// the engine's set-up and every front end's refusals.

// Kinds that convert through a destination profile (RGB and CMYK results);
// every other kind starts from a source profile.
inline constexpr bool IsDestinationKind(int kind) {
  return kind == ICC_KIND_RGB8 || kind == ICC_KIND_RGB16 || kind == ICC_KIND_CMYK8 ||
         kind == ICC_KIND_CMYK16;
}

// Whether a destination kind writes the destination's space.
inline constexpr bool KindFitsDestination(int kind, Dest destination) {
  return destination == Dest::Rgb    ? (kind == ICC_KIND_RGB8 || kind == ICC_KIND_RGB16)
         : destination == Dest::Cmyk ? (kind == ICC_KIND_CMYK8 || kind == ICC_KIND_CMYK16)
                                     : false;
}

// A profile's data colour space as a destination: RGB or CMYK, None for any
// other (which the engine refuses as a destination).
inline constexpr Dest DestinationSpace(uint32_t colorSpace) {
  return colorSpace == FourCC("RGB ")   ? Dest::Rgb
         : colorSpace == FourCC("CMYK") ? Dest::Cmyk
                                        : Dest::None;
}

// The engine's sources have three samples: an RGB profile.
inline constexpr bool SourceSpaceFits(uint32_t colorSpace) { return colorSpace == FourCC("RGB "); }

// Lightness, chroma and hue shifts and caller curves exist on the matrix
// kinds only.
inline constexpr bool KindTakesAdjustment(const KindInfo& kind) { return kind.matrix; }

enum class KindFault {
  kNone,
  kTakesNoDestination,    // a kind without destination, given one
  kNeedsRgbDestination,   // an RGB kind without an RGB destination
  kNeedsCmykDestination,  // a CMYK kind without a CMYK destination
  kNeedsSource,           // a kind that starts from a source profile, without one
};

// The first rule `kind` breaks with these profiles: whether a destination
// profile is given and its space, and whether a source profile is.
inline constexpr KindFault CheckKindProfiles(const KindInfo& kind, bool haveDestination,
                                             Dest destination, bool haveSource) {
  if (!IsDestinationKind(kind.kind)) {
    if (haveDestination) return KindFault::kTakesNoDestination;
    return haveSource ? KindFault::kNone : KindFault::kNeedsSource;
  }
  if (KindFitsDestination(kind.kind, haveDestination ? destination : Dest::None))
    return KindFault::kNone;
  return kind.dest == Dest::Rgb ? KindFault::kNeedsRgbDestination
                                : KindFault::kNeedsCmykDestination;
}

}  // namespace scancolor
