// Running out of memory inside an export: whichever allocation fails, the
// export gives its failure result (never an exception), the engine is left
// refused or as it was, nothing leaks (the sanitizer build checks that), and
// once memory is back the same call gives the same result as ever. The
// global allocator is replaced in this executable so that the n-th
// allocation of a call can be made to fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/globals.h"
#include "engine_profiles.h"
#include "fixtures/failing_allocator.h"
#include "fixtures/tiff_writer.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;

using fixtures::AllocationsOf;
using fixtures::WithAllowed;

std::vector<uint8_t> Converted(std::vector<uint8_t> px) {
  EXPECT_EQ(KS_Icc_Convert2(px.data(), px.data(), int(px.size() / 3)), 1);
  return px;
}

TEST(ExportsAlloc, SetProfileRefusesAndThenBuildsAsEver) {
  const auto& p = GetProfiles();
  std::vector<uint8_t> px(3 * 64);
  for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(k * 37 + 11);
  auto setUp = [&] { return KS_Icc_SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0); };
  // Once first, so that what a process builds only once is built.
  ASSERT_EQ(setUp(), 0);
  ASSERT_EQ(KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0), ICC_NONE);
  const long long needed = AllocationsOf(setUp);
  ASSERT_EQ(g_IccEngine.status, 0);
  const std::vector<uint8_t> want = Converted(px);
  ASSERT_GT(needed, 5);
  for (long long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE(allowed);
    // A different set-up first, so that every attempt builds afresh.
    ASSERT_EQ(KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0), ICC_NONE);
    EXPECT_EQ(WithAllowed(allowed, setUp), ICC_NONE);
    EXPECT_EQ(g_IccEngine.status, ICC_NONE);
    // Out of memory is the reason, said by the engine or by the reader.
    EXPECT_TRUE(g_IccEngine.LastFailure());
    EXPECT_NE(g_IccEngine.LastFailure().text.find("out of memory"), std::string::npos)
        << g_IccEngine.LastFailure().text;
    EXPECT_EQ(KS_Icc_Convert2(px.data(), px.data(), 64), -1);
    EXPECT_EQ(setUp(), 0);
    EXPECT_EQ(Converted(px), want);
  }
}

TEST(ExportsAlloc, ConvertFileFailsAndKeepsTheTransform) {
  const auto& p = GetProfiles();
  const std::string in = fixtures::TempTiffPath("alloc_in.tif");
  const std::string out = fixtures::TempTiffPath("alloc_out.tif");
  ASSERT_TRUE(fixtures::WriteCTiff(in, 7, 5, 3, 8, fixtures::PatternPixels(7, 5, 3, 8)));
  ASSERT_EQ(KS_Icc_SetProfile(p.rgbIn.c_str(), p.rgbOut.c_str(), 0, 0, 0), 0);
  auto convert = [&] { return KS_Icc_ConvertFile(in.c_str(), out.c_str()); };
  ASSERT_EQ(convert(), 0);
  const long long needed = AllocationsOf(convert);
  ASSERT_GT(needed, 2);
  for (long long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE(allowed);
    std::remove(out.c_str());
    EXPECT_EQ(WithAllowed(allowed, convert), ICC_NONE);
    EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr);
    EXPECT_EQ(g_IccEngine.status, 0);
  }
  EXPECT_EQ(convert(), 0);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(ExportsAlloc, TableLoadFallsBackToTheProfile) {
  // A .dat name that is a profile: the table read fails, the profile path
  // takes it; out of memory anywhere gives 0 or that same result, never an
  // exception.
  const auto& p = GetProfiles();
  auto load = [&] { return Load_3DLut_Tetra(p.rgbIn.c_str(), 0, 220); };
  const int want = load();
  const long long needed = AllocationsOf(load);
  for (long long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE(allowed);
    const int r = WithAllowed(allowed, load);
    EXPECT_TRUE(r == 0 || r == want) << r;
  }
  EXPECT_EQ(load(), want);
}

}  // namespace
