/*
 * Writes ICC profiles with the fixture writer, loads them into a CIccFile and compares the header,
 * the directory and the typed tag objects with what was written. A test usually fills a
 * ProfileWriter, expects 1 from LoadInto, looks a tag up by signature and casts it to the class it
 * should have. The directory and the tag list run in parallel, so some tests go by index where a
 * signature is not enough. Other tests cover damaged or odd sizes, failed loads, and the reuse of
 * one object for several loads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/failure_print.h"
#include "fixtures/profile_writer.h"
#include "fixtures/test_folder.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"
#include "icc_test_util.h"

using fixtures::Sig;
using icc_test::IsEmpty;
using icc_test::LoadInto;

namespace {

// Packs the first four characters with the first in the top byte, so "A2B0" gives 0x41324230. The
// string must hold at least four characters. Each goes through uint8_t first, because a negative
// char would otherwise spread its sign bits over the bytes above it.
uint32_t SigOf(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Curves and nodes that differ everywhere, so a misplaced value shows.
uint16_t CurveValue(int c, int k, int n) {
  // The channel shifts the ramp by 7919 and the mask wraps it into 16 bits: c = 2, k = 255, n =
  // 256 gives 15838 + 65535 = 81373, stored as 15837. n must be at least 2, or the division is by
  // zero.
  return uint16_t((c * 7919 + k * 65535 / (n - 1)) & 0xFFFF);
}

// Most numbers have bytes that differ from one another, so a swapped byte order or a neighbouring
// field read by mistake changes the result.
TEST(CIccFile, HeaderFieldsAreReadInHostOrder) {
  fixtures::ProfileWriter w;
  fixtures::HeaderFields& h = w.header;
  h.profileSize = 0x01020304;  // disagrees with the file: accepted
  h.cmmType = Sig("ABCD");
  h.version = 0x02400000;
  h.deviceClass = Sig("prtr");
  h.colorSpace = Sig("CMYK");
  h.pcs = Sig("XYZ ");
  const uint16_t date[6] = {2023, 12, 31, 23, 59, 58};
  std::memcpy(h.dateTime, date, sizeof date);
  h.platform = Sig("APPL");
  // The top bit is set along with low ones, so the flags have to survive as a full unsigned 32-bit
  // value.
  h.flags = 0x80000003;
  h.manufacturer = Sig("MANU");
  h.model = Sig("MODL");
  for (int k = 0; k < 8; ++k) h.attributes[k] = uint8_t(0x10 + k);
  h.renderingIntent = 3;
  // A negative number, to show that the illuminant is read as signed; the largest positive value
  // follows below.
  h.illuminant[0] = -5;
  h.illuminant[1] = 0x10000;
  h.illuminant[2] = 0x7FFFFFFF;
  h.creator = Sig("CRTR");
  // The values run from 200 to 243 and so still fit a byte.
  for (int k = 0; k < 44; ++k) h.reserved[k] = uint8_t(200 + k);

  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  const IccHeader& r = icc.header;
  EXPECT_EQ(r.profileSize, 0x01020304u);
  // Spelled as a number instead of through Sig, so that the byte order is checked independently of
  // the helper that wrote the field.
  EXPECT_EQ(r.cmmType, 0x41424344u);
  EXPECT_EQ(r.version, 0x02400000u);
  EXPECT_EQ(r.deviceClass, Sig("prtr"));
  EXPECT_EQ(r.colorSpace, 0x434D594Bu);
  EXPECT_EQ(r.pcs, Sig("XYZ "));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.dateTime[k], date[k]);
  // The test never sets the magic; this is the value the writer puts in by default.
  EXPECT_EQ(r.magic, Sig("acsp"));
  EXPECT_EQ(r.platform, Sig("APPL"));
  EXPECT_EQ(r.flags, 0x80000003u);
  EXPECT_EQ(r.manufacturer, Sig("MANU"));
  EXPECT_EQ(r.model, Sig("MODL"));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r.attributes[k], 0x10 + k);
  EXPECT_EQ(r.renderingIntent, 3u);
  EXPECT_EQ(r.illuminant[0], -5);
  EXPECT_EQ(r.illuminant[1], 0x10000);
  EXPECT_EQ(r.illuminant[2], 0x7FFFFFFF);
  EXPECT_EQ(r.creator, Sig("CRTR"));
  for (int k = 0; k < 44; ++k) EXPECT_EQ(r.reserved[k], 200 + k);
  // A profile with no tags loads empty.
  EXPECT_TRUE(IsEmpty(icc));
}

// Reads a full-size 16-bit table back value by value, with different content in the curves and the
// nodes so that a wrong start or length shows.
TEST(CIccFile, Mft2IsReadExactly) {
  fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 17, 256, 256}, fixtures::RandomNodes(3, 42),
                                            CurveValue, CurveValue);
  // The writer's matrix is flat and the tag's is 3 by 3: element 1 must come back as matrix[0][1],
  // which fixes the row order. The negative value checks the sign as well.
  lut.matrix[1] = -0x12345;
  fixtures::ProfileWriter w = fixtures::InputProfile(lut);
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  // The cast gives null both when the tag is missing and when it has another class, so the one
  // assertion after it covers both.
  auto* t = dynamic_cast<CLut16Type*>(icc.GetTag(Sig("A2B0")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->typeSignature, Sig("mft2"));
  EXPECT_EQ(t->inputChannels, 3);
  EXPECT_EQ(t->outputChannels, 3);
  EXPECT_EQ(t->gridPoints, 17);
  EXPECT_EQ(t->inputEntries, 256);
  EXPECT_EQ(t->outputEntries, 256);
  // 0x10000 is 1.0 in the 16.16 fixed-point form that ICC matrices use.
  EXPECT_EQ(t->matrix[0][0], 0x10000);
  EXPECT_EQ(t->matrix[0][1], -0x12345);
  EXPECT_EQ(t->matrix[2][2], 0x10000);
  // The sizes follow from the shape: 3 channels * 256 entries = 768 for the curves, and 17 * 17 *
  // 17 nodes * 3 outputs = 14739 for the grid. Checking the writer's vectors first keeps the fixed
  // lengths below within bounds.
  ASSERT_EQ(lut.inputTables.size(), 768u);
  ASSERT_EQ(lut.grid.size(), 14739u);
  ASSERT_EQ(lut.outputTables.size(), 768u);
  ASSERT_NE(t->inputTables, nullptr);
  ASSERT_NE(t->grid, nullptr);
  ASSERT_NE(t->outputTables, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(t->inputTables, t->inputTables + 768), lut.inputTables);
  EXPECT_EQ(std::vector<uint16_t>(t->grid, t->grid + 14739), lut.grid);
  EXPECT_EQ(std::vector<uint16_t>(t->outputTables, t->outputTables + 768), lut.outputTables);
}

// Uses 3 inputs and 4 outputs, so that input and output channel counts cannot be exchanged
// unnoticed.
TEST(CIccFile, Mft1IsReadExactly) {
  fixtures::Lut8 lut = fixtures::MakeLut8(
      {3, 4, 9},
      [](const int* i, uint8_t* o) {
        // The sum can reach 248 + 56 + 8 + 150 = 462 and wraps in the cast to a byte; only a
        // varied pattern is needed here.
        for (int c = 0; c < 4; ++c) o[c] = uint8_t(i[0] * 31 + i[1] * 7 + i[2] + c * 50);
      },
      [](int c, int k) { return uint8_t(255 - k + c); },
      [](int c, int k) { return uint8_t(k ^ c); });
  fixtures::ProfileWriter w;
  w.Add(Sig("B2A0"), lut);
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  auto* t = dynamic_cast<CLut8Type*>(icc.GetTag(Sig("B2A0")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->typeSignature, Sig("mft1"));
  EXPECT_EQ(t->gridPoints, 9);
  // 3 * 256 = 768 input entries, 9 * 9 * 9 * 4 = 2916 grid values and 4 * 256 = 1024 output
  // entries.
  ASSERT_EQ(lut.inputTables.size(), 768u);
  ASSERT_EQ(lut.grid.size(), 2916u);
  ASSERT_EQ(lut.outputTables.size(), 1024u);
  EXPECT_EQ(std::vector<uint8_t>(t->inputTables, t->inputTables + 768), lut.inputTables);
  EXPECT_EQ(std::vector<uint8_t>(t->grid, t->grid + 2916), lut.grid);
  EXPECT_EQ(std::vector<uint8_t>(t->outputTables, t->outputTables + 1024), lut.outputTables);
}

// The tag signature picks the class, except that the six A2B and B2A tables also depend on the
// type in their data: B2A0 holding 16-bit data becomes a lut16, B2A2 holding 8-bit data a lut8.
// Signatures outside the known set become plain data even when their content is a valid curve or
// table, as with kTRC and A2B3.
TEST(CIccFile, FactoryChoosesTheClassBySignature) {
  fixtures::Lut16 l16 = fixtures::MakeLut16({3, 3, 2, 2, 2}, fixtures::IdentityNodes(3, 2));
  fixtures::Lut8 l8 = fixtures::MakeLut8({3, 3, 2}, nullptr);
  fixtures::Lut8 other = l8;
  // Keeps the 8-bit layout but states another type, to show that such a table is still read as a
  // lut8.
  other.typeSignature = Sig("mAB ");
  struct Case {
    const char* sig;
    std::vector<uint8_t> data;
    const char* cls;
  };
  const std::vector<Case> cases = {
      {"A2B0", l16.Bytes(), "lut16"},
      {"A2B1", l8.Bytes(), "lut8"},
      {"A2B2", l16.Bytes(), "lut16"},
      {"B2A0", l16.Bytes(), "lut16"},
      {"B2A1", other.Bytes(), "lut8"},
      {"B2A2", l8.Bytes(), "lut8"},
      {"rTRC", fixtures::CurvBytes({1}), "curve"},
      {"gTRC", fixtures::CurvBytes({}), "curve"},
      // The type of a curve tag is not looked at.
      {"bTRC", fixtures::XyzBytes(0, 0, 0), "curve"},
      {"rXYZ", fixtures::XyzBytes(1, 2, 3), "xyz"},
      {"gXYZ", fixtures::XyzBytes(1, 2, 3), "xyz"},
      {"bXYZ", fixtures::XyzBytes(1, 2, 3), "xyz"},
      {"wtpt", fixtures::XyzBytes(1, 2, 3), "xyz"},
      {"bkpt", fixtures::XyzBytes(1, 2, 3), "xyz"},
      {"cprt", fixtures::TextBytes("c"), "text"},
      {"desc", fixtures::DescBytes("d"), "desc"},
      {"kTRC", fixtures::CurvBytes({1, 2}), "data"},
      {"gamt", fixtures::RawBytes(Sig("gamt"), {}), "data"},
      {"chad", fixtures::RawBytes(Sig("sf32"), std::vector<uint8_t>(36)), "data"},
      {"A2B3", l16.Bytes(), "data"},
  };
  fixtures::ProfileWriter w;
  for (const Case& c : cases) w.Add(SigOf(c.sig), c.data);
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  ASSERT_EQ(icc.tagCount, int(cases.size()));
  ASSERT_EQ(icc.tags.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].sig);
    KS_CObject* t = icc.tags[k];
    // The first cast that succeeds names the class, and "?" marks an object that is none of them
    // or null.
    std::string cls = dynamic_cast<CLut16Type*>(t)             ? "lut16"
                      : dynamic_cast<CLut8Type*>(t)            ? "lut8"
                      : dynamic_cast<CCurveType*>(t)           ? "curve"
                      : dynamic_cast<CXYZType*>(t)             ? "xyz"
                      : dynamic_cast<CTextType*>(t)            ? "text"
                      : dynamic_cast<CTextDescriptionType*>(t) ? "desc"
                      : dynamic_cast<CDataType*>(t)            ? "data"
                                                               : "?";
    EXPECT_EQ(cls, cases[k].cls);
    // Holds only while the signatures in the table are all different, since a lookup gives the
    // first match. Together with the next check it shows that directory[k] and tags[k] describe
    // the same tag.
    EXPECT_EQ(icc.FindTag(icc.directory[k].signature), int(k));
    EXPECT_EQ(icc.GetTag(icc.directory[k].signature), t);
  }
}

TEST(CIccFile, SmallTagsAreReadExactly) {
  fixtures::ProfileWriter w;
  w.Add(Sig("rTRC"), fixtures::CurvBytes({}));
  w.Add(Sig("gTRC"), fixtures::CurvBytes({0x0233}));
  w.Add(Sig("bTRC"), fixtures::CurvBytes({0, 0x8001, 0xFFFF}));
  w.Add(Sig("wtpt"), fixtures::XyzBytes(0xF6D6, 0x10000, -0xD32D));
  w.Add(Sig("cprt"), fixtures::TextBytes("Copyright test"));
  w.Add(Sig("desc"), fixtures::DescBytes("A description"));
  // 8 bytes of type and reserved field plus 4 of payload. The first payload word goes to
  // firstWord, which leaves nothing for data.
  w.Add(Sig("zero"), fixtures::RawBytes(Sig("abcd"), {1, 2, 3, 4}));  // size 12
  std::vector<uint8_t> payload(92);
  for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(k + 3);
  // 8 + 92 = 100 bytes. The payload starts 3, 4, 5, 6, giving firstWord 0x03040506, and the
  // remaining 92 - 4 = 88 bytes go to data.
  w.Add(Sig("hund"), fixtures::RawBytes(Sig("wxyz"), payload));  // size 100
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);

  auto* r = dynamic_cast<CCurveType*>(icc.GetTag(Sig("rTRC")));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->typeSignature, Sig("curv"));
  EXPECT_EQ(r->count, 0);
  // An empty curve has no array, so code using a curve must look at count before it reads an
  // entry.
  EXPECT_EQ(r->curve, nullptr);
  auto* g = dynamic_cast<CCurveType*>(icc.GetTag(Sig("gTRC")));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->count, 1);
  EXPECT_EQ(g->curve[0], 0x0233);
  auto* b = dynamic_cast<CCurveType*>(icc.GetTag(Sig("bTRC")));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 3);
  EXPECT_EQ(b->curve[1], 0x8001);
  EXPECT_EQ(b->curve[2], 0xFFFF);

  auto* x = dynamic_cast<CXYZType*>(icc.GetTag(Sig("wtpt")));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->typeSignature, Sig("XYZ "));
  EXPECT_EQ(x->x, 0xF6D6);
  EXPECT_EQ(x->y, 0x10000);
  EXPECT_EQ(x->z, -0xD32D);

  auto* t = dynamic_cast<CTextType*>(icc.GetTag(Sig("cprt")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->typeSignature, Sig("text"));
  EXPECT_STREQ(t->text, "Copyright test");

  auto* d = dynamic_cast<CTextDescriptionType*>(icc.GetTag(Sig("desc")));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->typeSignature, Sig("desc"));
  // The count includes the terminating zero: 13 characters + 1.
  EXPECT_EQ(d->asciiCount, 14u);
  EXPECT_STREQ(d->description, "A description");

  auto* z = dynamic_cast<CDataType*>(icc.GetTag(Sig("zero")));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->typeSignature, Sig("abcd"));
  EXPECT_EQ(z->firstWord, 0x01020304u);
  EXPECT_EQ(z->data, nullptr);
  EXPECT_EQ(z->dataSize, 0);
  auto* h = dynamic_cast<CDataType*>(icc.GetTag(Sig("hund")));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->firstWord, 0x03040506u);
  ASSERT_EQ(h->dataSize, 88);
  EXPECT_EQ(std::vector<uint8_t>(h->data, h->data + 88),
            std::vector<uint8_t>(payload.begin() + 4, payload.end()));
}

TEST(CIccFile, TagsLongerThanTheirRoomKeepTheirFirstBytes) {
  std::string longText(300, 'x');
  // Repeating the alphabet instead of one letter makes text copied from a wrong position visible.
  for (size_t k = 0; k < longText.size(); ++k) longText[k] = char('a' + k % 26);
  std::vector<uint8_t> xyz = fixtures::XyzBytes(1, 2, 3);
  // The three numbers end at byte 20; the filler up to 64 must not disturb them.
  xyz.resize(64, 0xAB);
  std::vector<uint8_t> shortXyz = fixtures::XyzBytes(7, 8, 9);
  fixtures::ProfileWriter w;
  w.Add(Sig("cprt"), fixtures::TextBytes(longText));
  w.Add(Sig("desc"), fixtures::DescBytes(longText));
  w.Add(Sig("wtpt"), xyz);
  // A tag shorter than its room: the numbers it lacks stay 0.
  w.Add(Sig("bkpt"), shortXyz).Last().size = 12;
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  auto* t = dynamic_cast<CTextType*>(icc.GetTag(Sig("cprt")));
  ASSERT_NE(t, nullptr);
  // The length is given explicitly because the 128 kept characters are all text, with no
  // terminator among them.
  EXPECT_EQ(std::string(t->text, 128), longText.substr(0, 128));
  auto* d = dynamic_cast<CTextDescriptionType*>(icc.GetTag(Sig("desc")));
  ASSERT_NE(d, nullptr);
  // The count stays as the profile states it, 300 + 1, although only 160 characters are kept. It
  // is therefore no bound for reading description.
  EXPECT_EQ(d->asciiCount, 301u);
  EXPECT_EQ(std::string(d->description, 160), longText.substr(0, 160));
  auto* x = dynamic_cast<CXYZType*>(icc.GetTag(Sig("wtpt")));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->z, 3);
  auto* k = dynamic_cast<CXYZType*>(icc.GetTag(Sig("bkpt")));
  ASSERT_NE(k, nullptr);
  // A stated size of 12 covers the 8 leading bytes and one number, so x is read and the 8 and 9
  // that follow in the file are not.
  EXPECT_EQ(k->x, 7);
  EXPECT_EQ(k->y, 0);
  EXPECT_EQ(k->z, 0);
}

TEST(CIccFile, DirectoryOrderFileOrderDuplicatesAndSharedData) {
  fixtures::Lut16 first = fixtures::MakeLut16({3, 3, 3, 4, 4}, fixtures::RandomNodes(3, 1));
  // Another shape than the first table, so the two entries with the same signature can be told
  // apart by their output channels.
  fixtures::Lut16 second = fixtures::MakeLut16({3, 4, 2, 8, 8}, fixtures::RandomNodes(4, 2));
  fixtures::ProfileWriter w;
  w.Add(Sig("B2A0"), first);
  w.Add(Sig("desc"), fixtures::DescBytes("between"));
  w.Add(Sig("B2A0"), second);  // same signature again
  w.Add(Sig("B2A1"), std::vector<uint8_t>());
  w.Last().sameDataAs = 0;  // same offset as the first entry
  // Names only the three entries with data of their own; the fourth points at the data of entry 0.
  w.fileOrder = {2, 1, 0};  // data stored backwards
  // Makes sure the writer really stored the data backwards, as the test would otherwise prove
  // nothing about file order.
  ASSERT_GT(w.DataOffset(0), w.DataOffset(2));
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  ASSERT_EQ(icc.tagCount, 4);
  // With duplicates the lowest index wins. The later B2A0 is still loaded, but is reached here
  // only through tags[2].
  EXPECT_EQ(icc.FindTag(Sig("B2A0")), 0);
  auto* a = dynamic_cast<CLut16Type*>(icc.tags[0]);
  auto* b = dynamic_cast<CLut16Type*>(icc.tags[2]);
  auto* c = dynamic_cast<CLut16Type*>(icc.tags[3]);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(icc.GetTag(Sig("B2A0")), a);
  EXPECT_EQ(a->outputChannels, 3);
  EXPECT_EQ(b->outputChannels, 4);
  EXPECT_EQ(std::vector<uint16_t>(b->grid, b->grid + second.grid.size()), second.grid);
  // Shared data is read twice into separate objects.
  EXPECT_NE(a->grid, c->grid);
  EXPECT_EQ(std::vector<uint16_t>(c->grid, c->grid + first.grid.size()), first.grid);
  EXPECT_EQ(icc.directory[3].offset, icc.directory[0].offset);
}

TEST(CIccFile, LenientWhereSafe) {
  fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 5, 16, 16}, fixtures::RandomNodes(3, 9));
  struct Case {
    const char* what;
    // Alters a freshly made profile, so the changes of one case do not carry over to the next.
    std::function<void(fixtures::ProfileWriter&)> change;
  };
  const std::vector<Case> cases = {
      {"profileSize larger than the file", [](auto& w) { w.header.profileSize = 1u << 30; }},
      {"profileSize zero", [](auto& w) { w.header.profileSize = 0; }},
      {"padding after the tags", [](auto& w) { w.trailingBytes = 1000; }},
      {"magic not acsp", [](auto& w) { w.header.magic = 0; }},
      // The tables run past the tag's stated size but stay inside the file.
      {"lut size understated", [](auto& w) { w.tags[1].size = 52; }},
      {"lut size zero", [](auto& w) { w.tags[1].size = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size cases change tags[1], so they depend on InputProfile adding the A2B0 table second.
    // Reordering its tags would leave those cases testing something else.
    fixtures::ProfileWriter w = fixtures::InputProfile(lut);
    c.change(w);
    CIccFile icc;
    ASSERT_EQ(LoadInto(icc, w), 1);
    auto* t = dynamic_cast<CLut16Type*>(icc.GetTag(Sig("A2B0")));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(t->grid, t->grid + lut.grid.size()), lut.grid);
    // 3 channels * 16 entries = 48. The output tables come last in the data, so they are the part
    // most exposed to an understated size.
    EXPECT_EQ(std::vector<uint16_t>(t->outputTables, t->outputTables + 48), lut.outputTables);
  }
}

TEST(CIccFile, LutTablesOfZeroSizeStayNull) {
  fixtures::Lut16 lut;  // no tables at all
  lut.inputChannels = 0;
  lut.outputChannels = 3;
  // With no inputs, multiplying the nodes out would give an empty product of 1, times 3 outputs =
  // 3 values; the grid is still expected to be null.
  lut.gridPoints = 0;
  lut.inputEntries = 0;
  lut.outputEntries = 0;
  fixtures::ProfileWriter w;
  w.Add(Sig("A2B0"), lut);
  CIccFile icc;
  ASSERT_EQ(LoadInto(icc, w), 1);
  auto* t = dynamic_cast<CLut16Type*>(icc.GetTag(Sig("A2B0")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->inputTables, nullptr);
  EXPECT_EQ(t->grid, nullptr);
  EXPECT_EQ(t->outputTables, nullptr);
}

// Runs failures, a reset and several loads on one object, to show that nothing of an earlier state
// leaks into the next.
TEST(CIccFile, MissingFileResetAndReload) {
  CIccFile icc;
  EXPECT_EQ(icc.Load("/nonexistent/dir/profile.icc"), -1);
  EXPECT_EQ(icc.LastFailure().code, scancolor::FailureCode::kProfileOpen);
  // The message has to name the path, so a caller can tell which profile failed to open.
  EXPECT_NE(icc.LastFailure().text.find("/nonexistent/dir/profile.icc"), std::string::npos);
  EXPECT_EQ(icc.Load(nullptr), -1);
  EXPECT_EQ(icc.LastFailure().code, scancolor::FailureCode::kProfileOpen);
  // A directory opens as a stream on POSIX and claims an end it cannot read.
  EXPECT_EQ(icc.Load(fixtures::TestFolder().c_str()), -1);
  EXPECT_EQ(icc.LastFailure().code, scancolor::FailureCode::kProfileOpen);
  EXPECT_TRUE(IsEmpty(icc));
  EXPECT_EQ(icc.Reserved(&icc), 0);

  fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 2, 2, 2}, fixtures::IdentityNodes(3, 2));
  ASSERT_EQ(LoadInto(icc, fixtures::InputProfile(lut)), 1);
  EXPECT_EQ(icc.tagCount, 4);
  EXPECT_NE(icc.GetTag(Sig("A2B0")), nullptr);
  // Taken before the reset, to show that Reset empties the list but keeps its storage for the next
  // load.
  size_t capacity = icc.tags.capacity();
  icc.Reset();
  EXPECT_TRUE(IsEmpty(icc));
  EXPECT_EQ(icc.tags.capacity(), capacity);
  EXPECT_EQ(icc.header.colorSpace, Sig("RGB "));  // the header is kept
  ASSERT_EQ(LoadInto(icc, fixtures::OutputProfile(Sig("CMYK"), lut)), 1);
  EXPECT_EQ(icc.header.colorSpace, Sig("CMYK"));
  EXPECT_NE(icc.GetTag(Sig("B2A0")), nullptr);
  // The tag from the first profile must be gone, as a lookup would otherwise return a table of the
  // wrong profile.
  EXPECT_EQ(icc.GetTag(Sig("A2B0")), nullptr);
  // Loading over a loaded profile replaces it instead of appending.
  ASSERT_EQ(LoadInto(icc, fixtures::InputProfile(lut)), 1);
  // Four again, not the sum of both loads; the B2A0 tag of the profile before is gone too, and
  // FindTag reports that with -1.
  EXPECT_EQ(icc.tagCount, 4);
  EXPECT_EQ(icc.tags.size(), 4u);
  EXPECT_EQ(icc.FindTag(Sig("B2A0")), -1);
}

TEST(CIccFile, ManyTagsGrowTheList) {
  fixtures::ProfileWriter w;
  // Adding k to the signature keeps all 100 distinct, so the last one can be looked up by its own.
  for (int k = 0; k < 100; ++k)
    w.Add(0x74300000u + uint32_t(k), fixtures::RawBytes(Sig("data"), {uint8_t(k), 0, 0, 0}));
  CIccFile icc;
  // A new object already has room for 30 tags; 100 are loaded so that the list goes well beyond
  // that minimum.
  EXPECT_GE(icc.tags.capacity(), 30u);
  ASSERT_EQ(LoadInto(icc, w), 1);
  ASSERT_EQ(icc.tags.size(), 100u);
  auto* last = dynamic_cast<CDataType*>(icc.GetTag(0x74300000u + 99));
  ASSERT_NE(last, nullptr);
  // k was the first payload byte and so lands in the top byte of the word: 99 gives 0x63000000.
  EXPECT_EQ(last->firstWord, 99u << 24);
}

TEST(CIccFile, SampleProfilesLoad) {
  int n = 0;
  for (const auto& bytes : fixtures::SampleProfiles()) {
    SCOPED_TRACE(n++);
    std::string path = fixtures::TempProfilePath("sample.icc");
    // The samples are complete file images, so they are written as they are instead of through a
    // ProfileWriter.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Must come before Load, since buffered bytes may not have reached the file until it is
    // closed.
    std::fclose(f);
    CIccFile icc;
    // EXPECT and not ASSERT, so that a failing sample still has its temporary file removed and the
    // remaining samples are tried.
    EXPECT_EQ(icc.Load(path.c_str()), 1);
    EXPECT_GT(icc.tagCount, 0);
    std::remove(path.c_str());
  }
}

}  // namespace
