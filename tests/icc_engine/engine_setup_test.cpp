// Set-up of the ICC engine: statuses, refusals, stage lists, tag choice,
// finishing steps and the destination join.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_profiles.h"
#include "fixtures/failure_print.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"

namespace {

using engine_test::GetProfiles;
using engine_test::Table;

// Writes a chain as short class names joined by commas, in the order of e.stages, so that a test
// can compare a whole list with one string such as "In34,Col34,Out33". A stage of a class not
// tested for shows as "?" and makes that comparison fail.
std::string StageClasses(const CIccEngine& e) {
  std::string s;
  for (const auto& stage : e.stages) {
    if (!s.empty()) s += ",";
    const CIccEngineBase* p = stage.get();
    // The 34 classes are tested before the 33 ones because dynamic_cast also succeeds for a base
    // class. A four-output stage can be held and found as its 33 class, so with the order reversed
    // a CMYK chain would read "In33,Col33,Out33".
    if (dynamic_cast<const CIccEngineInputTable34*>(p))
      s += "In34";
    else if (dynamic_cast<const CIccEngineInputTable33*>(p))
      s += "In33";
    else if (dynamic_cast<const CIccEngineColorTable34*>(p))
      s += "Col34";
    else if (dynamic_cast<const CIccEngineColorTable33*>(p))
      s += "Col33";
    else if (dynamic_cast<const CIccEngineOutputTable33*>(p))
      s += "Out33";
    else
      s += "?";
  }
  return s;
}

// The status of an engine without a chain has to be ICC_NONE and not 0, because 0 is the status of
// a successful kind 0 set-up.
TEST(IccEngineSetup, NewEngineHoldsNothing) {
  CIccEngine e;
  EXPECT_EQ(e.status, ICC_NONE);
  EXPECT_EQ(e.srcSpace, ICC_NONE);
  EXPECT_EQ(e.dstSpace, ICC_NONE);
  EXPECT_EQ(e.srcMode, ICC_NONE);
  EXPECT_EQ(e.pixelFormat, ICC_PIX_NONE);
  EXPECT_EQ(e.workBufSamples, 0);
  EXPECT_FALSE(e.workBuf);
  EXPECT_FALSE(e.srcName);
  EXPECT_FALSE(e.dstName);
  EXPECT_TRUE(e.stages.empty());
}

// One engine serves every row, so each expected result depends on the names that the row before it
// left behind. The rows cannot be reordered or run alone: "the same name again" gives 0 just
// because the row above it stored "a.icc".
TEST(IccEngineSetup, UpdateNamesKeepsWholeNamesAndCountsNullAsChange) {
  CIccEngine e;
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    const char* src;
    const char* dst;
    int32_t changed;
    bool srcCopy, dstCopy;
  } cases[] = {
      {"null names without copies are no change", nullptr, nullptr, 0, false, false},
      {"a first source name is a change", "a.icc", nullptr, 1, true, false},
      {"the same name again is no change", "a.icc", nullptr, 0, true, false},
      {"a first destination name is a change", "a.icc", "NULL", 1, true, true},
      {"another source name", "b.icc", "NULL", 1, true, true},
      {"a null source after a copy clears it", nullptr, "NULL", 1, false, true},
      {"null again is no change", nullptr, "NULL", 0, false, true},
      {"a 300-character name is kept whole", longName.c_str(), "NULL", 1, true, true},
      {"the same long name is no change", longName.c_str(), "NULL", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(e.UpdateNames(c.src, c.dst), c.changed);
    EXPECT_EQ(bool(e.srcName), c.srcCopy);
    EXPECT_EQ(bool(e.dstName), c.dstCopy);
    // After a null source there is no copy to compare, and srcName must not be dereferenced.
    if (c.src) {
      EXPECT_EQ(*e.srcName, c.src);
    }
  }
  // A name that differs only after its 128th character is a different name.
  std::string other = longName;
  // The last row left the 300-character name and "NULL" stored, so the character at index 200 is
  // the sole difference. A comparison that stopped earlier would return 0 here.
  other[200] = 'x';
  EXPECT_EQ(e.UpdateNames(other.c_str(), "NULL"), 1);
}

using Code = scancolor::FailureCode;

// A refusal: status 14 and the check that made it, with its text.
void ExpectRefusal(const CIccEngine& e, int32_t result, Code code) {
  EXPECT_EQ(result, ICC_NONE);
  // The set-up call is an argument of this helper and has finished before the body starts. Since
  // the engine comes by reference, the failure read here is the one which that call left.
  EXPECT_EQ(e.LastFailure().code, code) << e.LastFailure().text;
  EXPECT_FALSE(e.LastFailure().text.empty());
}

// One row of the success table. The expected status is held apart from the kind because the two
// can differ: kind 12 reports 10 and kind 13 reports 11.
struct StatusCase {
  const char* what;
  std::string src;  // "" is a null name
  std::string dst;
  int32_t intent, mode, kind;
  int32_t status;
  int32_t pixelFormat = ICC_PIX_NONE;  // checked when status is not 14
  const char* classes = "";            // checked when status is not 14
  int32_t outputMode = 0;
};

// Lets a table row ask for a null pointer by way of an empty string, which is a different input
// from the literal name "NULL". The pointer belongs to the row's string and is valid as long as
// that row is.
const char* NameOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

TEST(IccEngineSetup, SetProfileStatusOfEveryKindAndPath) {
  const auto& p = GetProfiles();
  const StatusCase cases[] = {
      // With a source profile and no destination.
      {"kind 2", p.rgbIn, "NULL", 0, 0, 2, 2, ICC_PIX_8_TO_8_3, "In33,Col33,Out33", ICC_OUT_8_3},
      {"kind 3", p.rgbIn, "NULL", 0, 0, 3, 3, ICC_PIX_8_TO_16_3, "In33,Col33,Out33", ICC_OUT_16_3},
      {"kind 8", p.rgbIn, "NULL", 0, 0, 8, 8, ICC_PIX_8_TO_8_3, "In33,Col33,Out33", ICC_OUT_8_3},
      {"kind 8, 16-bit source", p.rgbIn, "NULL", 0, 1, 8, 8, ICC_PIX_16_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"kind 9", p.rgbIn, "NULL", 0, 0, 9, 9, ICC_PIX_8_TO_16_3, "In33,Col33,Out33", ICC_OUT_16_3},
      {"kind 10", p.rgbIn, "NULL", 0, 1, 10, 10, ICC_PIX_16_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"kind 11, null destination", p.rgbIn, "", 0, 1, 11, 11, ICC_PIX_16_TO_16_3,
       "In33,Col33,Out33", ICC_OUT_16_3},
      {"kind 12 builds as 10", p.rgbIn, "NULL", 0, 0, 12, 10, ICC_PIX_8_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"kind 13 builds as 11", p.rgbIn, "NULL", 0, 0, 13, 11, ICC_PIX_8_TO_16_3, "In33,Col33,Out33",
       ICC_OUT_16_3},
      // Both profiles.
      {"kind 0", p.rgbIn, p.rgbOut, 0, 0, 0, 0, ICC_PIX_8_TO_8_3, "In33,Col33,Out33", ICC_OUT_8_3},
      {"kind 1, 16-bit", p.rgbIn, p.rgbOut, 0, 1, 1, 1, ICC_PIX_16_TO_16_3, "In33,Col33,Out33",
       ICC_OUT_16_3},
      {"kind 4", p.rgbIn, p.cmykOut, 0, 0, 4, 4, ICC_PIX_8_TO_8_4, "In34,Col34,Out33", ICC_OUT_8_4},
      {"kind 5, 16-bit", p.rgbIn, p.cmykOut, 0, 1, 5, 5, ICC_PIX_16_TO_16_4, "In34,Col34,Out33",
       ICC_OUT_16_4},
      {"kind 4, 16-bit source", p.rgbIn, p.cmykOut, 0, 1, 4, 4, ICC_PIX_16_TO_8_4,
       "In34,Col34,Out33", ICC_OUT_8_4},
      // Lab source or none.
      {"Lab to RGB 8", "Lab", p.rgbOut, 0, 2, 0, 0, ICC_PIX_8_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"NULL to RGB 16", "NULL", p.rgbOut, 0, 2, 1, 1, ICC_PIX_8_TO_16_3, "In33,Col33,Out33",
       ICC_OUT_16_3},
      {"Lab to CMYK 8", "Lab", p.cmykOut, 0, 2, 4, 4, ICC_PIX_8_TO_8_4, "In34,Col34,Out33",
       ICC_OUT_8_4},
      {"Lab to CMYK 16", "Lab", p.cmykOut, 0, 2, 5, 5, ICC_PIX_8_TO_16_4, "In34,Col34,Out33",
       ICC_OUT_16_4},
      {"no source, 16-bit Lab", "", p.rgbOut, 0, 3, 0, 0, ICC_PIX_NONE, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"no source, 8-bit Lab", "", p.rgbOut, 0, 2, 1, 1, ICC_PIX_8_TO_16_3, "In33,Col33,Out33",
       ICC_OUT_16_3},
      // 8-bit tables on both sides.
      {"mft1 source, kind 8", p.rgbIn8, "NULL", 0, 0, 8, 8, ICC_PIX_8_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"mft1 both, kind 0", p.rgbIn8, p.rgbOut8, 0, 0, 0, 0, ICC_PIX_8_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
      {"Lab to mft1 destination", "Lab", p.rgbOut8, 0, 2, 0, 0, ICC_PIX_8_TO_8_3,
       "In33,Col33,Out33", ICC_OUT_8_3},
      // Shared non-Lab connection space passes between the tables.
      {"XYZ to XYZ, kind 0", p.xyzIn, p.xyzOut, 0, 0, 0, 0, ICC_PIX_8_TO_8_3, "In33,Col33,Out33",
       ICC_OUT_8_3},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an engine of its own. On a shared one, a row with the same two names as the
    // row before would get the earlier chain and status back without a build.
    CIccEngine e;
    EXPECT_EQ(e.SetProfile(NameOrNull(c.src), NameOrNull(c.dst), c.intent, c.mode, c.kind, 0, 0, 0),
              c.status);
    // The returned and the stored status must agree, for the renumbered kinds too: kind 12 has to
    // leave 10 in both places.
    EXPECT_EQ(e.status, c.status);
    if (c.status == ICC_NONE) continue;
    // A successful set-up can still have ICC_PIX_NONE here: source mode 3 builds its chain and
    // returns the kind, but no pixel format belongs to that mode.
    EXPECT_EQ(e.pixelFormat, c.pixelFormat);
    EXPECT_EQ(StageClasses(e), c.classes);
    // Stops the test when there is no output stage, since the next line dereferences it.
    ASSERT_NE(e.OutputStage(), nullptr);
    EXPECT_EQ(e.OutputStage()->outputMode, c.outputMode);
  }
}

// Each refusal is made by the check its row names, not by an earlier one.
TEST(IccEngineSetup, SetProfileRefusalsNameTheirCheck) {
  const auto& p = GetProfiles();
  const struct {
    const char* what;
    std::string src;  // "" is a null name
    std::string dst;
    int32_t intent, mode, kind;
    // Every refusal returns the same ICC_NONE, so the status alone cannot tell one check from
    // another. The code shows that the row reached the check it was written for: kind 6 must fail
    // as a kind, and not for its "NULL" destination.
    Code code;
  } cases[] = {
      {"Lab source needs mode 2", "Lab", p.rgbOut, 0, 0, 0, Code::kEngineLabSourceMode},
      {"Lab source with kind 2", "Lab", p.rgbOut, 0, 2, 2, Code::kEngineLabSourceMode},
      {"Lab source with kind 8", "Lab", p.rgbOut, 0, 2, 8, Code::kEngineLabSourceMode},
      {"null source with kind 8", "", p.rgbOut, 0, 3, 8, Code::kEngineNoSource},
      {"no source, device mode", "", p.rgbOut, 0, 0, 0, Code::kEngineLabMode},
      {"profile source needs mode 0 or 1", p.rgbIn, "NULL", 0, 2, 8, Code::kEngineSourceMode},
      {"missing source", "/nonexistent/src.icc", "NULL", 0, 0, 8, Code::kEngineSourceProfile},
      {"missing destination", p.rgbIn, "/nonexistent/dst.icc", 0, 0, 0,
       Code::kEngineDestinationProfile},
      {"RGB kind, CMYK destination", p.rgbIn, p.cmykOut, 0, 0, 0, Code::kEngineDestinationKind},
      {"CMYK kind, RGB destination", p.rgbIn, p.rgbOut, 0, 0, 4, Code::kEngineDestinationKind},
      {"grey destination", p.rgbIn, p.grayOut, 0, 0, 0, Code::kEngineDestinationSpace},
      {"neither profile", "NULL", "NULL", 0, 2, 0, Code::kEngineNoProfile},
      {"neither profile, nulls", "", "", 0, 3, 1, Code::kEngineNoProfile},
      {"kind 0 without destination", p.rgbIn, "NULL", 0, 0, 0, Code::kEngineNoDestination},
      {"kind 4 without destination", p.rgbIn, "", 0, 0, 4, Code::kEngineNoDestination},
      {"kind 6", p.rgbIn, "NULL", 0, 0, 6, Code::kEngineKind},
      {"kind 7", p.rgbIn, "NULL", 0, 0, 7, Code::kEngineKind},
      {"kind 14", p.rgbIn, "NULL", 0, 0, 14, Code::kEngineKind},
      {"kind -1", p.rgbIn, "NULL", 0, 0, -1, Code::kEngineKind},
      {"source without A2B0", p.noA2B0, "NULL", 0, 0, 8, Code::kEngineNoSourceTable},
      {"A2B0 with two inputs (builder refuses)", p.twoInputs, "NULL", 0, 0, 8,
       Code::kEngineInputStage},
      {"XYZ source, Lab kind", p.xyzIn, "NULL", 0, 0, 2, Code::kEngineConnectionSpace},
      {"XYZ source, Lab-to-RGB kind", p.xyzIn, "NULL", 0, 0, 8, Code::kEngineConnectionSpace},
      {"XYZ source, Lab destination", p.xyzIn, p.rgbOut, 0, 0, 0, Code::kEngineConnectionSpace},
      {"Lab source, XYZ destination", p.rgbIn, p.xyzOut, 0, 0, 0, Code::kEngineConnectionSpace},
      {"Lab samples, XYZ destination", "Lab", p.xyzOut, 0, 2, 0, Code::kEngineConnectionSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ExpectRefusal(
        e, e.SetProfile(NameOrNull(c.src), NameOrNull(c.dst), c.intent, c.mode, c.kind, 0, 0, 0),
        c.code);
    EXPECT_EQ(e.status, ICC_NONE);
  }
  // A success clears the reason, an unchanged set-up included.
  CIccEngine e;
  // Starts with a refusal so that there is a reason for the next, successful set-up to clear.
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), "/nonexistent/dst.icc", 0, 0, 0, 0, 0, 0), ICC_NONE);
  EXPECT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  EXPECT_FALSE(e.LastFailure());
  EXPECT_TRUE(e.LastFailure().text.empty());
  // A failed file conversion leaves its own reason but keeps the chain. The SetProfile after it
  // has unchanged names and returns 8 without a build, and that short path has to clear the reason
  // as well.
  EXPECT_EQ(e.ConvertFile("/nonexistent/in.tif", "/nonexistent/out.tif"), -1);
  EXPECT_EQ(e.LastFailure().code, Code::kConvertSourceRead);
  EXPECT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  EXPECT_FALSE(e.LastFailure());
}

// The reason names the table and says what it has and what was needed.
TEST(IccEngineSetup, RefusalTextNamesTheTable) {
  // The header says RGB and 'B2A0' has three outputs, so the profile passes the checks on its
  // colour space. Just 'B2A1' has four outputs, and intent 2 is what selects that table.
  auto w = fixtures::OutputProfile(fixtures::Sig("RGB "), DeviceLut(Table::kB2A0, 3),
                                   DeviceLut(Table::kB2A1, 4));
  const std::string path = w.WriteTemp("rgb_out_b2a1_cmyk.icc");
  const struct {
    const char* what;
    const char* src;
    int32_t intent, mode, kind;
    Code code;
    const char* text;
  } cases[] = {
      {"Lab to the destination table", "Lab", 2, 2, 0, Code::kEngineDestinationOutputs,
       "destination 'B2A1' has 4 outputs, the RGB destination needs 3"},
      {"joined with a source", nullptr, 2, 0, 0, Code::kEngineDestinationOutputs,
       "destination 'B2A1' has 4 outputs, the RGB destination needs 3"},
  };
  const auto& p = GetProfiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    // A null src in this table stands for the RGB input profile and not for a null name, unlike
    // the empty strings of the tables above.
    const std::string src = c.src != nullptr ? c.src : p.rgbIn;
    ExpectRefusal(e, e.SetProfile(src.c_str(), path.c_str(), c.intent, c.mode, c.kind, 0, 0, 0),
                  c.code);
    EXPECT_EQ(e.LastFailure().text, c.text);
  }
  // This profile is written by the test itself and is not among those that the shared Profiles
  // object removes at exit.
  std::remove(path.c_str());
}

// The builders' results are the stored values callers compare with.
static_assert(CIccEngine::kSourceLut8 == 2 && CIccEngine::kSourceLut16 == 3, "source results");
static_assert(CIccEngine::kDestinationRgb == 1 && CIccEngine::kDestinationCmyk == 5,
              "destination results");

TEST(IccEngineSetup, SourceSideReports8BitTables) {
  const auto& p = GetProfiles();
  // The loop runs over pointers to the shared strings, so the address itself tells which profile
  // is in use when the expected result is chosen below.
  for (const std::string* src : {&p.rgbIn, &p.rgbIn8}) {
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(src->c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
    // SetProfile has already built a full chain. Emptying it first makes the count of 3 below show
    // what AddSourceLut alone put there.
    e.ClearStages();
    EXPECT_EQ(e.AddSourceLut(0, 0, 0),
              src == &p.rgbIn8 ? CIccEngine::kSourceLut8 : CIccEngine::kSourceLut16);
    EXPECT_EQ(e.stages.size(), 3u);
  }
}

TEST(IccEngineSetup, UnchangedNamesDoNotRebuild) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  // The address of the colour stage serves as a marker: a rebuild would put a newly made stage in
  // its place.
  const CIccEngineBase* color = e.stages[1].get();
  ASSERT_EQ(e.Initial(10), 1);
  // Intent, mode and kind all differ from the first call, yet the names decide. The old status 8
  // comes back, the source mode stays 0 and the working buffer keeps its 10 pixels of 3 samples.
  // SetIntent is the call that changes those settings under the same names.
  EXPECT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 2, 1, 2, 0, 0, 0), 8);
  EXPECT_EQ(e.stages[1].get(), color);
  EXPECT_EQ(e.srcMode, 0);
  EXPECT_EQ(e.workBufSamples, 30);
  // A failed set-up with the same names rebuilds next time.
  EXPECT_EQ(e.SetProfile("/nonexistent.icc", "NULL", 0, 0, 8, 0, 0, 0), ICC_NONE);
  // The failed set-up drops the working buffer too, from 30 samples to 0. SetIntent, in contrast,
  // keeps it.
  EXPECT_EQ(e.workBufSamples, 0);
  EXPECT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 10, 0, 0, 0), 10);
}

TEST(IccEngineSetup, LongProfileNamesAreUsedWhole) {
  // The file name has 184 characters, which leaves it below the usual limit of 255 for one path
  // component while the whole path is well beyond 128.
  auto path = fixtures::TempProfilePath(std::string(180, 'p') + ".icc");
  ASSERT_TRUE(fixtures::InputProfile(engine_test::IdentityLut()).Write(path));
  CIccEngine e;
  // Success shows that the whole path reached the file reader, since a shortened one would name a
  // file that does not exist.
  EXPECT_EQ(e.SetProfile(path.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(*e.srcName, path);
  std::remove(path.c_str());
}

// Converts one 16-bit pixel through the engine (the chain must take 16-bit
// samples, kind 1 or 5); returns its samples.
std::vector<int> Convert16(CIccEngine& e, uint16_t s0, uint16_t s1, uint16_t s2, int outputs) {
  // Four samples, although three go in: the conversion runs in place, and a CMYK result needs room
  // for its fourth sample.
  uint16_t buf[4] = {s0, s1, s2, 0};
  // The byte buffer is null because neither the source nor the result of such a chain is 8-bit;
  // the word buffer carries both.
  EXPECT_EQ(e.Convert(nullptr, buf, 1), 1);
  return std::vector<int>(buf, buf + outputs);
}

// The 16-bit result that a table's function gives for unit inputs.
std::vector<int> Expected(Table t, int outputs, double x, double y, double z) {
  double in[3] = {x, y, z}, out[4] = {};
  engine_test::TableFunction(t, outputs, in, out);
  std::vector<int> r;
  r.reserve(size_t(outputs));
  for (int c = 0; c < outputs; ++c) r.push_back(int(std::lround(out[c] * 65535)));
  return r;
}

void ExpectNear(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
  // Guards the indexing of want below. A fatal assertion returns from this helper alone, so the
  // calling test goes on with its next row.
  ASSERT_EQ(got.size(), want.size());
  for (size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "sample " << c;
}

TEST(IccEngineSetup, IntentChoosesTheDestinationTagAndFallsBackToTheSourceB2A0) {
  const auto& p = GetProfiles();
  struct Case {
    const char* what;
    std::string src, dst;
    int32_t mode, kind, intent;
    // The table whose function the result must follow. The build itself does not report which tag
    // it read, so the test infers it from the converted pixel.
    Table table;
  } cases[] = {
      {"joined, intent 0 reads B2A0", p.rgbIn, p.rgbOut, 1, 1, 0, Table::kB2A0},
      {"joined, intent 1 reads B2A2", p.rgbIn, p.rgbOut, 1, 1, 1, Table::kB2A2},
      {"joined, intent 2 reads B2A1", p.rgbIn, p.rgbOut, 1, 1, 2, Table::kB2A1},
      {"joined, intent 3 reads B2A0", p.rgbIn, p.rgbOut, 1, 1, 3, Table::kB2A0},
      {"joined, intent 7 reads B2A0", p.rgbIn, p.rgbOut, 1, 1, 7, Table::kB2A0},
      {"joined CMYK, intent 1", p.rgbIn, p.cmykOut, 1, 5, 1, Table::kB2A2},
      {"joined CMYK, intent 2", p.rgbIn, p.cmykOut, 1, 5, 2, Table::kB2A1},
      {"Lab source, intent 1", "Lab", p.rgbOut, 2, 1, 1, Table::kB2A2},
      {"Lab source, intent 2", "Lab", p.rgbOut, 2, 1, 2, Table::kB2A1},
      {"Lab source CMYK, intent 0", "Lab", p.cmykOut, 2, 5, 0, Table::kB2A0},
      {"missing B2A1 falls back to the source B2A0", p.rgbInWithB2A0, p.rgbOutOnly0, 1, 1, 2,
       Table::kSourceB2A0},
      {"present B2A0 is read from the destination", p.rgbInWithB2A0, p.rgbOutOnly0, 1, 1, 0,
       Table::kB2A0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(c.src.c_str(), c.dst.c_str(), c.intent, c.mode, c.kind, 0, 0, 0),
              c.kind);
    const int outputs = c.kind == 5 ? 4 : 3;
    if (c.mode == 2) {
      // 8-bit Lab in (a and b signed bytes, here positive), 16-bit results:
      // the input stage puts a byte s at 32768 + 256 s - 1.
      uint8_t lab[3] = {47, 28, 106};
      // The bytes 47, 28 and 106 stand for 12032, 39935 and 59903 on the 16-bit axis, close to the
      // 12000, 40000 and 60000 of the other branch. The results are words and therefore go to a
      // buffer of their own.
      uint16_t out[4] = {};
      ASSERT_EQ(e.Convert(lab, out, 1), 1);
      ExpectNear(std::vector<int>(out, out + outputs),
                 Expected(c.table, outputs, 256 * 47 / 65535.0, (32768 + 256 * 28 - 1) / 65535.0,
                          (32768 + 256 * 106 - 1) / 65535.0),
                 300);
    } else {
      // These inputs keep the four tables apart in the first sample: about 12000 for 'B2A0', 53535
      // for 'B2A1', 40000 for 'B2A2' and 13107 for the source's flat grey. The closest two differ
      // by 1107, so a tolerance of 300 absorbs table rounding but cannot confuse them.
      ExpectNear(Convert16(e, 12000, 40000, 60000, outputs),
                 Expected(c.table, outputs, 12000 / 65535.0, 40000 / 65535.0, 60000 / 65535.0),
                 300);
    }
  }
  // Without the chosen tag in either profile the build fails.
  CIccEngine e;
  // Intent 2 asks for 'B2A1', which this destination lacks, and the source has no 'B2A0' to fall
  // back to.
  ExpectRefusal(e, e.SetProfile(p.rgbIn.c_str(), p.rgbOutOnly0.c_str(), 2, 1, 1, 0, 0, 0),
                Code::kEngineNoDestinationTable);
  // With Lab samples there is no source profile at all, so a missing 'B2A2' has no fallback.
  ExpectRefusal(e, e.SetProfile("Lab", p.rgbOutOnly0.c_str(), 1, 2, 1, 0, 0, 0),
                Code::kEngineNoDestinationTable);
}

// A fresh output stage built from the tag, with the finishing step applied
// as plain statements: the model the engine's finished tables must equal.
std::vector<std::vector<int32_t>> FinishedModel(const KS_CObject* tag, int32_t kind) {
  auto fresh = std::make_unique<CIccEngineOutputTable33>();
  // The tag must be a 16-bit or an 8-bit table; its type decides which builder fills the fresh
  // stage.
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag))
    fresh->BuildFromLut16(t16);
  else
    fresh->BuildFromLut8(dynamic_cast<const CLut8Type*>(tag));
  std::vector<std::vector<int32_t>> t(4, std::vector<int32_t>(65536));
  for (int c = 0; c < 4; ++c) {
    for (int v = 0; v < 65536; ++v) {
      int32_t e = fresh->tables[c][v];
      // The limit has to come before the shift and the sign flip. An entry of 65536 would
      // otherwise become 256, which does not fit a byte, and an entry of -1 would stay -1.
      e = e < 0 ? 0 : (e > 65535 ? 65535 : e);
      switch (kind) {
        case 0:
        case 10:
        case 12:
          // Three-output kinds leave the fourth table at its 16-bit width; the comparison further
          // down does not read it for them.
          if (c < 3) e >>= 8;
          break;
        case 2:
          if (c == 0) e >>= 8;
          // Flipping the top bit turns values centred on 32768 into two's complement, and the
          // shift then keeps the high byte. 0x9C00 becomes 0x1C00 and then 0x1C, which is 28;
          // 0x7F00 becomes 0xFF00 and then 0xFF, which is -1 as a signed byte.
          if (c == 1 || c == 2) e = (e ^ 0x8000) >> 8;
          break;
        case 3:
          // The same sign flip as for kind 2, but the result stays a 16-bit word. The first
          // channel has no sign and is left alone.
          if (c == 1 || c == 2) e ^= 0x8000;
          break;
        case 4:
          // All four channels are reduced here, since the fourth one carries a CMYK sample.
          e >>= 8;
          break;
        case 8:
        case 9:
          if (c < 3) {
            double x = e * 1.5259021896696422e-05;
            // The cast cuts off the fraction and does not round, and the model is compared for
            // equality, so the factor, the exponent and the cast must all stay as they are. An
            // entry of 16384 comes out near 34899, and for kind 8 the shift then gives 136.
            e = int32_t(65535 * std::pow(x, 0.454545));
            if (kind == 8) e >>= 8;
          }
          break;
        // Kinds 1, 5, 11 and 13 end here: their 16-bit entries are limited to the axis and
        // otherwise unchanged.
        default:
          break;
      }
      t[c][v] = e;
    }
  }
  return t;
}

TEST(IccEngineSetup, FinishingStepsRewriteTheOutputTablesExactly) {
  const auto& p = GetProfiles();
  struct Case {
    std::string src, dst;
    int32_t mode, kind, status, outputMode, checkedTables;
  } cases[] = {
      {p.rgbIn9, "NULL", 0, 2, 2, ICC_OUT_8_3, 3},
      {p.rgbIn9, "NULL", 0, 3, 3, ICC_OUT_16_3, 3},
      {p.rgbIn9, "NULL", 0, 8, 8, ICC_OUT_8_3, 3},
      {p.rgbIn9, "NULL", 0, 9, 9, ICC_OUT_16_3, 3},
      {p.rgbIn9, "NULL", 0, 10, 10, ICC_OUT_8_3, 3},
      {p.rgbIn9, "NULL", 0, 11, 11, ICC_OUT_16_3, 3},
      {p.rgbIn9, "NULL", 0, 12, 10, ICC_OUT_8_3, 3},
      {p.rgbIn9, "NULL", 0, 13, 11, ICC_OUT_16_3, 3},
      {p.rgbIn9, p.rgbOut, 0, 0, 0, ICC_OUT_8_3, 3},
      {p.rgbIn9, p.rgbOut, 0, 1, 1, ICC_OUT_16_3, 3},
      {p.rgbIn9, p.cmykOut, 0, 4, 4, ICC_OUT_8_4, 4},
      {p.rgbIn9, p.cmykOut, 0, 5, 5, ICC_OUT_16_4, 4},
      {"Lab", p.rgbOut, 2, 0, 0, ICC_OUT_8_3, 3},
      {"Lab", p.cmykOut, 2, 4, 4, ICC_OUT_8_4, 4},
      {"Lab", p.cmykOut, 2, 5, 5, ICC_OUT_16_4, 4},
      {p.rgbIn8, "NULL", 0, 8, 8, ICC_OUT_8_3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " " + c.src + " -> " + c.dst);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(c.src.c_str(), c.dst.c_str(), 0, c.mode, c.kind, 0, 0, 0), c.status);
    CIccEngineOutputTable33* out = e.OutputStage();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->outputMode, c.outputMode);
    // The output stage comes from the destination's table when there is one.
    const bool joined = c.dst != "NULL";
    // The tag comes from the profiles the engine itself has loaded, so both sides start from the
    // same table. Every row is set up with intent 0, which is why 'B2A0' is the destination tag to
    // read.
    const KS_CObject* tag = joined ? e.dstProfile.GetTag(fixtures::Sig("B2A0"))
                                   : e.srcProfile.GetTag(fixtures::Sig("A2B0"));
    ASSERT_NE(tag, nullptr);
    // The model gets the requested kind and not the status, so 12 and 13 need their own path
    // through its switch, beside 10 and 11.
    const auto model = FinishedModel(tag, c.kind);
    // Counting the differences gives one failure message per row, where a check on each entry
    // could print up to 262144.
    int mismatches = 0;
    for (int ch = 0; ch < c.checkedTables; ++ch) {
      for (int v = 0; v < 65536; ++v) mismatches += out->tables[ch][v] != model[ch][v];
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Output curves that pass 65535 (and 0) before their last entry: read past
// the top of a step they overshoot, which the finishing limits to the axis.
TEST(IccEngineSetup, FinishingLimitsOvershootingCurvesToTheAxis) {
  // A jump between entries 64 and 65 of 1024 (up for channel 0, down for
  // 1): step 64 is one whose fraction reaches 1.0009, at v = 4164.
  auto curve = [](int channel, int k, int) -> uint16_t {
    // Channel 1 falls where the other two rise, so a single profile yields entries above 65535 as
    // well as entries below 0.
    const bool high = k >= 65;
    return (channel == 1 ? !high : high) ? 65535 : 0;
  };
  auto lut = fixtures::MakeLut16({3, 3, 9, 1024, 1024}, fixtures::IdentityNodes(3, 9),
                                 fixtures::Linear16, curve);
  auto path = fixtures::InputProfile(lut).WriteTemp("overshoot.icc");
  CIccFile file;
  ASSERT_EQ(file.Load(path.c_str()), 1);
  KS_CObject* tag = file.GetTag(fixtures::Sig("A2B0"));
  // A stage built straight from the tag has not been through a finishing step and so still shows
  // the values outside the axis.
  CIccEngineOutputTable33 raw;
  ASSERT_EQ(raw.BuildFromLut16(dynamic_cast<CLut16Type*>(tag)), 1);
  int above = 0, below = 0;
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 65536; ++v)
      above += raw.tables[c][v] > 65535, below += raw.tables[c][v] < 0;
  }
  // Without an entry outside the axis, the range checks below would pass whether or not the
  // finishing limits anything.
  ASSERT_GT(above, 0) << "the fixture must overshoot";
  ASSERT_GT(below, 0) << "the fixture must undershoot";
  // Finds the first entry of channel 0 that lies above the axis. The loop has no bound of its own
  // and relies on that channel's curve overshooting, so a change to the curve must keep that true.
  int32_t over = 0;
  while (raw.tables[0][over] <= 65535) ++over;
  // The three kinds cover the different ways out of the limit: a plain shift to 8 bits, the power
  // curve followed by a shift, and 16-bit entries left as they are.
  for (int32_t kind : {10, 8, 11}) {
    SCOPED_TRACE(kind);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(path.c_str(), "NULL", 0, 0, kind, 0, 0, 0), kind == 11 ? 11 : kind);
    const int32_t top = kind == 11 ? 65535 : 255;
    for (int c = 0; c < 3; ++c) {
      for (int v = 0; v < 65536; ++v) {
        ASSERT_GE(e.OutputStage()->tables[c][v], 0);
        ASSERT_LE(e.OutputStage()->tables[c][v], kind == 11 ? 65535 : top);
      }
    }
    if (kind == 10) {
      // Where channel 0 has risen to the top it stays white.
      EXPECT_EQ(e.OutputStage()->tables[0][40000], 255);
      EXPECT_EQ(e.OutputStage()->tables[1][40000], 0);
      // The entry that overshoots is the critical one: 65536 shifted without a limit gives 256,
      // whose low byte is 0, so the brightest value would turn black.
      EXPECT_EQ(e.OutputStage()->tables[0][over], 255);
      // The mirrored case: a small negative entry shifts to -1, whose low byte is 255, where 0 is
      // wanted.
      EXPECT_EQ(e.OutputStage()->tables[1][over], 0);
    }
  }
  std::remove(path.c_str());
}

// Pass every node of the source grid through the source output curves and
// the destination's input curves, colour table: the joined grid.
TEST(IccEngineSetup, JoinedGridCarriesBothProfiles) {
  const auto& p = GetProfiles();
  for (const std::string* dst : {&p.rgbOut, &p.cmykOut, &p.cmykOut11}) {
    SCOPED_TRACE(*dst);
    const bool cmyk = dst != &p.rgbOut;
    CIccEngine e;
    const bool grid11 = dst == &p.cmykOut11;  // has 'B2A0' only
    // The 11-point profile has no 'B2A2', so it is built with intent 0. The other two use intent
    // 1, whose table reorders the channels and so also shows a mix-up of channels in the join.
    ASSERT_EQ(
        e.SetProfile(p.rgbIn9.c_str(), dst->c_str(), grid11 ? 0 : 1, 0, cmyk ? 5 : 1, 0, 0, 0),
        cmyk ? 5 : 1);
    // The stages the join consumed, rebuilt from the tags.
    auto* a2b0 = dynamic_cast<CLut16Type*>(e.srcProfile.GetTag(fixtures::Sig("A2B0")));
    // Must name the tag that the intent above selects, or the model would be built from another
    // table than the chain.
    auto* b2a =
        dynamic_cast<CLut16Type*>(e.dstProfile.GetTag(fixtures::Sig(grid11 ? "B2A0" : "B2A2")));
    ASSERT_TRUE(a2b0 && b2a);
    auto s1 = std::make_unique<CIccEngineColorTable33>();
    auto s2 = std::make_unique<CIccEngineOutputTable33>();
    auto t = std::make_unique<CIccEngineInputTable33>();
    std::unique_ptr<CIccEngineColorTable33> c;
    // The CMYK destination table has four outputs and needs the 34 class; the pointer to the 33
    // class lets one loop serve both cases.
    if (cmyk)
      c = std::make_unique<CIccEngineColorTable34>();
    else
      c = std::make_unique<CIccEngineColorTable33>();
    ASSERT_EQ(s1->BuildFromLut16(a2b0), 1);
    ASSERT_EQ(s2->BuildFromLut16(a2b0), 1);
    // The nodes handed to this stage are 16-bit Lab values from the source table, whatever the
    // sample width of the caller's pixels, so it is built for a 16-bit Lab source.
    ASSERT_EQ(t->BuildFromLut16(b2a, ICC_SRC_LAB16), 1);
    ASSERT_EQ(c->BuildFromLut16(b2a), 1);
    auto* joined = e.ColorStage();
    ASSERT_NE(joined, nullptr);
    // The joined grid keeps the source's 9 points, although the destination grids have 17 or 11.
    EXPECT_EQ(joined->gridPoints, 9);
    int mismatches = 0;
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j < 9; ++j) {
        for (int k = 0; k < 9; ++k) {
          int32_t v[4] = {s1->grid[i][j][k][0], s1->grid[i][j][k][1], s1->grid[i][j][k][2], 0};
          // EvaluatePixel changes its arguments in place, so each call works on the result of the
          // one before. The order is that of the data: source output curves, destination input
          // curves, destination colour table.
          s2->EvaluatePixel(v[0], v[1], v[2], v[3]);
          t->EvaluatePixel(v[0], v[1], v[2], v[3]);
          c->EvaluatePixel(v[0], v[1], v[2], v[3]);
          for (int ch = 0; ch < 4; ++ch) mismatches += joined->grid[i][j][k][ch] != v[ch];
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    // The input stage keeps the source's curves: same tables as a fresh one.
    CIccEngineInputTable33 fresh;
    ASSERT_EQ(fresh.BuildFromLut16(a2b0, 0), 1);
    // For the CMYK chains the first stage is of the 34 class; the cast to the 33 class finds that
    // one as well.
    auto* in = dynamic_cast<CIccEngineInputTable33*>(e.stages[0].get());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->sampleDepth, 8);
    EXPECT_EQ(std::memcmp(in->tables, fresh.tables, sizeof fresh.tables), 0);
  }
}

TEST(IccEngineSetup, LabToRgbKindsConvertTheSourceGridWithTheAdjustment) {
  const auto& p = GetProfiles();
  CIccFile file;
  ASSERT_EQ(file.Load(p.rgbIn9.c_str()), 1);
  auto* a2b0 = dynamic_cast<CLut16Type*>(file.GetTag(fixtures::Sig("A2B0")));
  struct Case {
    double dL, dC, dh;
  } cases[] = {{0, 0, 0}, {10, 0, 0}, {0, -20, 45}};
  for (const Case& c : cases) {
    // The sum serves just as a label and happens to be different for each row: 0, 10 and 25.
    SCOPED_TRACE(c.dL + c.dC + c.dh);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(p.rgbIn9.c_str(), "NULL", 0, 0, 8, c.dL, c.dC, c.dh), 8);
    CIccEngineColorTable33 model;
    ASSERT_EQ(model.BuildFromLut16(a2b0), 1);
    // The adjustment works on Lab values and therefore comes before the conversion to RGB;
    // swapped, it would shift RGB numbers. When all three amounts are zero the model skips the
    // step.
    if (c.dL != 0 || c.dC != 0 || c.dh != 0) model.AdjustColorTable(c.dL, c.dC, c.dh);
    model.LabToRgbColorTable();
    // The comparison is exact and covers the whole array, so the model has to take the same steps
    // as the engine, and in the same order.
    EXPECT_EQ(std::memcmp(model.grid, e.ColorStage()->grid, sizeof model.grid), 0);
  }
}

TEST(IccEngineSetup, SetIntentRebuildsFromTheLoadedProfiles) {
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), "NULL", 0, 0, 8, 0, 0, 0), 8);
  ASSERT_EQ(e.Initial(50), 1);
  // Kept to show further down that SetIntent does not replace the buffer which Initial() made.
  const uint16_t* buf = e.workBuf.get();

  EXPECT_EQ(e.SetIntent(0, 0, 12, 0, 0, 0), 10);
  const int32_t node = e.ColorStage()->grid[2][2][2][0];
  // A planted value: it can go back to 0 just by a rebuild of the output stage, which is how the
  // next call is seen to have done one.
  e.OutputStage()->tables[0][0] = 99;
  EXPECT_EQ(e.SetIntent(0, 0, 12, 0, 0, 0), 10);  // 12 never equals the status 10: rebuilt
  EXPECT_EQ(e.OutputStage()->tables[0][0], 0);
  EXPECT_EQ(e.ColorStage()->grid[2][2][2][0], node);
  EXPECT_EQ(e.workBuf.get(), buf);  // kept by SetIntent

  EXPECT_EQ(e.SetIntent(0, 0, 3, 0, 0, 0), 3);
  EXPECT_EQ(e.pixelFormat, ICC_PIX_8_TO_16_3);
  EXPECT_EQ(e.SetIntent(0, 1, 2, 0, 0, 0), 2);
  EXPECT_EQ(e.pixelFormat, ICC_PIX_16_TO_8_3);
  ExpectRefusal(e, e.SetIntent(0, 0, 6, 0, 0, 0), Code::kEngineKind);
  ExpectRefusal(e, e.SetIntent(0, 0, 0, 0, 0, 0), Code::kEngineNoDestination);
  // The two refusals before this leave the loaded profile in place, so a kind that fits builds
  // again without another SetProfile.
  EXPECT_EQ(e.SetIntent(0, 0, 11, 0, 0, 0), 11);

  CIccEngine lab;
  ASSERT_EQ(lab.SetProfile("Lab", p.rgbOut.c_str(), 0, 2, 0, 0, 0, 0), 0);
  // Source mode 3 gives a working chain without a pixel format, here through SetIntent as it does
  // through SetProfile.
  EXPECT_EQ(lab.SetIntent(0, 3, 0, 0, 0, 0), 0);
  EXPECT_EQ(lab.pixelFormat, ICC_PIX_NONE);
  EXPECT_EQ(lab.SetIntent(1, 2, 1, 0, 0, 0), 1);
  // Without a source profile a kind must fit the destination.
  ExpectRefusal(lab, lab.SetIntent(0, 2, 4, 0, 0, 0), Code::kEngineDestinationKind);
  ExpectRefusal(lab, lab.SetIntent(0, 2, 2, 0, 0, 0), Code::kEngineDestinationKind);
  // device mode without source
  ExpectRefusal(lab, lab.SetIntent(0, 0, 0, 0, 0, 0), Code::kEngineLabMode);

  CIccEngine cmyk;
  ASSERT_EQ(cmyk.SetProfile("Lab", p.cmykOut.c_str(), 0, 2, 4, 0, 0, 0), 4);
  ExpectRefusal(cmyk, cmyk.SetIntent(0, 2, 1, 0, 0, 0), Code::kEngineDestinationKind);
  // The refusal above did not unload the destination, so a CMYK kind still builds.
  EXPECT_EQ(cmyk.SetIntent(0, 2, 5, 0, 0, 0), 5);

  // Both profiles: a kind that does not fit the destination's table.
  CIccEngine both;
  ASSERT_EQ(both.SetProfile(p.rgbIn.c_str(), p.cmykOut.c_str(), 0, 0, 4, 0, 0, 0), 4);
  ExpectRefusal(both, both.SetIntent(0, 0, 0, 0, 0, 0), Code::kEngineDestinationKind);
  EXPECT_EQ(both.SetIntent(0, 0, 8, 0, 0, 0), 8);  // the destination is not needed

  // A shared XYZ connection space serves only the pass-through kinds.
  CIccEngine xyz;
  ASSERT_EQ(xyz.SetProfile(p.xyzIn.c_str(), p.xyzOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  ExpectRefusal(xyz, xyz.SetIntent(0, 0, 2, 0, 0, 0), Code::kEngineConnectionSpace);
  ExpectRefusal(xyz, xyz.SetIntent(0, 0, 8, 0, 0, 0), Code::kEngineConnectionSpace);
  EXPECT_EQ(xyz.SetIntent(0, 0, 1, 0, 0, 0), 1);
}

TEST(IccEngineSetup, UnchangedSetIntentResetsOnlyALabToRgbGrid) {
  const auto& p = GetProfiles();
  // Kind 8: the tampered grid is restored from 'A2B0', adjusted and converted.
  CIccEngine e;
  ASSERT_EQ(e.SetProfile(p.rgbIn9.c_str(), "NULL", 1, 0, 8, 0, 0, 0), 8);
  CIccEngineColorTable33 model;
  // Takes a copy of the finished grid, already converted to RGB, before the test alters it.
  std::memcpy(model.grid, e.ColorStage()->grid, sizeof model.grid);
  e.ColorStage()->grid[3][4][5][0] = 12345;
  // The same intent, mode and kind as at set-up, so the chain is not rebuilt; the colour grid
  // alone is derived anew, which removes the planted 12345.
  EXPECT_EQ(e.SetIntent(1, 0, 8, 0, 0, 0), 8);
  EXPECT_EQ(std::memcmp(model.grid, e.ColorStage()->grid, sizeof model.grid), 0);
  // A lightness change of 15 has to show in the grid even though intent, mode and kind are
  // unchanged.
  EXPECT_EQ(e.SetIntent(1, 0, 8, 15, 0, 0), 8);
  EXPECT_NE(std::memcmp(model.grid, e.ColorStage()->grid, sizeof model.grid), 0);
  EXPECT_EQ(e.SetIntent(1, 0, 8, 0, 0, 0), 8);  // adjustments do not accumulate
  EXPECT_EQ(std::memcmp(model.grid, e.ColorStage()->grid, sizeof model.grid), 0);

  // Kind 0: the joined grid is left alone (re-deriving it would corrupt it).
  CIccEngine j;
  ASSERT_EQ(j.SetProfile(p.rgbIn9.c_str(), p.rgbOut.c_str(), 0, 0, 0, 0, 0, 0), 0);
  j.ColorStage()->grid[1][1][1][0] = 777;
  // The adjustment values are ignored for a joined chain: the call reports 0 and the planted 777
  // stays.
  EXPECT_EQ(j.SetIntent(0, 0, 0, 5, 5, 5), 0);
  EXPECT_EQ(j.ColorStage()->grid[1][1][1][0], 777);
  ExpectRefusal(j, j.ResetColorStage(0, 0, 0), Code::kEngineNotLabToRgb);
  EXPECT_EQ(j.ColorStage()->grid[1][1][1][0], 777);

  // No stages at all: nothing runs.
  CIccEngine none;
  // The ICC_NONE arguments equal what a new engine holds, so the call looks like an unchanged one.
  // It has to be refused because there is no chain, and not report success from that match.
  ExpectRefusal(none, none.SetIntent(0, ICC_NONE, ICC_NONE, 0, 0, 0), Code::kEngineNotSetUp);
  ExpectRefusal(none, none.ResetColorStage(0, 0, 0), Code::kEngineNotLabToRgb);
  none.status = 8;  // a status without a chain
  // A status of 8 alone must not be enough to reset the grid, since there is no colour stage to
  // work on.
  ExpectRefusal(none, none.ResetColorStage(0, 0, 0), Code::kEngineNotLabToRgb);
}

TEST(IccEngineSetup, PixelFormatForEverySourceModeAndKind) {
  // Rows: source modes 0..3 and an unknown one; columns: kinds 0..14.
  const int32_t expected[5][15] = {
      {1, 2, 1, 2, 3, 4, 9, 9, 1, 2, 1, 2, 1, 2, 9}, {5, 6, 5, 6, 7, 8, 9, 9, 5, 6, 5, 6, 5, 6, 9},
      {1, 2, 1, 2, 3, 4, 9, 9, 1, 2, 1, 2, 1, 2, 9}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
      {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
  };
  // Gives the mode that each row stands for, so the fifth row is mode 7 and not 4. The rows for
  // modes 0 and 2 are equal because both bring 8-bit samples.
  const int32_t modes[5] = {0, 1, 2, 3, 7};
  for (int m = 0; m < 5; ++m) {
    for (int32_t kind = 0; kind < 15; ++kind) {
      SCOPED_TRACE("mode " + std::to_string(modes[m]) + " kind " + std::to_string(kind));
      EXPECT_EQ(CIccEngine::PixelFormatFor(modes[m], kind), expected[m][kind]);
    }
  }
  EXPECT_EQ(CIccEngine::PixelFormatFor(0, -1), ICC_PIX_NONE);
  // A refusal in the last step of the path without source still derives it.
  const auto& p = GetProfiles();
  CIccEngine e;
  ASSERT_EQ(e.SetProfile("Lab", p.rgbOut.c_str(), 0, 2, 0, 0, 0, 0), 0);
  ExpectRefusal(e, e.SetIntent(0, 2, 4, 0, 0, 0), Code::kEngineDestinationKind);
  // Kind 4 was refused, yet the format is already that of an 8-bit CMYK result. After a refusal,
  // pixelFormat may therefore describe the requested kind and not a chain that can be used.
  EXPECT_EQ(e.pixelFormat, ICC_PIX_8_TO_8_4);
  // An early refusal leaves it as it was.
  ASSERT_EQ(e.SetIntent(0, 2, 1, 0, 0, 0), 1);
  // Mode 0 without a source profile is refused before the format is derived, so the value from the
  // successful kind 1 remains.
  ExpectRefusal(e, e.SetIntent(0, 0, 1, 0, 0, 0), Code::kEngineLabMode);
  EXPECT_EQ(e.pixelFormat, ICC_PIX_8_TO_16_3);
}

// The profiles' helper gives every tag of the signature the new data: a
// profile may list a signature twice, and the second copy must not be left
// empty (moved from) while the other tags keep theirs.
TEST(EngineProfiles, ReplaceTagReplacesEveryTagOfTheSignature) {
  fixtures::ProfileWriter w;
  w.Add(fixtures::Sig("A2B0"), std::vector<uint8_t>{1, 2, 3});
  w.Add(fixtures::Sig("B2A0"), std::vector<uint8_t>{4, 5});
  w.Add(fixtures::Sig("A2B0"), std::vector<uint8_t>{6});
  const std::vector<uint8_t> data = {7, 8, 9, 10};
  engine_test::ReplaceTag(w, fixtures::Sig("A2B0"), data);
  ASSERT_EQ(w.tags.size(), 3u);
  EXPECT_EQ(w.tags[0].data, data);
  EXPECT_EQ(w.tags[1].data, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(w.tags[2].data, data);
}

}  // namespace
