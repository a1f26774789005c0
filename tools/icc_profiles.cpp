/*
 * Turns ICC profile bytes into the form the engine reads, and words the refusal when that cannot
 * be done. ResolveSource and ResolveDestination set the use and the intent, then share Prepare,
 * which runs PrepareProfile and fills an EngineProfile. ReportPreparation and PreparationNote put
 * the outcome into words for the user.
 */
#include "icc_profiles.h"

#include <algorithm>
#include <cstdio>

#include "cli_util.h"
#include "frontend/Settings.h"
#include "frontend/TiffIo.h"
#include "icc/prepare/IccBytes.h"

namespace scancolor_tool {
namespace {

// out.label and out.engineBytes are set only on success, so a caller must not use out after false.
// The prepared bytes are copied: engineBytes and prepared.bytes then hold the same content.
bool Prepare(const std::string& label, const std::vector<uint8_t>& bytes,
             const scancolor::PrepareOptions& options, EngineProfile& out, std::string& error) {
  std::string reason;
  if (!scancolor::PrepareProfile(bytes.data(), bytes.size(), options, out.prepared, reason)) {
    error = label + ": " + reason;
    return false;
  }
  out.label = label;
  out.engineBytes = out.prepared.bytes;
  return true;
}

}  // namespace

bool ParseIccIntent(const std::string& text, int& iccIntent, std::string& reason) {
  return scancolor::frontend::ParseIntent(text, iccIntent, reason);
}

bool ResolveSource(const std::string& label, const std::vector<uint8_t>& bytes, int iccIntent,
                   const std::string& image, EngineProfile& out, std::string& error) {
  scancolor::ProfileFacts facts;
  std::string reason;
  // The facts are read before any preparation, so that a profile of another colour space is
  // refused with a message naming its space, its class and the image.
  if (!scancolor::ReadProfileFacts(bytes.data(), bytes.size(), facts, reason)) {
    error = label + ": " + reason;
    return false;
  }
  if (facts.colorSpace != scancolor::IccSig("RGB ")) {
    error = label + " is a " + scancolor::ColorSpaceName(facts.colorSpace) + " " +
            scancolor::DeviceClassName(facts.deviceClass) + " profile; " + image + " is RGB";
    return false;
  }
  scancolor::PrepareOptions options;
  options.use = scancolor::ProfileUse::Source;
  options.intent = iccIntent;
  return Prepare(label, bytes, options, out, error);
}

bool ResolveDestination(const std::string& label, const std::vector<uint8_t>& bytes, int iccIntent,
                        EngineProfile& out, std::string& error) {
  scancolor::PrepareOptions options;
  options.use = scancolor::ProfileUse::Destination;
  options.intent = iccIntent;
  return Prepare(label, bytes, options, out, error);
}

void ReportPreparation(const EngineProfile& profile) {
  if (profile.prepared.unchanged) return;
  std::fprintf(stderr, "%s: %s\n", profile.label.c_str(), profile.prepared.summary.c_str());
}

std::string PreparationNote(const std::vector<uint8_t>& bytes) {
  scancolor::PreparedProfile prepared;
  std::string reason;
  // Runs the whole preparation with default options and drops the result; only the summary or the
  // reason is kept.
  if (!scancolor::PrepareProfile(bytes.data(), bytes.size(), scancolor::PrepareOptions{}, prepared,
                                 reason)) {
    return "the engine cannot use it: " + reason;
  }
  return prepared.unchanged ? prepared.summary : "preparation for the engine: " + prepared.summary;
}

}  // namespace scancolor_tool
