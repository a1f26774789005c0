#include "frontend/Profiles.h"

#include <new>

#include "frontend/ThreadGroup.h"
#include "icc/engine/EngineKinds.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
#include "icc/prepare/PreparedCache.h"
#include "icc/prepare/ProfilePrepare.h"
#include "support/Signature.h"

namespace scancolor::frontend {

namespace {

// Grids coarser than this are sampled again through Little CMS. Measured
// on sRGB as 'mft2' tables against Little CMS (16 bits, p99 ΔE2000): as a
// destination taken as it is 9.9 (3 points), 6.7 (5), 3.4 (7), 3.0 (8), 2.5
// (9), 1.7 (11), 1.0 (17), sampled again 0.2 to 0.9; as a source 0.2 (1.4
// at 9 points) against 0.05. Below 9 points a table as it is breaks the
// bound of 3; from 9 points on it keeps within it, and the program then
// gives what the library's exports give for the same profile, which
// drivers' results are compared with.
constexpr int kFineGrid = 9;

bool IsEngineTable(CIccFile& file, uint32_t signature, int outputs) {
  const auto* lut = dynamic_cast<const CLut16Type*>(file.GetTag(signature));
  return lut != nullptr && lut->inputChannels == 3 && lut->outputChannels == outputs;
}

// The use's table is in the engine's form but on a coarse grid.
bool CoarseEngineTable(CIccFile& file, uint32_t signature) {
  const auto* lut = dynamic_cast<const CLut16Type*>(file.GetTag(signature));
  return lut != nullptr && lut->inputChannels == 3 && lut->gridPoints < kFineGrid;
}

bool IsDeviceClass(uint32_t deviceClass) {
  return deviceClass == FourCC("scnr") || deviceClass == FourCC("mntr") ||
         deviceClass == FourCC("prtr");
}

// Whether the engine takes the profile as it is for the use: read by the
// library's own reader (which, unlike Little CMS, does not insist on the
// 'acsp' signature), a Lab connection space and the use's table in the
// engine's form ('mft2', three inputs). Anything else goes to preparation,
// which also says why a profile cannot serve.
bool EngineTakesAsIs(CIccFile& file, const std::vector<uint8_t>& bytes, ProfileRole role,
                     int iccIntent) {
  // A coarse table is sampled again where Little CMS can read the profile.
  auto fine = [&](uint32_t table) {
    if (!CoarseEngineTable(file, table)) return true;
    ProfileFacts facts;
    std::string reason;
    return !ReadProfileFacts(bytes.data(), bytes.size(), facts, reason);
  };
  const IccHeader& h = file.header;
  if (h.pcs != FourCC("Lab ") || !IsDeviceClass(h.deviceClass)) return false;
  if (role == ProfileRole::Source) {
    return SourceSpaceFits(h.colorSpace) && IsEngineTable(file, FourCC("A2B0"), 3) &&
           fine(FourCC("A2B0"));
  }
  const Dest space = DestinationSpace(h.colorSpace);
  if (space == Dest::None) return false;
  static const char* const kB2A[3] = {"B2A0", "B2A1", "B2A2"};
  const uint32_t table = FourCCFromText(kB2A[iccIntent]);
  return IsEngineTable(file, table, space == Dest::Rgb ? 3 : 4) && fine(table);
}

}  // namespace

namespace {

// How one profile of a conversion is resolved: as it is when the engine
// takes it and nothing is to be baked in, else prepared.
Status Resolve(ProfileRole role, const std::string& label, const std::vector<uint8_t>& bytes,
               const PairOptions& pair, PreparedConnection connection, const std::string& image,
               EngineProfile& out, V4Black v4Black = V4Black::Default) {
  out = EngineProfile{};
  out.label = label;
  const bool bakes = pair.iccIntent == 3 || pair.bpc || v4Black == V4Black::Moved;
  const bool greySource = role == ProfileRole::Source && pair.greyImage;
  if (!bakes && !greySource && connection == PreparedConnection::LabV2) {
    CIccFile file;
    if (file.LoadFromMemory(bytes.data(), bytes.size()) == 1 &&
        EngineTakesAsIs(file, bytes, role, pair.iccIntent)) {
      out.bytes = bytes;
      out.colorSpace = file.header.colorSpace;
      return Status::Ok();
    }
  }
  if (role == ProfileRole::Source) {
    ProfileFacts facts;
    std::string reason;
    if (!ReadProfileFacts(bytes.data(), bytes.size(), facts, reason))
      return Status::Failure(label + ": " + reason);
    const bool fits =
        pair.greyImage ? facts.colorSpace == FourCC("GRAY") : SourceSpaceFits(facts.colorSpace);
    if (!fits) {
      return Status::Failure(label + " is a " + ColorSpaceName(facts.colorSpace) + " " +
                             DeviceClassName(facts.deviceClass) + " profile; " + image + " is " +
                             (pair.greyImage ? "grey" : "RGB"));
    }
  }
  PrepareOptions options;
  options.use = role == ProfileRole::Source ? ProfileUse::Source : ProfileUse::Destination;
  {
    // A table in the engine's form on a coarse grid is sampled again (a
    // destination's intent without a table of its own reads its 'B2A0').
    static const char* const kB2A[3] = {"B2A0", "B2A1", "B2A2"};
    CIccFile file;
    if (file.LoadFromMemory(bytes.data(), bytes.size()) == 1) {
      uint32_t table = FourCC("A2B0");
      if (role == ProfileRole::Destination) {
        table = FourCCFromText(kB2A[pair.iccIntent == 3 ? 1 : pair.iccIntent]);
        if (file.GetTag(table) == nullptr) table = FourCC("B2A0");
      }
      options.resample = CoarseEngineTable(file, table);
    }
  }
  options.intent = pair.iccIntent;
  options.bpc = pair.bpc;
  options.v4Black = v4Black;
  options.eightBitResult = role == ProfileRole::Destination && pair.eightBitResult;
  options.eightBitInput = role == ProfileRole::Source && pair.eightBitInput;
  options.connection = connection;
  PreparedProfile prepared;
  std::string reason;
  // Every page, file and command of a run asks for the same few profiles.
  if (!PrepareProfileCached(bytes.data(), bytes.size(), options, prepared, reason))
    return Status::Failure(label + ": " + reason);
  out.bytes = std::move(prepared.bytes);
  out.colorSpace = prepared.facts.colorSpace;
  out.unchanged = prepared.unchanged;
  if (!prepared.unchanged) out.summary = prepared.summary;
  return Status::Ok();
}

bool TakenAsIs(ProfileRole role, const std::vector<uint8_t>& bytes, int iccIntent) {
  CIccFile file;
  return file.LoadFromMemory(bytes.data(), bytes.size()) == 1 &&
         EngineTakesAsIs(file, bytes, role, iccIntent);
}

}  // namespace

Status ResolveProfile(ProfileRole role, const std::string& label, const std::vector<uint8_t>& bytes,
                      int iccIntent, const std::string& image, EngineProfile& out) {
  PairOptions pair;
  pair.iccIntent = iccIntent;
  return Resolve(role, label, bytes, pair, PreparedConnection::LabV2, image, out);
}

Status ResolvePair(const std::string& sourceLabel, const std::vector<uint8_t>& sourceBytes,
                   const std::string& image, const std::string& destinationLabel,
                   const std::vector<uint8_t>& destinationBytes, const PairOptions& options,
                   EngineProfile& source, EngineProfile& destination) {
  if (options.iccIntent < 0 || options.iccIntent > 3)
    return Status::Usage("intent " + std::to_string(options.iccIntent) + " is not an ICC intent");
  if (options.iccIntent == 3 && options.bpc)
    return Status::Usage(
        "black point compensation does not apply to absolute colorimetric (Little CMS offers it "
        "for perceptual, relative colorimetric and saturation)");
  // Two prepared halves that the engine joins meet in XYZ, which holds
  // every colour (v2 Lab cuts a and b at 128, which wide gamuts pass); a
  // profile the engine takes as it is has Lab, and its partner meets it
  // there. What is baked in (absolute colorimetric, black point
  // compensation) needs both halves prepared.
  const bool both = !sourceBytes.empty() && !destinationBytes.empty();
  // Little CMS links into a v4 destination at perceptual and saturation
  // with black point compensation unasked, from the source's black (a
  // destination read alone, after Lab, follows it from 0; a source read
  // alone, into Lab, has none). For a pair the engine joins, where it moves
  // the black both halves hold the compensation as for --bpc, and where it
  // does not neither does.
  V4Black v4Black = V4Black::Default;
  if (both && options.joined && !options.bpc) {
    v4Black = PairMovesBlack(sourceBytes, destinationBytes, options.iccIntent) ? V4Black::Moved
                                                                               : V4Black::Kept;
  }
  const bool bakes = options.iccIntent == 3 || options.bpc || v4Black == V4Black::Moved;
  const bool bothPrepared =
      bakes ||
      ((options.greyImage || !TakenAsIs(ProfileRole::Source, sourceBytes, options.iccIntent)) &&
       !TakenAsIs(ProfileRole::Destination, destinationBytes, options.iccIntent));
  const PreparedConnection connection =
      options.joined && both && bothPrepared ? PreparedConnection::Xyz : PreparedConnection::LabV2;
  source = EngineProfile{};
  destination = EngineProfile{};
  auto resolveSource = [&] {
    return Resolve(ProfileRole::Source, sourceLabel, sourceBytes, options, connection, image,
                   source, v4Black);
  };
  auto resolveDestination = [&] {
    return Resolve(ProfileRole::Destination, destinationLabel, destinationBytes, options,
                   connection, "", destination, v4Black);
  };
  if (!both) {
    if (!sourceBytes.empty()) return resolveSource();
    return destinationBytes.empty() ? Status::Ok() : resolveDestination();
  }
  // The two halves are prepared side by side (each is most of a run's
  // fixed cost on a small image); the source's refusal still comes first.
  Status sourceStatus, destinationStatus;
  ThreadGroup threads;
  const bool aside = threads.Start([&] {
    try {
      sourceStatus = resolveSource();
    } catch (const std::bad_alloc&) {
      sourceStatus = Status::Failure("out of memory");
    }
  });
  if (!aside) sourceStatus = resolveSource();
  destinationStatus = resolveDestination();
  threads.JoinAll();
  if (!sourceStatus.ok()) {
    destination = EngineProfile{};
    return sourceStatus;
  }
  return destinationStatus;
}

int PairEngineIntent(const PairOptions& options) { return PreparedEngineIntent(options.iccIntent); }

std::string PreparationNote(const std::vector<uint8_t>& bytes) {
  PreparedProfile prepared;
  std::string reason;
  if (!PrepareProfile(bytes.data(), bytes.size(), PrepareOptions{}, prepared, reason)) {
    return "the engine cannot use it: " + reason;
  }
  return prepared.unchanged ? prepared.summary : "preparation for the engine: " + prepared.summary;
}

Status PrepareForEngine(const std::vector<uint8_t>& bytes, int grid, std::vector<uint8_t>& out,
                        std::string& summary) {
  PrepareOptions options;
  options.grid = grid;
  PreparedProfile prepared;
  std::string reason;
  if (!PrepareProfile(bytes.data(), bytes.size(), options, prepared, reason))
    return Status::Failure(reason);
  out = std::move(prepared.bytes);
  summary = prepared.summary;
  return Status::Ok();
}

}  // namespace scancolor::frontend
