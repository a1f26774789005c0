// KS_Tiff::CTiff on its own: the default directory, the file layout, round
// trips, SetTag's rules, and refusals of files and rows that would take it
// outside the file or the pixel buffer.
#include "support/CTiff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fixtures/failure_print.h"
#include "fixtures/tiff_writer.h"

using KS_Tiff::CTiff;
using KS_Tiff::TiffEntry;

using Code = scancolor::FailureCode;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a missing output
// shows up in the size assertions of the tests, not here.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Neither this nor U32 checks its range: the caller must know that the bytes at the offset exist,
// which is why the layout tests assert the file size before they look at fields.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up
  // 24 places does not fit in a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

TiffEntry Tag(const CTiff& t, uint32_t tag) {
  // The entry starts as all nines so that a GetTag which returned 1 without writing anything could
  // not pass for one that found zeros. GetTag returns 1 for absent tags too, so callers tell
  // absence by a zero tag field.
  TiffEntry e{9, 9, 9, 9};
  EXPECT_EQ(t.GetTag(tag, e), 1);
  return e;
}

// Everything a refused operation must leave alone.
struct Snapshot {
  std::vector<uint8_t> header;
  // The address is kept as well as the contents, so a refused call that swapped the buffer for an
  // identical copy still compares as different.
  const uint8_t* pixels;
  uint32_t pixelBytes;
  std::vector<uint8_t> pixelData;
  // The pixel bytes are copied, not referred to, since the object goes on being used after the
  // snapshot. An object without a buffer has a null pointer, and the copy is then an empty range.
  explicit Snapshot(const CTiff& t)
      : header(reinterpret_cast<const uint8_t*>(&t.Header()),
               reinterpret_cast<const uint8_t*>(&t.Header()) + sizeof(KS_Tiff::TiffHeader)),
        pixels(t.Pixels()),
        pixelBytes(t.PixelBytes()),
        pixelData(t.Pixels(), t.Pixels() + t.PixelBytes()) {}
  bool operator==(const Snapshot& o) const {
    return header == o.header && pixels == o.pixels && pixelBytes == o.pixelBytes &&
           pixelData == o.pixelData;
  }
};

// A well-formed file that tests damage one field at a time. With the default arguments the strip
// is 5 * 4 * 3 = 60 bytes, the number the strip length cases are built around.
fixtures::RawTiff SmallRaw(uint32_t w = 5, uint32_t h = 4, uint16_t samples = 3,
                           uint16_t bits = 8) {
  fixtures::RawTiff r;
  r.width = w;
  r.height = h;
  r.samples = samples;
  r.bits = bits;
  r.pixels = fixtures::PatternPixels(w, h, samples, bits, 7);
  return r;
}

}  // namespace

TEST(CTiffDefaults, FourteenEntriesInOrder) {
  CTiff t;
  const TiffEntry expected[14] = {
      {254, 1, 4, 0}, {256, 4, 1, 0}, {257, 4, 1, 0}, {258, 3, 1, 0}, {259, 3, 1, 1},
      {262, 3, 1, 2}, {273, 3, 1, 0}, {277, 3, 1, 3}, {278, 4, 1, 0}, {279, 4, 1, 0},
      {282, 5, 1, 0}, {283, 5, 1, 0}, {284, 3, 1, 1}, {296, 3, 1, 2},
  };
  const auto& h = t.Header();
  EXPECT_EQ(h.byteOrder, 0x4949);
  EXPECT_EQ(h.magic, 42);
  EXPECT_EQ(h.firstIfdOffset, 8u);
  // This must stop the test on failure, because the loop below indexes the entries by position.
  ASSERT_EQ(h.entryCount, 14);
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(expected[i].tag);
    EXPECT_EQ(h.entries[i].tag, expected[i].tag);
    EXPECT_EQ(h.entries[i].type, expected[i].type);
    EXPECT_EQ(h.entries[i].count, expected[i].count);
    EXPECT_EQ(h.entries[i].value, expected[i].value);
  }
  EXPECT_EQ(t.Pixels(), nullptr);
  // Absent tags, and tag 0, give an all-zero entry and still 1.
  for (uint32_t tag : {0u, 255u, 315u}) {
    const TiffEntry e = Tag(t, tag);
    // The four fields are joined with OR, so the result is zero only if each of them is.
    EXPECT_EQ(e.tag | e.type | e.count | e.value, 0u) << tag;
  }
}

TEST(CTiffSetTag, ReplaceAppendFullUndefinedAndTagZero) {
  CTiff t;
  EXPECT_EQ(t.SetTag({262, 3, 1, 8}), 1);
  EXPECT_EQ(Tag(t, 262).value, 8u);
  EXPECT_EQ(t.Header().entryCount, 14);
  // Type 7 replaces an entry of the same tag but is never added.
  EXPECT_EQ(t.SetTag({34675, 7, 100, 1234}), 1);
  EXPECT_EQ(Tag(t, 34675).tag, 0u);
  EXPECT_EQ(t.SetTag({259, 7, 1, 5}), 1);
  EXPECT_EQ(Tag(t, 259).type, 7u);
  // Tag 0 never names a tag: refused, so it is never matched nor written.
  EXPECT_EQ(t.SetTag({0, 3, 1, 1}), -1);
  EXPECT_EQ(t.Header().entryCount, 14);
  // The directory still has its 14 default entries here, so 16 new tags bring it to 30, which is
  // its capacity.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(t.SetTag({1000 + i, 3, 1, i}), 1);
  EXPECT_EQ(t.Header().entryCount, 30);
  const Snapshot full(t);
  // With no free slot and no entry 2000 to replace, the call is refused, and the snapshot proves
  // that no existing entry was overwritten to make room.
  EXPECT_EQ(t.SetTag({2000, 3, 1, 1}), -1);
  EXPECT_TRUE(Snapshot(t) == full);
  // A tag that is present is still replaced when the directory is full.
  EXPECT_EQ(t.SetTag({1005, 4, 1, 77}), 1);
  EXPECT_EQ(Tag(t, 1005).value, 77u);
}

TEST(CTiffSetFormat, EntriesAndPhotometric) {
  struct Case {
    int32_t samples, bits;
    uint32_t size, photometric;
  };
  // The last two sizes are the odd ones. At 1 bit the whole image is divided at once, 35 / 8 = 4
  // bytes with the remainder dropped and no padding per row, and at 4 bits each sample still takes
  // a full byte. Photometric is 5 for four samples and 2 otherwise, even for a single sample.
  const Case cases[] = {
      {3, 8, 7 * 5 * 3, 2}, {3, 16, 7 * 5 * 6, 2}, {4, 8, 7 * 5 * 4, 5},
      {1, 8, 7 * 5, 2},     {1, 1, 7 * 5 / 8, 2},  {3, 4, 7 * 5 * 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " x " << c.bits);
    CTiff t;
    ASSERT_EQ(t.SetFormat(7, 5, 300, c.samples, c.bits), 1);
    EXPECT_EQ(Tag(t, 256).value, 7u);
    EXPECT_EQ(Tag(t, 257).value, 5u);
    EXPECT_EQ(Tag(t, 278).value, 5u);
    EXPECT_EQ(Tag(t, 282).value, 300u);
    EXPECT_EQ(Tag(t, 283).value, 300u);
    EXPECT_EQ(Tag(t, 277).value, uint32_t(c.samples));
    // The count follows the samples while the value is the depth itself. Write replaces that value
    // with a file offset only for the time it takes to write the file.
    EXPECT_EQ(Tag(t, 258).count, uint32_t(c.samples));
    EXPECT_EQ(Tag(t, 258).value, uint32_t(c.bits));
    EXPECT_EQ(Tag(t, 279).value, c.size);
    EXPECT_EQ(Tag(t, 262).value, c.photometric);
    EXPECT_EQ(t.PixelBytes(), c.size);
    ASSERT_NE(t.Pixels(), nullptr);
  }
}

TEST(CTiffSetFormat, RefusesWhatCannotBeHeldAndChangesNothing) {
  CTiff t;
  // A valid format comes first so that there is a real buffer and a filled directory for the
  // refused calls to disturb.
  ASSERT_EQ(t.SetFormat(2, 2, 300, 3, 8), 1);
  const Snapshot before(t);
  // The last two rows are about overflow. In 32 bits 65536 * 65536 * 3 wraps to 0, and 40000 *
  // 40000 * 6 = 9,600,000,000 wraps to 1,010,065,408, which looks like a usable size, so the
  // product has to be checked in a wider type.
  const int32_t cases[][5] = {
      {-1, 2, 300, 3, 8},
      {2, -1, 300, 3, 8},
      {2, 2, 300, -3, 8},
      {2, 2, 300, 3, -8},
      {65536, 65536, 300, 3, 8},  // 12 GiB: more than StripByteCounts
                                  // can say
      {40000, 40000, 300, 3, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[3] << " " << c[4]);
    EXPECT_EQ(t.SetFormat(c[0], c[1], c[2], c[3], c[4]), -1);
    EXPECT_EQ(t.LastFailure().code, Code::kTiffFormat);
    EXPECT_TRUE(Snapshot(t) == before);
  }
}

TEST(CTiffWrite, ThreeSampleLayout) {
  const uint32_t w = 6, h = 3;
  const auto pixels = fixtures::PatternPixels(w, h, 3, 8);
  CTiff t;
  ASSERT_EQ(t.SetFormat(w, h, 300, 3, 8), 1);
  std::memcpy(t.Pixels(), pixels.data(), pixels.size());
  const std::string path = fixtures::TempTiffPath("layout3.tif");
  ASSERT_EQ(t.Write(path.c_str()), 1);
  const auto b = ReadBytes(path);
  // The 204 bytes before the pixels are 8 of header, 2 of entry count, 14 * 12 = 168 of entries, 4
  // of next directory offset, 6 for three 16-bit depths and 16 for two rationals. The running
  // offsets are 10, 178, 182, 188, 196 and 204.
  ASSERT_EQ(b.size(), 204 + 3 * w * h);
  EXPECT_EQ(U16(b, 0), 0x4949u);
  EXPECT_EQ(U16(b, 2), 42u);
  EXPECT_EQ(U32(b, 4), 8u);
  EXPECT_EQ(U16(b, 8), 14u);
  const uint32_t tags[14] = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296};
  // The values for 258, 273, 282 and 283 are file offsets here, not the quantities that SetFormat
  // stored, because three depths or a rational do not fit in the four value bytes of an entry.
  const uint32_t values[14] = {0, w, h, 182, 1, 2, 204, 3, h, 3 * w * h, 188, 196, 1, 2};
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(tags[i]);
    // An entry is 12 bytes: tag and type of two bytes each, then count and value of four each,
    // which puts the value at +8.
    EXPECT_EQ(U16(b, 10 + 12 * i), tags[i]);
    EXPECT_EQ(U32(b, 10 + 12 * i + 8), values[i]);
  }
  EXPECT_EQ(U32(b, 178), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(U16(b, 182 + 2 * i), 8u);
  // Resolution is stored as a rational over 100, so 300 becomes 30000 / 100.
  EXPECT_EQ(U32(b, 188), 30000u);
  EXPECT_EQ(U32(b, 192), 100u);
  EXPECT_EQ(U32(b, 196), 30000u);
  EXPECT_EQ(U32(b, 200), 100u);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), b.begin() + 204));
  // After Write the rationals and the strip hold their file offsets, and
  // BitsPerSample the depth again.
  EXPECT_EQ(Tag(t, 258).value, 8u);
  EXPECT_EQ(Tag(t, 282).value, 188u);
  EXPECT_EQ(Tag(t, 283).value, 196u);
  EXPECT_EQ(Tag(t, 273).value, 204u);
  // So a second Write without SetFormat writes those offsets as resolution.
  ASSERT_EQ(t.Write(path.c_str()), 1);
  // The entry held 188 after the first Write, and 188 * 100 = 18800. A caller that writes the same
  // object twice has to set 282 and 283 again in between.
  EXPECT_EQ(U32(ReadBytes(path), 188), 18800u);
}

TEST(CTiffWrite, OffsetsForOneAndFourSamples) {
  struct Case {
    int32_t samples, bits;
    uint32_t xAt, yAt, pixelsAt, photometric, bitsValue;
  };
  // Everything after offset 182 moves with the depth array. Four depths take 8 bytes, giving 190,
  // 198 and 206. A single depth fits in the entry itself, so there is no array, the first rational
  // starts at 182 and the pixels at 198.
  const Case cases[] = {
      {4, 8, 190, 198, 206, 5, 182},
      {1, 8, 182, 190, 198, 1, 8},
      {1, 16, 182, 190, 198, 1, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " x " << c.bits);
    CTiff t;
    ASSERT_EQ(t.SetFormat(3, 2, 72, c.samples, c.bits), 1);
    const std::string path = fixtures::TempTiffPath("offsets.tif");
    ASSERT_EQ(t.Write(path.c_str()), 1);
    const auto b = ReadBytes(path);
    ASSERT_EQ(b.size(), c.pixelsAt + t.PixelBytes());
    EXPECT_EQ(U32(b, 10 + 12 * 3 + 8), c.bitsValue);    // 258
    EXPECT_EQ(U32(b, 10 + 12 * 5 + 8), c.photometric);  // 262
    EXPECT_EQ(U32(b, 10 + 12 * 6 + 8), c.pixelsAt);     // 273
    EXPECT_EQ(U32(b, 10 + 12 * 10 + 8), c.xAt);         // 282
    EXPECT_EQ(U32(b, 10 + 12 * 11 + 8), c.yAt);         // 283
    EXPECT_EQ(U32(b, c.xAt), 7200u);
    CTiff r;
    ASSERT_EQ(r.Read(path.c_str()), 1);
    // Read has to undo both forms, following the offset for four samples and taking the value
    // directly for one, and end with the plain depth either way.
    EXPECT_EQ(Tag(r, 258).value, uint32_t(c.bits));
  }
}

TEST(CTiffWrite, ResolutionKeepsItsLow16Bits) {
  CTiff t;
  // 65836 is 0x1012C, whose low 16 bits are 300, so the file holds 300 * 100 = 30000 and the upper
  // part is lost without an error.
  ASSERT_EQ(t.SetFormat(1, 1, 65536 + 300, 3, 8), 1);
  const std::string path = fixtures::TempTiffPath("res.tif");
  ASSERT_EQ(t.Write(path.c_str()), 1);
  EXPECT_EQ(U32(ReadBytes(path), 188), 30000u);
}

TEST(CTiffRoundTrip, ReadGivesBackWhatWasWritten) {
  const int32_t forms[][2] = {{3, 8}, {3, 16}, {4, 8}, {4, 16}, {1, 8}, {1, 16}};
  for (const auto& f : forms) {
    SCOPED_TRACE(testing::Message() << f[0] << " x " << f[1]);
    // The odd width makes rows of 13 bytes in the one-sample 8-bit form, so a reader or writer
    // that padded rows to an even length would shift every row after the first.
    const uint32_t w = 13, h = 7;
    const auto pixels = fixtures::PatternPixels(w, h, f[0], f[1], 3);
    const std::string path = fixtures::TempTiffPath("round.tif");
    ASSERT_TRUE(fixtures::WriteCTiff(path, w, h, f[0], f[1], pixels, 1200));
    CTiff r;
    ASSERT_EQ(r.Read(path.c_str()), 1);
    EXPECT_EQ(Tag(r, 256).value, w);
    EXPECT_EQ(Tag(r, 257).value, h);
    EXPECT_EQ(Tag(r, 277).value, uint32_t(f[0]));
    EXPECT_EQ(Tag(r, 258).value, uint32_t(f[1]));
    EXPECT_EQ(Tag(r, 282).value, 1200u);
    EXPECT_EQ(Tag(r, 283).value, 1200u);
    // The sizes must agree before the comparison below, which runs for the length of the expected
    // pixels and would otherwise read past a shorter buffer.
    ASSERT_EQ(r.PixelBytes(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), r.Pixels()));
    // Rows by number, through the row operations.
    const uint32_t rowBytes = w * f[0] * f[1] / 8;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
      if (f[1] == 8) {
        ASSERT_EQ(r.GetRow8(row.data(), int32_t(y), int32_t(rowBytes)), int32_t(rowBytes));
      } else {
        ASSERT_EQ(
            r.GetRow16(reinterpret_cast<uint16_t*>(row.data()), int32_t(y), int32_t(rowBytes / 2)),
            int32_t(rowBytes / 2));
      }
      EXPECT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + y * rowBytes)) << y;
    }
  }
}

TEST(CTiffRead, UnknownTagsAppendUntilTheDirectoryIsFull) {
  auto raw = SmallRaw();
  // The file's own tags replace the 14 defaults, so 16 of these 17 extra entries fit. The last,
  // 40016, is dropped and Read still succeeds.
  for (uint16_t i = 0; i < 17; ++i) raw.extra.push_back({uint16_t(40000 + i), 3, 1, i});
  const std::string path = fixtures::TempTiffPath("full.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(path, raw.Bytes()));
  CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  EXPECT_EQ(t.Header().entryCount, 30);
  for (uint16_t i = 0; i < 16; ++i) EXPECT_EQ(Tag(t, 40000 + i).value, i);
  EXPECT_EQ(Tag(t, 40016).tag, 0u);
  // Entries from earlier use stay: Read does not reset the directory.
  CTiff u;
  ASSERT_EQ(u.SetTag({50000, 3, 1, 9}), 1);
  ASSERT_EQ(u.Read(path.c_str()), 1);
  EXPECT_EQ(Tag(u, 50000).value, 9u);
}

TEST(CTiffRead, TagZeroIsDroppedAndNeverMatches) {
  auto raw = SmallRaw();
  raw.extra.push_back({0, 3, 1, 1});
  raw.extra.push_back({0, 4, 1, 2});
  const std::string path = fixtures::TempTiffPath("tag0.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(path, raw.Bytes()));
  CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  // The count stays at 14 because the file's ordinary tags land on the defaults, so a kept zero
  // entry would show as 15 or 16.
  EXPECT_EQ(t.Header().entryCount, 14);
  EXPECT_EQ(Tag(t, 0).tag | Tag(t, 0).value, 0u);
  EXPECT_EQ(Tag(t, 256).value, 5u);
  const std::string out = fixtures::TempTiffPath("tag0_out.tif");
  ASSERT_EQ(t.Write(out.c_str()), 1);
  const auto b = ReadBytes(out);
  ASSERT_EQ(U16(b, 8), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_NE(U16(b, 10 + 12 * i), 0u);
}

TEST(CTiffRead, ZeroDenominatorGivesNoResolution) {
  auto raw = SmallRaw();
  // The division must be skipped, not attempted: the file is still accepted and both resolutions
  // read as 0.
  raw.resDenominator = 0;
  const std::string path = fixtures::TempTiffPath("den0.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(path, raw.Bytes()));
  CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  EXPECT_EQ(Tag(t, 282).value, 0u);
  EXPECT_EQ(Tag(t, 283).value, 0u);
}

TEST(CTiffRead, RatioResolutionIsIntegerDivision) {
  auto raw = SmallRaw();
  raw.resNumerator = 1201;
  raw.resDenominator = 4;
  const std::string path = fixtures::TempTiffPath("ratio.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(path, raw.Bytes()));
  CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  // 1201 / 4 is 300.25, and the fraction is dropped.
  EXPECT_EQ(Tag(t, 282).value, 300u);
}

TEST(CTiffWrite, NextDirectoryOffsetIsAlwaysZero) {
  auto raw = SmallRaw();
  raw.nextDirectoryOffset = 4321;
  const std::string path = fixtures::TempTiffPath("next.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(path, raw.Bytes()));
  CTiff t;
  ASSERT_EQ(t.Read(path.c_str()), 1);
  // Read keeps the offset it found, but Write puts out one directory only, so carrying 4321 over
  // would point readers at bytes that are not a directory.
  EXPECT_EQ(t.Header().nextIfdOffset, 4321u);
  const std::string out = fixtures::TempTiffPath("next_out.tif");
  ASSERT_EQ(t.Write(out.c_str()), 1);
  EXPECT_EQ(U32(ReadBytes(out), 178), 0u);
}

TEST(CTiffRead, MalformedFilesAreRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    // Pinning the code keeps a case from passing because some other check happened to refuse the
    // file first.
    Code code;  // the check that must refuse it
    fixtures::RawTiff raw;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh valid file and spoils one thing in it, so the refusal can be
  // traced to that change.
  auto add = [&](const char* what, Code code, auto change) {
    auto r = SmallRaw();
    change(r);
    cases.push_back({what, code, r});
  };
  add("big-endian", Code::kTiffNotTiff, [](auto& r) { r.bigEndianMagic = true; });
  add("header only", Code::kTiffTruncated, [](auto& r) { r.truncateTo = 6; });
  add("empty", Code::kTiffTruncated, [](auto& r) { r.truncateTo = 0; });
  // The directory runs from byte 8 to byte 182, so a cut at 60 leaves the entry count readable but
  // not the entries it promises.
  add("truncated directory", Code::kTiffTruncated, [](auto& r) { r.truncateTo = 60; });
  add("truncated strip", Code::kTiffOutside, [](auto& r) { r.truncateTo = r.PixelOffset() + 10; });
  add("strip offset past the end", Code::kTiffOutside, [](auto& r) { r.stripOffset = 1 << 30; });
  // Added in 32 bits, 0xFFFFFFF0 + 60 wraps to 44, which lies inside the file. Offset and length
  // must be compared without that wrap.
  add("strip offset near 2^32", Code::kTiffOutside, [](auto& r) { r.stripOffset = 0xFFFFFFF0u; });
  add("strip length past the end", Code::kTiffOutside,
      [](auto& r) { r.stripByteCount = 0xFFFFFFFFu; });
  // The strip lies within the file but has 59 bytes where the rows need 60, so the code differs
  // from that of the cases above.
  add("strip shorter than the rows", Code::kTiffStripShort,
      [](auto& r) { r.stripByteCount = 5 * 4 * 3 - 1; });
  add("huge width", Code::kTiffStripShort, [](auto& r) { r.width = 0xFFFFFFFFu; });
  add("huge entry count", Code::kTiffTruncated, [](auto& r) { r.claimedEntryCount = 65535; });
  add("directory past the end", Code::kTiffTruncated,
      [](auto& r) { r.firstDirectoryOffset = 1 << 20; });
  add("directory offset near 2^32", Code::kTiffTruncated,
      [](auto& r) { r.firstDirectoryOffset = 0xFFFFFFFFu; });
  add("resolution past the end", Code::kTiffOutside, [](auto& r) { r.resolutionOffset = 1 << 24; });
  // The 8 bytes of a rational from here end at 4 in 32-bit arithmetic, another sum that wraps back
  // into the file.
  add("resolution at 2^32 - 4", Code::kTiffOutside,
      [](auto& r) { r.resolutionOffset = 0xFFFFFFFCu; });
  add("bits array past the end", Code::kTiffOutside, [](auto& r) { r.bitsArrayOffset = 1 << 24; });
  // One sample keeps the depth in the entry itself, so no array offset is involved and the size
  // check is what must refuse: 5 * 4 pixels of 65535 bits need far more than the 20 bytes present.
  add("huge bits per sample", Code::kTiffStripShort, [](auto& r) {
    r.samples = 1;
    r.pixels.resize(5 * 4);
    r.extra.clear();
    r.bits = 0xFFFF;
  });
  const auto keep = fixtures::PatternPixels(2, 2, 3, 8, 99);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fixtures::TempTiffPath("bad.tif");
    ASSERT_TRUE(fixtures::WriteTiffBytes(path, c.raw.Bytes()));
    CTiff t;
    // The object already holds an image of another size with known pixels, so a Read that stored
    // part of the directory or the strip before refusing would be caught by the snapshot.
    ASSERT_EQ(t.SetFormat(2, 2, 300, 3, 8), 1);
    std::memcpy(t.Pixels(), keep.data(), keep.size());
    const Snapshot before(t);
    EXPECT_EQ(t.Read(path.c_str()), -1);
    EXPECT_EQ(t.LastFailure().code, c.code) << t.LastFailure().text;
    EXPECT_NE(t.LastFailure().text.find(path), std::string::npos) << t.LastFailure().text;
    EXPECT_TRUE(Snapshot(t) == before);
  }
  CTiff t;
  const Snapshot before(t);
  EXPECT_EQ(t.Read(fixtures::TempTiffPath("no such file.tif").c_str()), -1);
  EXPECT_EQ(t.LastFailure().code, Code::kTiffOpen);
  EXPECT_TRUE(Snapshot(t) == before);
  ASSERT_EQ(t.SetFormat(2, 2, 300, 3, 8), 1);
  // The failed Read just above left kTiffOpen behind; a later success has to clear it, or callers
  // would see a stale failure.
  EXPECT_FALSE(t.LastFailure());
}

TEST(CTiffRead, GoodVariantsOfTheRawWriterAreRead) {
  // The refusals above are not a reader that refuses everything: the same
  // writer's well-formed files, with and without extra bytes, are read.
  for (uint16_t samples : {1, 3, 4}) {
    SCOPED_TRACE(samples);
    auto raw = SmallRaw(9, 3, samples, 16);
    const std::string path = fixtures::TempTiffPath("good.tif");
    auto bytes = raw.Bytes();
    bytes.push_back(0xEE);  // bytes after the strip are not the image's
    ASSERT_TRUE(fixtures::WriteTiffBytes(path, bytes));
    CTiff t;
    ASSERT_EQ(t.Read(path.c_str()), 1);
    // The size must match without the extra byte, so the buffer is sized from the image and not
    // from what remains of the file.
    ASSERT_EQ(t.PixelBytes(), raw.pixels.size());
    EXPECT_TRUE(std::equal(raw.pixels.begin(), raw.pixels.end(), t.Pixels()));
  }
}

TEST(CTiffRows, OutsideTheImageOrTheBufferCopiesNothing) {
  CTiff t;
  ASSERT_EQ(t.SetFormat(4, 3, 300, 3, 8), 1);  // rows of 12 bytes, 36 in all
  std::vector<uint8_t> src(64, 0xAB), dst(64, 0x11);
  struct Case {
    const char* what;
    int32_t row, count;
    int32_t expected;
  };
  // The limit is the end of the buffer, not the end of the row. Row 1 with 24 bytes ends at 12 +
  // 24 = 36 and is allowed, while row 2 with 13 ends at 37 and is refused whole rather than cut
  // short. At row INT_MAX the offset itself no longer fits in 32 bits.
  const Case cases[] = {
      {"first row", 0, 12, 12},
      {"last row", 2, 12, 12},
      {"row -1", -1, 12, 0},
      {"row = height", 3, 12, 0},
      {"row INT_MAX", 0x7FFFFFFF, 1, 0},
      {"past the end", 2, 13, 0},
      {"two rows at once", 1, 24, 24},
      {"negative count", 0, -1, 0},
      {"zero count", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have copied into the buffer, so it is refilled before the first byte can
    // serve as evidence that nothing was written.
    std::fill(dst.begin(), dst.end(), 0x11);
    EXPECT_EQ(t.GetRow8(dst.data(), c.row, c.count), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(dst[0], 0x11);
    }
    EXPECT_EQ(t.PutRow8(src.data(), c.row, c.count), c.expected);
  }
  // An image entry enlarged after the buffer was made does not enlarge what
  // the row operations may touch.
  ASSERT_EQ(t.SetTag({257, 4, 1, 1000}), 1);
  EXPECT_EQ(t.GetRow8(dst.data(), 3, 12), 0);
  EXPECT_EQ(t.PutRow8(src.data(), 999, 12), 0);
  // An object with no pixel buffer.
  CTiff empty;
  // A height of 10 keeps row 0 in range, so the missing buffer is what has to stop the calls.
  ASSERT_EQ(empty.SetTag({257, 4, 1, 10}), 1);
  EXPECT_EQ(empty.GetRow8(dst.data(), 0, 0), 0);
  EXPECT_EQ(empty.PutRow16(reinterpret_cast<const uint16_t*>(src.data()), 0, 1), 0);
}

TEST(CTiffRows, SixteenBitAndOneBitAddressing) {
  CTiff t;
  ASSERT_EQ(t.SetFormat(3, 4, 300, 3, 16), 1);  // rows of 9 samples
  std::vector<uint16_t> row(9);
  for (int y = 0; y < 4; ++y) {
    for (int i = 0; i < 9; ++i) row[i] = uint16_t(1000 * y + i);
    // PutRow16 returns 1 on success, unlike GetRow16 and the 8-bit calls, which return the count.
    EXPECT_EQ(t.PutRow16(row.data(), y, 9), 1);
  }
  EXPECT_EQ(t.PutRow16(row.data(), 4, 9), 0);
  // Row 3 starts at byte 54 of 72, so 10 samples would end at 74.
  EXPECT_EQ(t.PutRow16(row.data(), 3, 10), 0);
  std::vector<uint16_t> back(9);
  EXPECT_EQ(t.GetRow16(back.data(), 2, 9), 9);
  EXPECT_EQ(back[0], 2000);
  EXPECT_EQ(back[8], 2008);
  EXPECT_EQ(t.Pixels()[18 * 2], 2000 & 0xFF);  // little-endian in the buffer

  CTiff bits;
  ASSERT_EQ(bits.SetFormat(16, 3, 300, 1, 1), 1);  // 2 bytes a row
  const uint8_t one[2] = {0xF0, 0x0F};
  EXPECT_EQ(bits.PutRow8(one, 2, 2), 2);
  // Rows are 16 pixels / 8 = 2 bytes, which puts row 2 at byte 4 of a 6-byte buffer. A third byte
  // from there, tried at the end, would pass the end.
  EXPECT_EQ(bits.Pixels()[4], 0xF0);
  uint8_t got[2] = {0, 0};
  EXPECT_EQ(bits.GetRow8(got, 2, 2), 2);
  EXPECT_EQ(got[1], 0x0F);
  EXPECT_EQ(bits.PutRow8(one, 2, 3), 0);
}

TEST(CTiffWrite, FailuresAreReported) {
  CTiff t;
  ASSERT_EQ(t.SetFormat(4, 4, 300, 3, 8), 1);
  EXPECT_EQ(t.Write(fixtures::TempTiffPath("no/such/folder/x.tif").c_str()), -1);
  EXPECT_EQ(t.LastFailure().code, Code::kTiffOpen);
  // A StripByteCounts larger than the buffer would read past it: refused
  // before any file is made.
  ASSERT_EQ(t.SetTag({279, 4, 1, 49}), 1);
  const std::string path = fixtures::TempTiffPath("toolong.tif");
  EXPECT_EQ(t.Write(path.c_str()), -1);
  EXPECT_EQ(t.LastFailure().code, Code::kTiffFormat);
  // A failed open shows that no file was created. This holds only if nothing was at the path
  // beforehand, since the Write below creates a file there.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  // 4 * 4 * 3 = 48 is exactly the buffer size, so the boundary value is accepted and the earlier
  // refusal has not made the object unusable.
  ASSERT_EQ(t.SetTag({279, 4, 1, 48}), 1);
  EXPECT_EQ(t.Write(path.c_str()), 1);
}

#if defined(__linux__)
TEST(CTiffWrite, ShortWriteIsReported) {
  // /dev/full accepts the open and refuses every byte.
  FILE* probe = std::fopen("/dev/full", "wb+");
  if (!probe) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  CTiff t;
  ASSERT_EQ(t.SetFormat(64, 64, 300, 3, 8), 1);
  // Buffered output can accept bytes and fail only when they are flushed, so the flush or close
  // has to be checked as well as the writes.
  EXPECT_EQ(t.Write("/dev/full"), -1);
  EXPECT_EQ(t.LastFailure().code, Code::kTiffWrite);
}
#endif
