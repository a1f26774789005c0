// Load_3DLut_Tetra and ColorMatch_Tetra on their table path, on the
// library's global table, with a message handler that records every call.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "api/globals.h"
#include "fixtures/failure_print.h"
#include "scancolor/scancolor.h"
#include "tetra_test_util.h"

namespace {

using tetra_test::TempPath;

// Runs Load_3DLut_Tetra and ColorMatch_Tetra and then looks at g_TetraMode and g_TetraLut, the
// global state that a load leaves for the next conversion. The fixture empties the message list
// and installs Capture before each test, so a test sees just the messages of its own loads. Tests
// that need a table write a real file first; converted bytes are compared with Interpolate
// followed by the output table, and refused conversions must leave the bytes as they were.
std::vector<std::pair<std::string, std::string>>& Messages() {  // (caption, text)
  static std::vector<std::pair<std::string, std::string>> messages;
  return messages;
}

// The handler receives the text first, but the pair stores the caption first, so .first in the
// checks below is the caption.
void Capture(const char* text, const char* caption) { Messages().emplace_back(caption, text); }

class TetraExports : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    KS_SetMessageHandler(Capture);
  }
  void TearDown() override { KS_SetMessageHandler(nullptr); }
};

TEST_F(TetraExports, LoadsATableAndConverts) {
  TempPath table(".dat");
  const auto nodes = fixtures::RandomNodes(21);
  ASSERT_TRUE(fixtures::WriteDatFile(table.str(), nodes));
  EXPECT_EQ(Load_3DLut_Tetra(table.c_str(), 1, 220), 1);
  EXPECT_EQ(g_TetraMode, TETRA_TABLE);
  // Two char pointers are compared by address, so this passes only if the global keeps the
  // caller's pointer instead of a copy of the text.
  EXPECT_EQ(g_TetraLut.fileName, table.c_str());
  EXPECT_EQ(g_TetraLut.channelOrder, 1);
  EXPECT_EQ(g_TetraLut.gamma, 220);
  EXPECT_TRUE(Messages().empty());

  // Byte count 7: two pixels, the seventh byte and the one after untouched.
  const std::vector<uint8_t> original = {1, 2, 3, 250, 128, 9, 77, 78};
  std::vector<uint8_t> pixels = original;
  EXPECT_EQ(ColorMatch_Tetra(pixels.data(), 7), 1);
  for (int n = 0; n < 2; ++n) {
    int o[3];
    // Reads from original because the conversion has already overwritten pixels in place.
    g_TetraLut.Interpolate(original[3 * n], original[3 * n + 1], original[3 * n + 2], &o[0], &o[1],
                           &o[2]);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(pixels[3 * n + ch], g_TetraLut.outputTable[o[ch]] & 0xff);
  }
  EXPECT_EQ(pixels[6], 77);
  EXPECT_EQ(pixels[7], 78);

  // A count of 2 is less than one pixel: nothing is converted, yet the call still reports success.
  std::vector<uint8_t> two = {5, 6, 7};
  EXPECT_EQ(ColorMatch_Tetra(two.data(), 2), 1);
  EXPECT_EQ(two, std::vector<uint8_t>({5, 6, 7}));
}

TEST_F(TetraExports, GammaArgument) {
  TempPath table(".dat");
  ASSERT_TRUE(fixtures::WriteDatFile(table.str(), fixtures::IdentityNodes()));
  struct Case {
    int gamma;
    // The low 16 bits of gamma: -1 gives 65535, and -65536 + 100 = -65436 gives 100.
    uint16_t stored;
    bool message;
  } cases[] = {
      {100, 100, true},
      {65536 + 100, 100, false},  // the whole value is compared, the low 16 bits stored
      {220, 220, false},
      {0, 0, false},
      {-1, 65535, false},
      {-65536 + 100, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma);
    // The first case leaves a message behind, which would fail the empty check of the next one.
    Messages().clear();
    EXPECT_EQ(Load_3DLut_Tetra(table.c_str(), 0, c.gamma), 1);
    EXPECT_EQ(g_TetraLut.gamma, c.stored);
    if (c.message) {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].first, "TetraHedral");
      EXPECT_EQ(Messages()[0].second, "Gamma is 100");
    } else {
      EXPECT_TRUE(Messages().empty());
    }
    // The stored gamma, not the argument, makes the output table.
    auto same = tetra_test::MakeLut(fixtures::IdentityNodes(), 0, c.stored);
    EXPECT_EQ(std::vector<int32_t>(g_TetraLut.outputTable, g_TetraLut.outputTable + 256),
              std::vector<int32_t>(same->outputTable, same->outputTable + 256));
  }
}

TEST_F(TetraExports, MessageComesBeforeAFailedLoad) {
  TempPath missing(".dat");
  // TempPath only makes up a name and creates no file, so the load fails at opening, after the
  // message has been sent.
  EXPECT_EQ(Load_3DLut_Tetra(missing.c_str(), 1, 100), 0);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].second, "Gamma is 100");
  EXPECT_EQ(g_TetraMode, TETRA_NONE);
}

TEST_F(TetraExports, FailedLoadStopsConversion) {
  TempPath good(".dat");
  ASSERT_TRUE(fixtures::WriteDatFile(good.str(), fixtures::RandomNodes(22)));
  // The name still contains .dat, so it passes the name check and the load fails on the length
  // alone.
  TempPath shortFile(".dat.short");
  ASSERT_TRUE(fixtures::WriteTruncatedDatFile(shortFile.str(), fixtures::IdentityNodes(),
                                              fixtures::kDatFileBytes - 1));
  TempPath capitals(".DAT");
  ASSERT_TRUE(fixtures::WriteDatFile(capitals.str(), fixtures::IdentityNodes()));
  TempPath missing(".dat.missing");
  struct Case {
    const char* what;
    const char* name;
    scancolor::FailureCode code;  // why the table was not read
  } cases[] = {
      {"short file", shortFile.c_str(), scancolor::FailureCode::kTableTruncated},
      {"capitals", capitals.c_str(), scancolor::FailureCode::kTableName},
      {"missing file", missing.c_str(), scancolor::FailureCode::kTableOpen},
      {"no .dat", "no-table-here.icc", scancolor::FailureCode::kTableName},
      {"null name", nullptr, scancolor::FailureCode::kTableName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a loaded table; otherwise TETRA_NONE could be left over from the case
    // before and prove nothing.
    ASSERT_EQ(Load_3DLut_Tetra(good.c_str(), 1, 220), 1);
    const std::vector<uint8_t> gridBefore(g_TetraLut.grid, g_TetraLut.grid + TetraLut::kGridBytes);
    EXPECT_EQ(Load_3DLut_Tetra(c.name, 1, 220), 0);
    EXPECT_EQ(g_TetraLut.LastFailure().code, c.code) << g_TetraLut.LastFailure().text;
    EXPECT_EQ(g_TetraMode, TETRA_NONE);
    std::vector<uint8_t> pixels = {10, 20, 30, 40};
    EXPECT_EQ(ColorMatch_Tetra(pixels.data(), 4), -1);
    EXPECT_EQ(pixels, std::vector<uint8_t>({10, 20, 30, 40}));
    // A missing file is the one failure here that replaces the grid, so it is left out. Comparing
    // addresses is enough, as the case holds this very pointer.
    if (c.name != missing.c_str()) {
      EXPECT_EQ(std::vector<uint8_t>(g_TetraLut.grid, g_TetraLut.grid + TetraLut::kGridBytes),
                gridBefore);
    }
  }
}

TEST_F(TetraExports, UnknownModeTouchesNothing) {
  // The mode is global, so it is put back at the end. The checks in between are EXPECT, which do
  // not return early and skip that.
  const int32_t saved = g_TetraMode;
  g_TetraMode = 7;
  uint8_t pixels[3] = {1, 2, 3};
  EXPECT_EQ(ColorMatch_Tetra(pixels, 3), -1);
  EXPECT_EQ(pixels[0], 1);
  g_TetraMode = saved;
}

}  // namespace
