// The icc request's kind rules as the layer words them; which kind suits
// which profiles is the engine's own rule (icc/engine/EngineKinds.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Profiles.h"
#include "frontend/Settings.h"
#include "icc/engine/EngineKinds.h"

namespace scancolor::frontend {

// The kind of that name, or null with the reason (naming every kind).
const KindInfo* KindByName(const std::string& name, std::string& reason);

// The kind's own tone curve (the gamma 0.454545, or straight for the
// linear kinds), 256 entries a channel: what an adjustment without curves
// keeps.
void KindCurves(const KindInfo& kind, std::vector<uint8_t> curves[3]);

// Whether the settings ask for the adjusted chain.
bool Adjusted(const IccSettings& settings);

// An adjustment needs a given kind that takes it (null: the default kind,
// which never does). A usage error: it is known before any file is read.
Status CheckAdjustmentKind(const KindInfo* kind);

// How a request's two profiles are prepared for `kind` (null: the default
// kind): the engine joins them for RGB and CMYK results, the Lab and matrix
// RGB kinds read the source's connection space themselves. Files and arrays
// alike.
PairOptions PairFor(const IccSettings& settings, const KindInfo* kind);

// The refusal of a kind the profiles do not suit; `destination` names the
// destination profile when one is given.
Status KindRefusal(KindFault fault, const KindInfo& kind, bool haveDestination, Dest space,
                   const std::string& destination);

}  // namespace scancolor::frontend
