/*
 * Turns kind names, adjustment options and engine faults into the values and worded refusals a
 * request needs. A null kind stands for the default one: the adjustment check refuses it, while
 * the pair preparation treats it as a kind with a destination. The functions keep no state of
 * their own, so a result depends on the arguments and the engine's kind table.
 */
#include "frontend/IccKinds.h"

#include <cmath>

namespace scancolor::frontend {

const KindInfo* KindByName(const std::string& name, std::string& reason) {
  const KindInfo* k = FindKind(name);
  if (!k) {
    // The names themselves help more than a pointer to the help.
    reason = "unknown kind '" + name + "'; one of";
    // Each name brings its own leading space, so the list reads on from "one of".
    for (const auto& known : kKinds) reason += std::string(" ") + known.name;
  }
  return k;
}

void KindCurves(const KindInfo& kind, std::vector<uint8_t> curves[3]) {
  // Cleared first, so vectors used before still end with exactly 256 entries.
  for (int c = 0; c < 3; ++c) curves[c].clear();
  for (int k = 0; k < 256; ++k) {
    // Adding 0.5 before the cast rounds to the nearest level: with gamma, 128 gives 186.4 and is
    // stored as 186; without it, 128 stays 128. Both ends stay at 0 and 255.
    const uint8_t v = kind.gamma ? uint8_t(255 * std::pow(k / 255.0, 0.454545) + 0.5) : uint8_t(k);
    for (int c = 0; c < 3; ++c) curves[c].push_back(v);
  }
}

bool Adjusted(const IccSettings& s) {
  return s.lightness.has_value() || s.chroma.has_value() || s.hue.has_value() ||
         !s.curvesFile.empty();
}

Status CheckAdjustmentKind(const KindInfo* kind) {
  if (kind && KindTakesAdjustment(*kind)) return Status::Ok();
  std::string what = "the mrgb kinds only, not ";
  if (kind) {
    what += kind->name;
  } else {
    what += "the default kind (give --kind mrgb8, mrgb16, mrgb8-linear or mrgb16-linear)";
  }
  return Status::Usage("--lightness, --chroma, --hue and --curves work with " + what);
}

Status KindRefusal(KindFault fault, const KindInfo& kind, bool haveDestination, Dest space,
                   const std::string& destination) {
  const std::string option = std::string("--kind ") + kind.name;
  const char* other = space == Dest::Cmyk ? "CMYK" : "RGB";
  switch (fault) {
    case KindFault::kNone:
      return Status::Ok();
    case KindFault::kTakesNoDestination:
      return Status::Failure(option + " takes no destination profile (give --dst NULL)");
    case KindFault::kNeedsRgbDestination:
      return Status::Failure(option + " needs an RGB destination profile" +
                             (haveDestination ? "; " + destination + " is " + other : ""));
    case KindFault::kNeedsCmykDestination:
      return Status::Failure(option + " needs a CMYK destination profile" +
                             (haveDestination ? "; " + destination + " is " + other : ""));
    case KindFault::kNeedsSource:
      return Status::Failure(
          option +
          " needs a source profile; a CIELab image has none (use an RGB or CMYK destination)");
  }
  return Status::Ok();
}

PairOptions PairFor(const IccSettings& settings, const KindInfo* kind) {
  PairOptions pair;
  pair.iccIntent = settings.iccIntent;
  pair.bpc = settings.bpc;
  // The comparison is exact, so only "NULL" in capitals means no destination.
  pair.joined = settings.destination != "NULL" && (kind == nullptr || kind->dest != Dest::None);
  return pair;
}

}  // namespace scancolor::frontend
