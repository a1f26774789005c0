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

bool IsEngineTable(CIccFile& file, uint32_t signature, int outputs) {
  const auto* lut = dynamic_cast<const CLut16Type*>(file.GetTag(signature));
  return lut != nullptr && lut->inputChannels == 3 && lut->outputChannels == outputs;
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
bool EngineTakesAsIs(CIccFile& file, ProfileRole role, int iccIntent) {
  const IccHeader& h = file.header;
  if (h.pcs != FourCC("Lab ") || !IsDeviceClass(h.deviceClass)) return false;
  if (role == ProfileRole::Source) {
    return SourceSpaceFits(h.colorSpace) && IsEngineTable(file, FourCC("A2B0"), 3);
  }
  const Dest space = DestinationSpace(h.colorSpace);
  if (space == Dest::None) return false;
  static const char* const kB2A[3] = {"B2A0", "B2A1", "B2A2"};
  return IsEngineTable(file, FourCCFromText(kB2A[iccIntent]), space == Dest::Rgb ? 3 : 4);
}

}  // namespace

namespace {

// How one profile of a conversion is resolved: as it is when the engine
// takes it and nothing is to be baked in, else prepared.
Status Resolve(ProfileRole role, const std::string& label, const std::vector<uint8_t>& bytes,
               const PairOptions& pair, PreparedConnection connection, const std::string& image,
               EngineProfile& out) {
  out = EngineProfile{};
  out.label = label;
  const bool bakes = pair.iccIntent == 3 || pair.bpc;
  const bool greySource = role == ProfileRole::Source && pair.greyImage;
  if (!bakes && !greySource && connection == PreparedConnection::LabV2) {
    CIccFile file;
    if (file.LoadFromMemory(bytes.data(), bytes.size()) == 1 &&
        EngineTakesAsIs(file, role, pair.iccIntent)) {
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
  options.intent = pair.iccIntent;
  options.bpc = pair.bpc;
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
         EngineTakesAsIs(file, role, iccIntent);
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
  const bool bakes = options.iccIntent == 3 || options.bpc;
  const bool both = !sourceBytes.empty() && !destinationBytes.empty();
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
                   source);
  };
  auto resolveDestination = [&] {
    return Resolve(ProfileRole::Destination, destinationLabel, destinationBytes, options,
                   connection, "", destination);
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
