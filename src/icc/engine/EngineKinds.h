// The engine's result kinds by the names the program and the Python package
// give them ("rgb8", "mrgb16-linear" ...), with what each needs of its
// profiles: one table for every caller that names kinds.
#pragma once

#include <cstring>
#include <string>

#include "scancolor/scancolor.h"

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

}  // namespace scancolor
