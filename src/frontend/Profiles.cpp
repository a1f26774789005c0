#include "frontend/Profiles.h"

#include "icc/engine/EngineKinds.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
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

Status ResolveProfile(ProfileRole role, const std::string& label, const std::vector<uint8_t>& bytes,
                      int iccIntent, const std::string& image, EngineProfile& out) {
  out = EngineProfile{};
  out.label = label;
  {
    CIccFile file;
    if (file.LoadFromMemory(bytes.data(), bytes.size()) == 1 &&
        EngineTakesAsIs(file, role, iccIntent)) {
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
    if (!SourceSpaceFits(facts.colorSpace)) {
      return Status::Failure(label + " is a " + ColorSpaceName(facts.colorSpace) + " " +
                             DeviceClassName(facts.deviceClass) + " profile; " + image + " is RGB");
    }
  }
  PrepareOptions options;
  options.use = role == ProfileRole::Source ? ProfileUse::Source : ProfileUse::Destination;
  options.intent = iccIntent;
  PreparedProfile prepared;
  std::string reason;
  if (!PrepareProfile(bytes.data(), bytes.size(), options, prepared, reason))
    return Status::Failure(label + ": " + reason);
  out.bytes = std::move(prepared.bytes);
  out.colorSpace = prepared.facts.colorSpace;
  out.unchanged = prepared.unchanged;
  if (!prepared.unchanged) out.summary = prepared.summary;
  return Status::Ok();
}

Status ResolvePair(const std::string& sourceLabel, const std::vector<uint8_t>& sourceBytes,
                   const std::string& image, const std::string& destinationLabel,
                   const std::vector<uint8_t>& destinationBytes, const PairOptions& options,
                   EngineProfile& source, EngineProfile& destination) {
  if (Status s = ResolveProfile(ProfileRole::Source, sourceLabel, sourceBytes, options.iccIntent,
                                image, source);
      !s.ok())
    return s;
  return ResolveProfile(ProfileRole::Destination, destinationLabel, destinationBytes,
                        options.iccIntent, "", destination);
}

int PairEngineIntent(const PairOptions& options) { return EngineIntent(options.iccIntent); }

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
