// The converter object: construction, reset, curve tables, adjustments and
// the exposure table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "negative_images.h"
#include "negative_test_util.h"

using negative_test::Fresh;

namespace {

TEST(NegativeObject, ConstructionState) {
  auto n = Fresh();
  EXPECT_EQ(n->stats.width, 0);
  EXPECT_EQ(n->stats.height, 0);
  EXPECT_EQ(n->stats.regionWidth, 0);
  EXPECT_EQ(n->stats.regionHeight, 0);
  EXPECT_EQ(n->stats.bits, 8);
  EXPECT_EQ(n->stats.status, 0);
  EXPECT_EQ(n->stats.filmClass, FilmNone);
  EXPECT_EQ(n->curveSize, 256);
  EXPECT_FALSE(n->HasCurves8());
  EXPECT_FALSE(n->HasCurves16());
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(n->stats.brightLevel[c], 0.0);
    EXPECT_EQ(n->stats.darkLevel[c], 255.0);
    EXPECT_EQ(n->exposureScale[c], 1.0);
    EXPECT_EQ(n->exposure.count[c], 256);
    EXPECT_EQ(n->exposure.result[c], 0);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(n->gammaTable[c][i], i);
      EXPECT_EQ(n->exposure.table[c][i], 10 * i);
    }
  }
  EXPECT_EQ(n->exposure.base[0], 150);
  EXPECT_EQ(n->exposure.base[1], 350);
  EXPECT_EQ(n->exposure.base[2], 550);
  EXPECT_EQ(n->densityTable[0], std::log10(255.0));
  EXPECT_EQ(n->densityTable[1], std::log10(255.0));
  EXPECT_EQ(n->densityTable[255], 0.0);
}

TEST(NegativeObject, ResetKeepsFilmClassOnlyWhileMeasuring) {
  auto n = Fresh();
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    n->measureFlag = flag;
    n->stats.filmClass = FilmDense;
    n->stats.status = 1;
    n->stats.histogram[4][7] = 3;
    n->stats.selectedCount = 3;
    n->stats.brightLevel[1] = 200.0;
    n->stats.width = 77;
    n->userGammaFlag = 1;
    n->gammaTable[2][9] = 0;
    n->adjust[3] = 50;
    n->curveSize = 65536;
    n->exposureScale[0] = 2.0;
    n->Reset();
    EXPECT_EQ(n->stats.filmClass, flag == 1 ? FilmDense : FilmNone);
    EXPECT_EQ(n->stats.status, 0);
    EXPECT_EQ(n->stats.histogram[4][7], 0);
    EXPECT_EQ(n->stats.selectedCount, 0);
    EXPECT_EQ(n->stats.brightLevel[1], 0.0);
    EXPECT_EQ(n->stats.width, 77);  // geometry stays
    EXPECT_EQ(n->userGammaFlag, 0);
    EXPECT_EQ(n->gammaTable[2][9], 9);
    EXPECT_EQ(n->adjust[3], 0);
    EXPECT_EQ(n->curveSize, 256);
    EXPECT_EQ(n->exposureScale[0], 2.0);  // untouched by a reset
    n->exposureScale[0] = 1.0;
  }
}

TEST(NegativeObject, AllocCurvesReplacesTables) {
  auto n = Fresh();
  EXPECT_EQ(n->AllocCurves(65536), 1);
  EXPECT_TRUE(n->HasCurves8());
  EXPECT_TRUE(n->HasCurves16());
  EXPECT_EQ(n->curveSize, 65536);
  // A measuring pass allocates the curves without building them: what the
  // table requests then read is defined (zero), never leftover memory.
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 65536; i += 257) EXPECT_EQ(n->curve16[c][i], 0);
  }
  EXPECT_EQ(n->AllocCurves(256), 1);
  EXPECT_TRUE(n->HasCurves8());
  EXPECT_FALSE(n->HasCurves16());
  EXPECT_EQ(n->curveSize, 256);
  EXPECT_EQ(n->AllocCurves(256), 1);  // releases only what is present
  EXPECT_FALSE(n->HasCurves16());
}

// Every curve AllocCurves hands out starts at zero, the 8-bit ones included:
// neither the memory the object was built in nor the curves of an earlier
// analysis show through a measuring pass, which allocates without building.
TEST(NegativeObject, AllocCurvesLeavesNoOldCurves) {
  struct Case {
    int bits;
    int32_t size;
  } const cases[] = {{8, 256}, {16, 65536}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bits);
    // Built over memory full of a pattern, as the heap may hand it out.
    auto raw = std::make_unique<unsigned char[]>(sizeof(CNegative) + alignof(CNegative));
    void* place = raw.get();
    size_t room = sizeof(CNegative) + alignof(CNegative);
    ASSERT_NE(std::align(alignof(CNegative), sizeof(CNegative), place, room), nullptr);
    std::memset(place, 0xa5, sizeof(CNegative));
    CNegative* n = new (place) CNegative();
    EXPECT_EQ(n->AllocCurves(k.size), 1);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(n->curve8[c][i], 0) << c << " " << i;
    // After a full analysis, a measuring pass on the same frame.
    const int32_t w = 80, h = 60;
    auto frame = negative_images::MaskedChart(w, h, k.bits);
    ASSERT_EQ(n->Input(frame.data(), w, h, 0, 0, w, h, 3, k.bits, 0), 1);
    ASSERT_EQ(n->curve8[0][0], 255);
    ASSERT_EQ(n->Input(frame.data(), w, h, 0, 0, w, h, 3, k.bits, 1), -1);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(n->curve8[c][i], 0) << c << " " << i;
    uint8_t t[3][256];
    std::memset(t, 0x77, sizeof t);
    n->GetPreviewGamma(t[0], t[1], t[2], 100, 8);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(t[c][i], 0) << c << " " << i;
    n->~CNegative();
  }
}

TEST(NegativeObject, SetAdjustClamps) {
  auto n = Fresh();
  EXPECT_EQ(n->SetAdjust(150, -150, 0, 0, 0), 1);
  const int32_t want[5] = {100, -100, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(n->adjust[i], want[i]);
  n->SetAdjust(-101, 101, 7, -7, 100);
  const int32_t want2[5] = {-100, 100, 7, -7, 100};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(n->adjust[i], want2[i]);
}

TEST(NegativeObject, ExposureScalesCarryFilmBaseTo168) {
  auto n = Fresh();
  n->stats.brightLevel[0] = 84.0;
  n->stats.brightLevel[1] = 168.0;
  n->stats.brightLevel[2] = 0.0;
  EXPECT_EQ(n->ComputeExposureScales(), 1);
  EXPECT_EQ(n->exposureScale[0], 2.0);
  EXPECT_EQ(n->exposureScale[1], 1.0);
  EXPECT_TRUE(std::isinf(n->exposureScale[2]));
}

TEST(ExposureTable, DefaultTablesTakeLargestMultipleOfTenNotAboveTarget) {
  struct Case {
    const char* what;
    double scale[3];
    int32_t want[3];
  } cases[] = {
      {"scale 1", {1.0, 1.0, 1.0}, {150, 350, 550}},
      {"scale 2, blue cut to 800", {2.0, 2.0, 2.0}, {300, 700, 800}},
      {"155 gives 150", {155.0 / 150.0, 1.0, 1.0}, {150, 350, 550}},
      {"red target 3000 capped at 2500, then cut", {20.0, 1.0, 1.0}, {800, 350, 550}},
      {"infinite scale", {INFINITY, INFINITY, INFINITY}, {800, 800, 800}},
      {"small scales", {0.1, 0.5, 1.25}, {10, 170, 680}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNegative::ExposureTable e;
    EXPECT_EQ(e.Compute(c.scale[0], c.scale[1], c.scale[2]), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.result[i], c.want[i]) << i;
  }
}

TEST(ExposureTable, SetTablesCopiesAndResetsResults) {
  CNegative::ExposureTable e;
  uint16_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint16_t>(10 * i);
  e.result[0] = 7;
  EXPECT_EQ(e.SetTables(256, 256, 256, t[0], t[1], t[2]), 0);
  EXPECT_EQ(e.result[0], 150);
  EXPECT_EQ(e.result[1], 350);
  EXPECT_EQ(e.result[2], 550);
  e.Compute(1.0, 1.0, 1.0);
  EXPECT_EQ(e.result[0], 150);
  EXPECT_EQ(e.result[1], 350);
  EXPECT_EQ(e.result[2], 550);
}

TEST(ExposureTable, CustomTables) {
  uint16_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint16_t>(5 + 3 * i);  // first entry 5: result -5 -> 800
    green[i] = static_cast<uint16_t>(100 + i);  // largest valid entry 109 <= 350
    blue[i] = static_cast<uint16_t>(25 * i);
  }
  CNegative::ExposureTable e;
  e.SetTables(256, 10, 256, red, green, blue);
  e.Compute(0.0, 1.0, 1.0);
  EXPECT_EQ(e.result[0], 800);  // target 0: entry 5 - 10 = -5, read unsigned
  EXPECT_EQ(e.result[1], 350);  // no entry above 350: unchanged
  EXPECT_EQ(e.result[2], 565);  // first entry above 550 is 575
}

TEST(ExposureTable, CountsAreCutToTheTable) {
  uint16_t low[256];
  for (int i = 0; i < 256; ++i) low[i] = static_cast<uint16_t>(i / 2);  // all below the targets
  CNegative::ExposureTable e;
  // Above 256: cut to 256, so the search stops at the last entry; below 0: 0.
  e.SetTables(100000, -5, 0, low, low, low);
  EXPECT_EQ(e.count[0], 256);
  EXPECT_EQ(e.count[1], 0);
  EXPECT_EQ(e.count[2], 0);
  e.Compute(1.0, 1.0, 1.0);
  EXPECT_EQ(e.result[0], 150);
  EXPECT_EQ(e.result[1], 350);
  EXPECT_EQ(e.result[2], 550);
}

TEST(ExposureTable, NullTablesAreLeftOut) {
  uint16_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(20 * i);
  CNegative::ExposureTable e;
  e.SetTables(256, 256, 256, nullptr, t, nullptr);
  EXPECT_EQ(e.table[0][3], 30);  // kept
  EXPECT_EQ(e.table[1][3], 60);
  e.Compute(1.0, 1.0, 1.0);
  EXPECT_EQ(e.result[1], 350);  // first entry above 350 is 360
}

}  // namespace

namespace {

// Short tables in buffers of exactly their count, so that AddressSanitizer
// sees any read past it; the search must find the same entries as in a full
// table with the same first entries.
TEST(ExposureTable, ShortTablesAreReadOnlyToTheirCount) {
  struct Case {
    const char* what;
    int32_t count;
  };
  const Case cases[] = {{"one entry", 1}, {"ten entries", 10}, {"255 entries", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> shortTable(static_cast<size_t>(c.count));
    uint16_t full[256];
    for (int i = 0; i < 256; ++i) full[i] = static_cast<uint16_t>(40 * i);
    std::copy(full, full + c.count, shortTable.begin());
    CNegative::ExposureTable fromShort, fromFull;
    fromShort.SetTables(c.count, c.count, c.count, shortTable.data(), shortTable.data(),
                        shortTable.data());
    fromFull.SetTables(c.count, c.count, c.count, full, full, full);
    fromShort.Compute(1.0, 1.0, 1.0);
    fromFull.Compute(1.0, 1.0, 1.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fromShort.result[k], fromFull.result[k]) << k;
    // The entries past the count keep what the channel held before.
    if (c.count < 256) {
      EXPECT_EQ(fromShort.table[0][c.count], 10 * c.count);
    }
  }
}

TEST(ExposureTable, FullTablesAreCopiedWhole) {
  uint16_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(7 * i + 3);
  CNegative::ExposureTable e;
  e.SetTables(256, 256, 256, t, t, t);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(std::memcmp(e.table[c], t, sizeof t), 0) << c;
  e.Compute(1.0, 1.0, 1.0);
  EXPECT_EQ(e.result[0], 147);  // first entry above 150 is 157
  EXPECT_EQ(e.result[1], 343);  // 353
  EXPECT_EQ(e.result[2], 546);  // 556
}

}  // namespace
