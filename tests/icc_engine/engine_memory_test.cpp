// The engine's set-up from profile bytes: the same statuses, stages, reasons
// and pixels as the set-up from the same profiles' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_profiles.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

CIccEngine::ProfileRef Bytes(const std::vector<uint8_t>& bytes) {
  CIccEngine::ProfileRef ref;
  ref.name = "bytes";
  ref.data = bytes.data();
  ref.size = bytes.size();
  return ref;
}

// Every 8-bit value on the grey axis and a few colours, converted in place.
std::vector<uint8_t> Convert(CIccEngine& e) {
  std::vector<uint8_t> px;
  for (int v = 0; v < 256; ++v) px.insert(px.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
  const int32_t count = int32_t(px.size() / 3);
  px.resize(px.size() / 3 * 4);  // room for four-sample results
  std::vector<uint8_t> work(px.size() * 2);
  EXPECT_EQ(e.Initial(count), 1);
  e.Convert(px.data(), work.data(), count);
  return px;
}

TEST(IccEngineMemory, BytesAndNamesGiveTheSameChains) {
  const auto& p = GetProfiles();
  const struct {
    const char* what;
    std::string src, dst;
    int32_t mode, kind;
  } cases[] = {
      {"kind 0", p.rgbIn, p.rgbOut, 0, 0},
      {"kind 4", p.rgbIn, p.cmykOut, 0, 4},
      {"kind 8, source only", p.rgbIn, "", 0, 8},
      {"mft1 both", p.rgbIn8, p.rgbOut8, 0, 0},
      {"resampled grids", p.rgbIn11, p.cmykOut11, 0, 4},
      {"grey destination refused", p.rgbIn, p.grayOut, 0, 0},
      {"no A2B0 refused", p.noA2B0, p.rgbOut, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> src = ReadAll(c.src), dst = ReadAll(c.dst);
    CIccEngine byName, byBytes;
    const int32_t status = byName.SetProfile(c.src.c_str(), c.dst.empty() ? "NULL" : c.dst.c_str(),
                                             0, c.mode, c.kind, 0, 0, 0);
    CIccEngine::ProfileRef noDst;
    noDst.name = "NULL";
    EXPECT_EQ(byBytes.SetProfile(Bytes(src), c.dst.empty() ? noDst : Bytes(dst), 0, c.mode, c.kind,
                                 0, 0, 0),
              status);
    EXPECT_EQ(byBytes.LastFailure().code, byName.LastFailure().code);
    EXPECT_EQ(byBytes.pixelFormat, byName.pixelFormat);
    EXPECT_EQ(byBytes.stages.size(), byName.stages.size());
    if (status != ICC_NONE) {
      EXPECT_EQ(Convert(byBytes), Convert(byName));
    }
  }
}

TEST(IccEngineMemory, BytesAlwaysRebuildAndSoDoesTheNextName) {
  const auto& p = GetProfiles();
  const std::vector<uint8_t> other = ReadAll(p.rgbIn9), out = ReadAll(p.rgbOut);
  CIccEngine reference;
  ASSERT_EQ(reference.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  const std::vector<uint8_t> expected = Convert(reference);

  // Bytes of another profile, labelled with the names of the first set-up,
  // are still read ...
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  CIccEngine::ProfileRef src = Bytes(other), dst = Bytes(out);
  src.name = p.rgbIn.c_str();
  dst.name = p.rgbOut.c_str();
  ASSERT_EQ(e.SetProfile(src, dst, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_NE(Convert(e), expected);
  // ... and the same names afterwards load their files again.
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Convert(e), expected);
  // A cut profile is refused with the reader's reason, as by name.
  const std::vector<uint8_t> cut(other.begin(), other.begin() + 200);
  EXPECT_EQ(e.SetProfile(Bytes(cut), dst, 0, 0, 0, 0, 0, 0), ICC_NONE);
  EXPECT_EQ(e.LastFailure().code, scancolor::FailureCode::kEngineSourceProfile);
}

}  // namespace
