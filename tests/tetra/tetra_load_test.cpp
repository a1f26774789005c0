// LoadTable: which names are read, what a short file does, and the output
// table built from the gamma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "fixtures/failure_print.h"
#include "tetra_test_util.h"

using Code = scancolor::FailureCode;

namespace {

using tetra_test::MakeLut;
using tetra_test::TempPath;

// Checks what TetraLut::LoadTable accepts and what it leaves in the grid and the output table. The
// gamma tests go through MakeLut, which writes a file and loads it, and read the 256 entries that
// result. NamesAndFiles instead loads a second time over an object that already holds a table, and
// compares copies taken before and after to tell an untouched table from an identity or a new one.
// Match is then run against Interpolate to show that both see the same state.
std::vector<uint8_t> Grid(const TetraLut& lut) {
  return std::vector<uint8_t>(lut.grid, lut.grid + TetraLut::kGridBytes);
}
std::vector<int32_t> Table(const TetraLut& lut) {
  return std::vector<int32_t>(lut.outputTable, lut.outputTable + 256);
}
// The identity grid is only a carrier: the output table depends on the gamma alone, so the result
// also serves as the expected table for objects with random grids.
std::vector<int32_t> TableFor(uint16_t gamma) {
  auto lut = MakeLut(fixtures::IdentityNodes(), 1, gamma);
  return Table(*lut);
}

TEST(TetraLoad, OutputTableGamma100IsTruncated) {
  const auto table = TableFor(100);
  // 255 x (i x 0.00392156862745098) falls just below i for these entries.
  const int shortOnes[] = {33, 37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                           98, 106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
  std::vector<int> want(256);
  for (int i = 0; i < 256; ++i) want[i] = i;
  // The conversion to int drops the fraction, so entry 33, computed as a hair under 33, becomes
  // 32. Rounding to nearest would give 33 and fail here.
  for (int i : shortOnes) want[i] = i - 1;
  EXPECT_EQ(table[33], 32);
  EXPECT_EQ(table[255], 255);
  EXPECT_EQ(std::vector<int>(table.begin(), table.end()), want);
}

TEST(TetraLoad, OutputTableGammas) {
  // Expected entries printed by a C program evaluating
  // (int)(255.0 * pow(i * 0.00392156862745098, 1.0 / (gamma * 0.01))).
  struct Case {
    // For example, gamma 220 at index 128 is 255 x (128/255)^(1/2.2) = 186.4, stored as 186. Gamma
    // 1 means the exponent 100, which takes index 254 down to 172 and index 128 to 0.
    int gamma, index, entry;
  } cases[] = {
      {220, 0, 0},       {220, 1, 20},    {220, 33, 100},  {220, 64, 136},
      {220, 128, 186},   {220, 200, 228}, {220, 254, 254}, {220, 255, 255},
      {180, 1, 11},      {180, 128, 173}, {65535, 1, 252}, {65535, 128, 254},
      {65535, 255, 255}, {1, 128, 0},     {1, 254, 172},   {1, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " entry " << c.index);
    EXPECT_EQ(TableFor(static_cast<uint16_t>(c.gamma))[c.index], c.entry);
  }
  // All of gamma 220 against long double, away from integer boundaries.
  const auto table = TableFor(220);
  for (int i = 0; i < 256; ++i) {
    const long double v = 255.0L * std::pow(i / 255.0L, 1.0L / 2.2L);
    // Close to an integer, double and long double may truncate to different neighbours. This also
    // skips entries 0 and 255, whose values are exact integers; the cases above cover them.
    if (std::fabs(v - std::round(v)) < 1e-9L) continue;
    EXPECT_EQ(table[i], static_cast<int>(v)) << "entry " << i;
  }
}

TEST(TetraLoad, GammaZeroIsTheInfiniteExponent) {
  // Every level below the top goes to 0; the top stays 255 (1^inf = 1).
  const auto table = TableFor(0);
  // The exponent 1 / (0 x 0.01) is a floating-point infinity, and a base below 1 raised to it is
  // 0.
  for (int i = 0; i < 255; ++i) EXPECT_EQ(table[i], 0) << "entry " << i;
  EXPECT_EQ(table[255], 255);
  auto lut = MakeLut(fixtures::IdentityNodes(), 1, 0);
  uint8_t pixels[] = {255, 255, 255, 254, 0, 128};
  lut->Match(pixels, 6);
  // (255, 255, 255) interpolates to 254 on the identity grid, below the top.
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), std::vector<uint8_t>(6, 0));
  // With every node at 255 all differences between corners are zero, so the interpolation gives
  // exactly 255, the one index whose entry is not 0.
  auto corner =
      MakeLut([](int, int, int, uint8_t out[3]) { out[0] = out[1] = out[2] = 255; }, 1, 0);
  uint8_t white[] = {255, 255, 255};
  corner->Match(white, 3);
  EXPECT_EQ(std::vector<uint8_t>(white, white + 3), std::vector<uint8_t>(3, 255));
}

// What a LoadTable call may leave behind.
enum class After { kUnchanged, kIdentity, kNewTable };

TEST(TetraLoad, NamesAndFiles) {
  // Two different random grids, so that an untouched grid, a newly read one and the identity
  // cannot be taken for one another.
  const auto before = fixtures::RandomNodes(11);
  const auto fresh = fixtures::RandomNodes(12);
  const auto freshGrid = fixtures::MakeDatGrid(fresh);
  const auto identityGrid = fixtures::MakeDatGrid(fixtures::IdentityNodes());
  const auto full = fixtures::MakeDatFile(fresh);
  auto firstBytes = [&](std::size_t n) {
    // The count n must not exceed the size of the full file, or the range runs past its end.
    return std::vector<uint8_t>(full.begin(), full.begin() + n);
  };

  struct Case {
    const char* what;
    const char* suffix;  // of the file name; nullptr for a null name
    bool write;          // else the file does not exist
    std::vector<uint8_t> content;
    int result;
    Code code;  // the check that refuses, or kNone
    After after;
  } cases[] = {
      {"null name", nullptr, false, {}, 0, Code::kTableName, After::kUnchanged},
      {"no .dat in the name", ".tbl", true, full, 0, Code::kTableName, After::kUnchanged},
      {"capitals .DAT", ".DAT", true, full, 0, Code::kTableName, After::kUnchanged},
      {"missing .dat file", ".dat", false, {}, 0, Code::kTableOpen, After::kIdentity},
      {"whole file", ".dat", true, full, 1, Code::kNone, After::kNewTable},
      {".dat inside the name", ".dat.bak", true, full, 1, Code::kNone, After::kNewTable},
      {"trailing bytes", ".dat", true, fixtures::MakeDatFile(fresh, 1000), 1, Code::kNone,
       After::kNewTable},
      {"one byte short", ".dat", true, firstBytes(fixtures::kDatFileBytes - 1), 0,
       Code::kTableTruncated, After::kUnchanged},
      {"header only", ".dat", true, firstBytes(100), 0, Code::kTableTruncated, After::kUnchanged},
      {"empty file", ".dat", true, {}, 0, Code::kTableTruncated, After::kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lut = MakeLut(before, 1, 220);
    const auto oldGrid = Grid(*lut);
    const auto oldTable = Table(*lut);
    // For the null name this path is never handed to the object; removing a file that does not
    // exist is harmless, as the destructor ignores the error.
    TempPath path(c.suffix ? c.suffix : "");
    if (c.write) {
      ASSERT_TRUE(fixtures::WriteFileBytes(path.str(), c.content));
    }
    lut->fileName = c.suffix ? path.c_str() : nullptr;
    // Differs from the 220 the object was made with, so a rebuilt output table cannot pass for the
    // old one.
    lut->gamma = 100;
    EXPECT_EQ(lut->LoadTable(), c.result);
    EXPECT_EQ(lut->LastFailure().code, c.code) << lut->LastFailure().text;
    // A result of 0 does not imply an unchanged object: a missing .dat file also returns 0, but
    // leaves the identity grid and an output table for the new gamma.
    switch (c.after) {
      case After::kUnchanged:
        EXPECT_EQ(Grid(*lut), oldGrid);
        EXPECT_EQ(Table(*lut), oldTable);
        break;
      case After::kIdentity:
        EXPECT_EQ(Grid(*lut), identityGrid);
        EXPECT_EQ(Table(*lut), TableFor(100));
        break;
      case After::kNewTable:
        EXPECT_EQ(Grid(*lut), freshGrid);
        EXPECT_EQ(Table(*lut), TableFor(100));
        break;
    }
    // Match sees what LoadTable left, whatever that was.
    uint8_t pixel[3] = {255, 3, 130};
    int o[3];
    // Interpolate and Match are separate paths, so a load that refreshed the data of only one of
    // them would show up as different bytes.
    lut->Interpolate(255, 3, 130, &o[0], &o[1], &o[2]);
    lut->Match(pixel, 3);
    EXPECT_EQ(pixel[0], lut->outputTable[o[0]] & 0xff);
    EXPECT_EQ(pixel[1], lut->outputTable[o[1]] & 0xff);
    EXPECT_EQ(pixel[2], lut->outputTable[o[2]] & 0xff);
  }
}

TEST(TetraLoad, NameIsReadOnlyDuringLoad) {
  TempPath path(".dat");
  ASSERT_TRUE(fixtures::WriteDatFile(path.str(), fixtures::RandomNodes(13)));
  // Built by hand because MakeLut resets fileName to null after loading, which would hide what
  // LoadTable does with it.
  auto lut = std::make_unique<TetraLut>();
  std::vector<char> name(path.str().begin(), path.str().end());
  // Copying the string's characters does not bring its terminator along, and the name is read as a
  // C string.
  name.push_back('\0');
  lut->fileName = name.data();
  lut->gamma = 100;
  EXPECT_EQ(lut->LoadTable(), 1);
  EXPECT_EQ(lut->fileName, name.data());  // the pointer is kept, not a copy
}

}  // namespace
