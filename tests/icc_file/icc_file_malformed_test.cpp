// Every malformed profile is refused with -1 and leaves the profile empty,
// without reading or allocating beyond what the file holds (the sanitizer
// build checks the latter).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/failure_print.h"
#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"
#include "icc_test_util.h"

using fixtures::Sig;
using icc_test::IsEmpty;
using icc_test::LoadInto;

namespace {

using Change = std::function<void(fixtures::ProfileWriter&)>;

// desc, A2B0 (mft2 3x3, grid 5, 16 entries), wtpt, cprt.
fixtures::ProfileWriter Base() {
  return fixtures::InputProfile(
      fixtures::MakeLut16({3, 3, 5, 16, 16}, fixtures::RandomNodes(3, 5)));
}

// A profile whose last tag (by file position) is `tag`, with its directory
// size equal to the bytes written, so only the reader can notice that the
// tables it promises run past the end of the file.
fixtures::ProfileWriter LastTag(uint32_t sig, std::vector<uint8_t> data) {
  fixtures::ProfileWriter w;
  w.Add(Sig("desc"), fixtures::DescBytes("x"));
  w.Add(sig, std::move(data));
  return w;
}

// Builds a small valid table and then overwrites only its counts, so the head promises more data
// than follows. With 3 inputs, 255 outputs and grid 255 it claims 255^4 = 4228250625 grid entries,
// or 8456501250 bytes, which overflows 32-bit arithmetic.
fixtures::Lut16 Lut16With(int in, int out, int grid, int n, int m) {
  fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 2, 2, 2}, fixtures::IdentityNodes(3, 2));
  lut.inputChannels = uint8_t(in);
  lut.outputChannels = uint8_t(out);
  lut.gridPoints = uint8_t(grid);
  lut.inputEntries = uint16_t(n);
  lut.outputEntries = uint16_t(m);
  return lut;
}

// The 8-bit counterpart. Its largest grid claims 4228250625 bytes, which still fits an unsigned
// 32-bit number but not a signed one.
fixtures::Lut8 Lut8With(int in, int out, int grid) {
  fixtures::Lut8 lut = fixtures::MakeLut8({3, 3, 2}, nullptr);
  lut.inputChannels = uint8_t(in);
  lut.outputChannels = uint8_t(out);
  lut.gridPoints = uint8_t(grid);
  return lut;
}

std::vector<uint8_t> CurvWithCount(uint32_t count, size_t values) {
  // The curve is written with its true count, and bytes 8 to 11 are then replaced, high byte
  // first. Count 5 with 4 values promises 12 + 10 = 22 bytes but supplies 20.
  std::vector<uint8_t> b = fixtures::CurvBytes(std::vector<uint16_t>(values, 0x1234));
  b[8] = uint8_t(count >> 24);
  b[9] = uint8_t(count >> 16);
  b[10] = uint8_t(count >> 8);
  b[11] = uint8_t(count);
  return b;
}

using Code = scancolor::FailureCode;

// One malformed profile and the failure code it must produce. The profile is made by a function,
// so each use builds a fresh one.
struct Case {
  const char* what;
  Code code;  // the check that must refuse it
  std::function<fixtures::ProfileWriter()> make;
};

// Applies one change to an otherwise good profile, so a refusal can be traced to that change.
fixtures::ProfileWriter With(const Change& change) {
  fixtures::ProfileWriter w = Base();
  change(w);
  return w;
}

fixtures::ProfileWriter Truncated(std::size_t length) {
  fixtures::ProfileWriter w = Base();
  // The cut is applied to the finished bytes, so the directory still describes the full profile.
  w.truncateTo = length;
  return w;
}

const std::vector<Case>& Cases() {
  // Built once, on first use, and shared by the tests that run through the malformed profiles. The
  // expected code matters as much as the refusal: a profile stopped by a different check would
  // leave the intended one untested.
  static const std::vector<Case> cases = {
      // The file is too short for the header and the tag count.
      {"empty_file", Code::kProfileEmpty, [] { return Truncated(0); }},
      {"header_cut", Code::kProfileHeaderTruncated, [] { return Truncated(100); }},
      {"tag_count_missing", Code::kProfileHeaderTruncated, [] { return Truncated(128); }},
      {"tag_count_cut", Code::kProfileHeaderTruncated, [] { return Truncated(131); }},
      // The directory.
      {"directory_cut", Code::kProfileTagCount, [] { return Truncated(132 + 12 * 2 + 5); }},
      {"tag_count_negative", Code::kProfileTagCount,
       [] { return With([](auto& w) { w.tagCount = 0x80000000u; }); }},
      {"tag_count_all_ones", Code::kProfileTagCount,
       [] { return With([](auto& w) { w.tagCount = 0xFFFFFFFFu; }); }},
      {"tag_count_past_end", Code::kProfileTagCount,
       [] { return With([](auto& w) { w.tagCount = 1000000; }); }},
      {"tag_count_one_past_end", Code::kProfileTagCount,
       [] {
         fixtures::ProfileWriter w;  // the file ends right after one entry
         w.Add(Sig("zero"), std::vector<uint8_t>());
         // Offset 0 and size 12 keep the single entry inside the file, so only the count can be at
         // fault. The file has 132 + 12 = 144 bytes, and two entries would need 156.
         w.Last().offset = 0;
         w.Last().size = 12;
         w.tagCount = 2;
         return w;
       }},
      // Tag offsets and sizes.
      {"offset_past_end", Code::kProfileTagOutside,
       [] { return With([](auto& w) { w.tags[1].offset = 0x7FFFFFF0u; }); }},
      {"offset_all_ones", Code::kProfileTagOutside,
       [] { return With([](auto& w) { w.tags[2].offset = 0xFFFFFFFFu; }); }},
      {"size_past_end", Code::kProfileTagOutside,
       [] { return With([](auto& w) { w.tags[1].size = 0x00100000u; }); }},
      {"offset_plus_size_wraps_32_bits", Code::kProfileTagOutside,
       [] {
         return With([](auto& w) {
           // In 32 bits, 200 + 0xFFFFFF80 wraps to 72, which looks like a valid end. The range
           // check must not add the two in 32 bits.
           w.tags[1].offset = 200;
           w.tags[1].size = 0xFFFFFF80u;
         });
       }},
      {"size_above_int32", Code::kProfileTagOutside,
       [] { return With([](auto& w) { w.tags[0].size = 0x80000000u; }); }},
      {"preamble_past_end", Code::kProfileTagOutside,
       [] {
         fixtures::ProfileWriter w = Base();
         // The length is measured before the entry is changed. The tag then starts four bytes
         // before the end with a declared size of 0, so its size alone would pass, but the eight
         // bytes that open a tag do not fit.
         std::size_t length = w.Bytes().size();
         w.tags[3].offset = uint32_t(length - 4);
         w.tags[3].size = 0;
         return w;
       }},
      {"last_tag_cut_by_file_end", Code::kProfileTagOutside,
       [] { return Truncated(Base().Bytes().size() - 10); }},
      // Tables the reader would read past the end of the file.
      {"mft2_grid_cut", Code::kProfileTagTruncated,
       [] {
         fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 9, 4, 4}, fixtures::RandomNodes(3, 3));
         // Grid 9 with three outputs needs 9 * 9 * 9 * 3 = 2187 entries and only 100 remain. The
         // output tables are cleared too, so that their bytes cannot stand in for the missing
         // nodes.
         lut.grid.resize(100);
         lut.outputTables.clear();
         return LastTag(Sig("A2B0"), lut.Bytes());
       }},
      {"mft2_output_tables_cut", Code::kProfileTagTruncated,
       [] {
         fixtures::Lut16 lut = fixtures::MakeLut16({3, 3, 2, 4, 4}, fixtures::RandomNodes(3, 3));
         // The smallest shortfall for 16-bit data: 11 of the 12 output entries are present, so the
         // table ends two bytes early.
         lut.outputTables.pop_back();
         return LastTag(Sig("B2A0"), lut.Bytes());
       }},
      {"mft2_huge_grid", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("A2B0"), Lut16With(3, 255, 255, 2, 2).Bytes()); }},
      {"mft2_huge_input_tables", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("A2B0"), Lut16With(255, 3, 2, 65535, 2).Bytes()); }},
      {"mft2_huge_output_tables", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("B2A2"), Lut16With(3, 255, 1, 2, 65535).Bytes()); }},
      {"mft2_head_cut", Code::kProfileTagTruncated,
       [] {
         std::vector<uint8_t> b = Lut16With(3, 3, 2, 2, 2).Bytes();
         // Forty bytes end inside the matrix, before the 16-bit table's entry counts can be read.
         b.resize(40);
         return LastTag(Sig("A2B0"), b);
       }},
      {"mft1_grid_cut", Code::kProfileTagTruncated,
       [] {
         fixtures::Lut8 lut = fixtures::MakeLut8({3, 4, 9}, nullptr);
         // A full grid is 9 * 9 * 9 * 4 = 2916 bytes. One byte is dropped while the output tables
         // still follow, so the shortage only appears at the end of the tag.
         lut.grid.resize(2915);
         return LastTag(Sig("A2B0"), lut.Bytes());
       }},
      {"mft1_huge_grid", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("B2A1"), Lut8With(3, 255, 255).Bytes()); }},
      {"mft1_input_tables_cut", Code::kProfileTagTruncated,
       [] {
         std::vector<uint8_t> b = Lut8With(3, 3, 2).Bytes();
         // The head is 48 bytes and three input tables need 3 * 256 = 768, of which 700 are left.
         b.resize(48 + 700);
         return LastTag(Sig("A2B0"), b);
       }},
      {"curv_count_negative", Code::kProfileTagMalformed,
       [] { return LastTag(Sig("rTRC"), CurvWithCount(0xFFFFFFFFu, 2)); }},
      {"curv_count_past_end", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("gTRC"), CurvWithCount(0x7FFFFFFFu, 2)); }},
      {"curv_values_cut", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("bTRC"), CurvWithCount(5, 4)); }},
      {"curv_head_cut", Code::kProfileTagTruncated,
       [] {
         std::vector<uint8_t> b = fixtures::CurvBytes({});
         // The count occupies bytes 8 to 11, so a ten-byte curve ends halfway through it.
         b.resize(10);
         return LastTag(Sig("rTRC"), b);
       }},
      {"data_head_cut", Code::kProfileTagTruncated,
       [] { return LastTag(Sig("kTRC"), fixtures::RawBytes(Sig("abcd"), {1})); }},
  };
  return cases;
}

TEST(CIccFileMalformed, RejectedAndLeftEmpty) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    CIccFile icc;
    EXPECT_EQ(LoadInto(icc, c.make()), -1);
    // The code shows which check refused the profile; the text is printed when it was the wrong
    // one.
    EXPECT_EQ(icc.LastFailure().code, c.code) << icc.LastFailure().text;
    EXPECT_FALSE(icc.LastFailure().text.empty());
    EXPECT_TRUE(IsEmpty(icc));
  }
}

// The reason names the tag being read and, once known, its type.
TEST(CIccFileMalformed, ReasonNamesTheTagAndItsType) {
  // The wording is compared exactly, so changing a message means changing it here. The last case
  // fails before any tag is read and therefore names none.
  const struct {
    const char* what;
    fixtures::ProfileWriter w;
    const char* text;
  } cases[] = {
      {"a curve whose count runs past the end", LastTag(Sig("gTRC"), CurvWithCount(0x7FFFFFFFu, 2)),
       "tag 'gTRC' of type 'curv' runs past the end of the profile"},
      {"an offset past the end", With([](auto& w) { w.tags[1].offset = 0x7FFFFFF0u; }),
       "tag 'A2B0' lies beyond the end of the profile"},
      {"a header cut short", Truncated(100),
       "the profile is shorter than its 128-byte header and tag count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CIccFile icc;
    EXPECT_EQ(LoadInto(icc, c.w), -1);
    EXPECT_EQ(icc.LastFailure().text, c.text);
  }
}

// The same bytes from memory and from a file: the same result, the same
// reason and the same tags, for every malformed profile and every prefix of
// a good one.
void ExpectMemoryAgrees(const fixtures::ProfileWriter& w) {
  CIccFile fromFile;
  const int r = LoadInto(fromFile, w);
  const std::vector<uint8_t> bytes = w.Bytes();
  CIccFile fromMemory;
  EXPECT_EQ(fromMemory.LoadFromMemory(bytes.data(), bytes.size()), r);
  EXPECT_EQ(fromMemory.LastFailure().code, fromFile.LastFailure().code);
  EXPECT_EQ(fromMemory.LastFailure().text, fromFile.LastFailure().text);
  // ASSERT, because the loop indexes both directories with the file's count. It leaves only this
  // helper, so the calling test goes on with its next profile.
  ASSERT_EQ(fromMemory.tagCount, fromFile.tagCount);
  for (int32_t k = 0; k < fromFile.tagCount; ++k)
    EXPECT_EQ(fromMemory.directory[k].signature, fromFile.directory[k].signature);
}

TEST(CIccFileMalformed, MemoryAndFileAgree) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ExpectMemoryAgrees(c.make());
  }
  fixtures::ProfileWriter w = Base();
  // The full length is taken before truncateTo is set, since Bytes() returns the shortened data
  // afterwards. The loop includes the full length, so the accepted profile is compared too.
  const std::size_t full = w.Bytes().size();
  for (std::size_t n = 0; n <= full; ++n) {
    SCOPED_TRACE(n);
    w.truncateTo = n;
    ExpectMemoryAgrees(w);
  }
}

TEST(CIccFileMalformed, NullOrEmptyBufferIsRefused) {
  const uint8_t byte = 0;
  const struct {
    const void* data;
    size_t size;
  } cases[] = {{nullptr, 0}, {nullptr, 200}, {&byte, 0}};
  for (const auto& c : cases) {
    CIccFile icc;
    EXPECT_EQ(icc.LoadFromMemory(c.data, c.size), -1);
    EXPECT_EQ(icc.LastFailure().code, Code::kProfileEmpty);
    EXPECT_TRUE(IsEmpty(icc));
  }
}

TEST(CIccFileMalformed, RejectionEmptiesALoadedProfileAndItLoadsAgain) {
  fixtures::ProfileWriter good = Base();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    CIccFile icc;
    // One object goes through good, bad and good again. The failed load must drop the tags of the
    // first one, and the last load must also clear the recorded failure.
    ASSERT_EQ(LoadInto(icc, good), 1);
    ASSERT_NE(icc.GetTag(Sig("A2B0")), nullptr);
    EXPECT_EQ(LoadInto(icc, c.make()), -1);
    EXPECT_TRUE(IsEmpty(icc));
    EXPECT_EQ(LoadInto(icc, good), 1);
    EXPECT_FALSE(icc.LastFailure());
    EXPECT_NE(icc.GetTag(Sig("A2B0")), nullptr);
  }
}

// A profile whose first tag is `data` and whose other `count` - 1 entries
// all point at that tag's data, with `size` as their directory size when set.
fixtures::ProfileWriter Shared(const std::vector<uint32_t>& sigs, std::vector<uint8_t> data,
                               std::optional<uint32_t> size = std::nullopt) {
  fixtures::ProfileWriter w;
  w.Add(sigs[0], std::move(data));
  for (size_t k = 1; k < sigs.size(); ++k) {
    w.Add(sigs[k], std::vector<uint8_t>());
    // The entry brings no bytes of its own and refers to tag 0, so the file grows only by one
    // directory entry however large the shared data is.
    w.Last().sameDataAs = 0;
    w.Last().size = size;
  }
  return w;
}

// Entries may share data, so thousands of entries pointing at one large
// table would make a small file fill memory thousands of times its size.
// Sharing as real profiles do (one table for several intents, one curve for
// the three channels) is accepted.
TEST(CIccFileMalformed, DataReadOverAndOverIsRefusedSharingIsNot) {
  // This table takes 52 + 2 * (768 + 14739 + 768) = 32602 bytes. Two thousand entries sharing it
  // make a file of about 57 kB that would expand to about 65 MB.
  const fixtures::Lut16 lut =
      fixtures::MakeLut16({3, 3, 17, 256, 256}, fixtures::RandomNodes(3, 6));
  std::vector<uint16_t> ramp(16384);
  // The largest value is 16383 * 4 = 65532, so the ramp does not wrap.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = uint16_t(k * 4);
  const std::vector<uint32_t> many16(2000, Sig("A2B0"));
  const std::vector<uint32_t> manyData(2000, Sig("xtra"));
  // The first entry has a different signature, so the curve case covers sharing between different
  // tags, while the other long lists repeat a single signature.
  std::vector<uint32_t> manyCurves(2000, Sig("gTRC"));
  manyCurves[0] = Sig("rTRC");
  struct Shape {
    const char* what;
    fixtures::ProfileWriter w;
    int expected;
  };
  // The size 0 case shows that the limit must count what is really read: the declared sizes would
  // add up to almost nothing. The last two shapes are the accepted ones and keep the limit from
  // being set too low.
  const std::vector<Shape> cases = {
      {"2000 entries share one mft2", Shared(many16, lut.Bytes()), -1},
      {"2000 entries of size 0 read one mft2 past their size", Shared(many16, lut.Bytes(), 0), -1},
      {"2000 entries share one data block",
       Shared(manyData, fixtures::RawBytes(Sig("abcd"), std::vector<uint8_t>(32768, 7))), -1},
      {"2000 entries share one long curve", Shared(manyCurves, fixtures::CurvBytes(ramp)), -1},
      {"six lookup-table tags share one mft2",
       Shared({Sig("A2B0"), Sig("A2B1"), Sig("A2B2"), Sig("B2A0"), Sig("B2A1"), Sig("B2A2")},
              lut.Bytes()),
       1},
      {"three curves share one",
       Shared({Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}, fixtures::CurvBytes(ramp)), 1},
  };
  for (const Shape& c : cases) {
    SCOPED_TRACE(c.what);
    CIccFile icc;
    EXPECT_EQ(LoadInto(icc, c.w), c.expected);
    if (c.expected == -1) {
      EXPECT_EQ(icc.LastFailure().code, Code::kProfileSharedData);
      EXPECT_TRUE(IsEmpty(icc));
    } else {
      EXPECT_EQ(size_t(icc.tagCount), c.w.tags.size());
      // Sharing must not merge or drop entries: each directory entry gets its own place in the tag
      // list.
      EXPECT_EQ(icc.tags.size(), c.w.tags.size());
    }
  }
  CIccFile icc;
  // Index 4 is the case of six lookup-table tags, so a case inserted before it changes what is
  // loaded here. The last of the six is checked because its data has already been read for the
  // five before it.
  ASSERT_EQ(LoadInto(icc, cases[4].w), 1);
  auto* last = dynamic_cast<CLut16Type*>(icc.GetTag(Sig("B2A2")));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(last->grid, last->grid + lut.grid.size()), lut.grid);
}

// The last tag ends at the end of the file, so every shorter prefix cuts
// some tag and is refused; none is read past its end.
TEST(CIccFileMalformed, EveryPrefixOfAProfile) {
  fixtures::ProfileWriter w;
  w.Add(Sig("A2B0"), fixtures::MakeLut16({3, 3, 2, 3, 3}, fixtures::RandomNodes(3, 8)));
  w.Add(Sig("B2A1"), fixtures::MakeLut8({3, 3, 2}, nullptr));
  w.Add(Sig("rTRC"), fixtures::CurvBytes({1, 2, 3}));
  w.Add(Sig("wtpt"), fixtures::XyzBytes(1, 2, 3));
  w.Add(Sig("desc"), fixtures::DescBytes("prefix"));
  w.Add(Sig("cprt"), fixtures::TextBytes("prefix"));
  w.Add(Sig("xtra"), fixtures::RawBytes(Sig("abcd"), {1, 2, 3, 4, 5, 6}));
  // Measured while truncateTo is unset. The seven entries end the directory at 132 + 7 * 12 = 216,
  // so shorter prefixes cut the header or directory and longer ones cut tag data.
  const std::size_t full = w.Bytes().size();
  for (std::size_t n = 0; n < full; ++n) {
    SCOPED_TRACE(n);
    w.truncateTo = n;
    CIccFile icc;
    // No failure code is compared, because the check that refuses the prefix depends on where the
    // cut falls.
    EXPECT_EQ(LoadInto(icc, w), -1);
    EXPECT_TRUE(IsEmpty(icc));
  }
  // Loading the uncut profile shows that the refusals above came from the cut and not from the
  // tags themselves.
  w.truncateTo.reset();
  CIccFile icc;
  EXPECT_EQ(LoadInto(icc, w), 1);
}

}  // namespace
