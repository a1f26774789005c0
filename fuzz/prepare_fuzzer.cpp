// Arbitrary bytes as a profile made ready for the engine: the first two
// bytes choose the preparation (grid, use, intent, connection space, black
// point compensation, resampling), the rest is the profile, read by Little
// CMS and sampled. A prepared profile must be what the engine's own reader
// takes, and one passed unchanged must be the input byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "icc/file/CIccFile.h"
#include "icc/prepare/ProfilePrepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t a = in.U8(), b = in.U8();
  // Small grids: sampling a 33-point grid through Little CMS takes far longer
  // than the reading and the checks that the fuzzer is after.
  static const int kGrids[] = {2, 3, 5, 9};
  scancolor::PrepareOptions options;
  options.grid = kGrids[a & 3];
  options.use = static_cast<scancolor::ProfileUse>((a >> 2) % 3);
  options.intent = (a >> 4) & 3;
  options.connection =
      (a & 0x40) ? scancolor::PreparedConnection::Xyz : scancolor::PreparedConnection::LabV2;
  options.bpc = (a & 0x80) != 0;
  options.resample = (b & 1) != 0;
  const std::vector<uint8_t> profile = in.Rest();

  scancolor::ProfileFacts facts;
  std::string reason;
  scancolor::ReadProfileFacts(profile.data(), profile.size(), facts, reason);
  scancolor::PreparedProfile prepared;
  if (!scancolor::PrepareProfile(profile.data(), profile.size(), options, prepared, reason)) {
    if (reason.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  if (prepared.unchanged && prepared.bytes != profile) __builtin_trap();
  if (!prepared.unchanged) {
    CIccFile icc;
    if (fuzz::LoadProfile(icc, prepared.bytes.data(), prepared.bytes.size()) != 1) __builtin_trap();
  }
  return 0;
}
