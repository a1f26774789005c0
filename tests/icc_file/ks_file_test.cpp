/*
 * Checks KS_CFile, which reads and writes a stream or reads a block of memory, and KS_CArchive,
 * which seeks and reads through a KS_CFile it is given. Tests write a known byte pattern to a
 * temporary file, open it and compare what comes back. Much of the attention goes to the edges:
 * refused opens, reads past the end, and the position a call leaves behind. The last test runs the
 * same reads on a file and on memory and expects no difference.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/profile_writer.h"
#include "icc/file/KS_CArchive.h"
#include "icc/file/KS_CFile.h"

namespace {

// Returns the path even when the file could not be created; the failure is recorded and the
// caller's own open then fails. EXPECT is used because ASSERT cannot return from a function that
// yields a value. The caller removes the file.
std::string WriteBytes(const std::vector<uint8_t>& bytes, const std::string& name) {
  std::string path = fixtures::TempProfilePath(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Since 7 is odd, the values repeat only after 256 bytes, so within that span a byte identifies
// its offset. Byte 13, for example, is 13 x 7 + 1 = 92.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t k = 0; k < n; ++k) b[k] = uint8_t(k * 7 + 1);
  return b;
}

TEST(KSCFile, OpenRefusesUnknownModesAndMissingFiles) {
  std::string path = WriteBytes(Counting(10), "modes.bin");
  KS_CFile f;
  EXPECT_EQ(f.stream, nullptr);
  // The file exists, so the refusal can only come from the mode: 0 reads, 1 writes.
  EXPECT_EQ(f.Open(path.c_str(), 2), 0);
  EXPECT_EQ(f.Open(path.c_str(), -1), 0);
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_EQ(f.Open((path + ".missing").c_str(), 0), 0);
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_EQ(f.Open(nullptr, 0), 0);
  ASSERT_EQ(f.Open(path.c_str(), 0), 1);
  std::FILE* open = f.stream;
  EXPECT_EQ(f.Open(path.c_str(), 0), 0);  // an open stream is kept, not leaked
  EXPECT_EQ(f.stream, open);
  f.Close();
  EXPECT_EQ(f.stream, nullptr);
  f.Close();  // closing a closed file does nothing
  f.Close();
  std::remove(path.c_str());
}

// The return value is the count asked for, even when fewer bytes were there, so it cannot be used
// to detect a short read.
TEST(KSCFile, ReadReturnsTheCountAskedForAndLeavesTheRestUntouched) {
  std::vector<uint8_t> bytes = Counting(10);
  std::string path = WriteBytes(bytes, "read.bin");
  KS_CFile f;
  ASSERT_EQ(f.Open(path.c_str(), 0), 1);
  uint8_t buf[10];
  EXPECT_EQ(f.Read(buf, 0), 0);
  EXPECT_EQ(std::ftell(f.stream), 0);
  EXPECT_EQ(f.Read(buf, 6), 6);
  // Overwrites the bytes of the first read with a marker, so those the second read leaves alone
  // can be recognised.
  std::fill(std::begin(buf), std::end(buf), uint8_t(0xEE));
  EXPECT_EQ(f.Read(buf, 10), 10);  // only 4 bytes are left
  for (int k = 0; k < 4; ++k) EXPECT_EQ(buf[k], bytes[6 + k]);
  for (int k = 4; k < 10; ++k) EXPECT_EQ(buf[k], 0xEE);
  EXPECT_EQ(f.Read(buf, -5), 0);  // negative counts read nothing
  f.Close();
  std::remove(path.c_str());
}

TEST(KSCFile, WriteThenReadBack) {
  std::string path = fixtures::TempProfilePath("write.bin");
  {
    KS_CFile f;
    ASSERT_EQ(f.Open(path.c_str(), 1), 1);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    f.Write(data, 0);
    // The write must be closed before the file is opened again, since buffered bytes may not have
    // reached it yet. The inner scope takes care of that.
    f.Write(data, 5);
  }  // the destructor closes
  KS_CFile f;
  ASSERT_EQ(f.Open(path.c_str(), 0), 1);
  EXPECT_EQ(f.GetLength(), 5);
  f.Close();
  std::remove(path.c_str());
}

TEST(KSCFile, GetLengthCountsToTheEndInChunks) {
  // The sizes lie on and beside 100000, plus one that ends in a partial chunk, to catch a byte
  // lost or counted twice at a boundary.
  const size_t sizes[] = {0, 1, 99999, 100000, 100001, 250007};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string path = WriteBytes(Counting(n), "len.bin");
    KS_CFile f;
    ASSERT_EQ(f.Open(path.c_str(), 0), 1);
    // GetLength counts from the current position and leaves the stream at the end, so a caller
    // must seek back before reading.
    EXPECT_EQ(f.GetLength(), int(n));
    EXPECT_EQ(f.GetLength(), 0);  // already at the end
    f.Close();
    std::remove(path.c_str());
  }
  KS_CFile closed;
  EXPECT_EQ(closed.GetLength(), 0);
}

TEST(KSCArchive, ConstructionSeekAndRead) {
  std::vector<uint8_t> bytes = Counting(20);
  std::string path = WriteBytes(bytes, "archive.bin");
  KS_CFile f;
  ASSERT_EQ(f.Open(path.c_str(), 0), 1);
  {
    // This archive is destroyed while the file is still in use. The reads below work only if its
    // destructor leaves the file open.
    KS_CArchive store(&f, 0);
    EXPECT_EQ(store.elementSize, -1);
    EXPECT_FALSE(store.IsLoading());
  }
  KS_CArchive ar(&f, 1);
  EXPECT_EQ(ar.elementSize, -1);
  EXPECT_TRUE(ar.IsLoading());
  EXPECT_EQ(ar.file, &f);
  uint8_t buf[4] = {};
  EXPECT_EQ(ar.Read(buf, 0), 0);
  EXPECT_EQ(ar.Read(buf, 4), 4);
  EXPECT_EQ(buf[0], bytes[0]);
  // Positions count from the start of the file, not from the last read.
  EXPECT_EQ(ar.Seek(13), 0);
  EXPECT_EQ(ar.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], bytes[13]);
  EXPECT_EQ(ar.Seek(0), 0);  // back to the first byte
  EXPECT_EQ(ar.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], bytes[0]);
  EXPECT_NE(ar.Seek(-1), 0);
}

TEST(KSCArchive, FitsBoundsEveryReadByTheFileLength) {
  KS_CFile f;
  KS_CArchive ar(&f, 1);
  EXPECT_FALSE(ar.Fits(0));  // length unknown
  ar.failed = 0;
  ar.length = 100;
  ar.position = 90;
  // 90 + 10 ends exactly at the length of 100 and still fits; one byte more does not, and sets
  // failed.
  EXPECT_TRUE(ar.Fits(10));
  EXPECT_EQ(ar.failed, 0);
  EXPECT_FALSE(ar.Fits(11));
  EXPECT_EQ(ar.failed, 1);
  ar.failed = 0;
  EXPECT_FALSE(ar.Fits(-1));
  // Adding this to the position would overflow 64 bits, so the check has to hold without relying
  // on that sum.
  EXPECT_FALSE(ar.Fits(INT64_MAX));
}

// The same bytes read from memory and from a file, through the archive:
// the same values, positions, ends and failures.
TEST(KSCFile, MemoryReadsAsTheFileDoes) {
  const std::vector<uint8_t> bytes = Counting(40);
  const std::string path = WriteBytes(bytes, "memory.bin");
  KS_CFile file, memory;
  ASSERT_EQ(file.Open(path.c_str(), 0), 1);
  ASSERT_EQ(memory.OpenMemory(bytes.data(), bytes.size()), 1);
  EXPECT_EQ(memory.OpenMemory(bytes.data(), bytes.size()), 0);  // already open
  EXPECT_EQ(memory.Open(path.c_str(), 0), 0);
  // A memory file has no stream, so a null stream does not mean the file is closed; IsOpen tells.
  EXPECT_EQ(memory.stream, nullptr);
  EXPECT_EQ(file.Size(), 40);
  EXPECT_EQ(memory.Size(), 40);
  // Covers reads that end exactly at byte 40, one that runs two bytes over, and starts at and
  // beyond the end. The read at 0 after the overrun shows whether both sides recover alike.
  const struct {
    int64_t seek;
    int32_t count;
  } reads[] = {{0, 4}, {13, 1}, {36, 4}, {38, 4}, {0, 2}, {39, 1}, {40, 1}, {1000, 3}};
  for (const auto& r : reads) {
    SCOPED_TRACE(testing::Message() << r.seek << " " << r.count);
    uint8_t a[8], b[8];
    std::memset(a, 0xEE, sizeof a);
    std::memset(b, 0xEE, sizeof b);
    // Seeking beyond the end succeeds; it is the read that follows which finds no bytes.
    ASSERT_EQ(file.Seek(r.seek), 0);
    ASSERT_EQ(memory.Seek(r.seek), 0);
    EXPECT_EQ(file.Read(a, r.count), r.count);
    EXPECT_EQ(memory.Read(b, r.count), r.count);
    EXPECT_EQ(file.ReadFailed(), memory.ReadFailed());
    // Bytes past the end keep what the buffer held, in both.
    EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8));
  }
  EXPECT_NE(memory.Seek(-1), 0);
  EXPECT_FALSE(memory.HasError());
  memory.Close();
  EXPECT_FALSE(memory.IsOpen());
  // A closed file reports a Size of -1, whereas GetLength on one gives 0.
  EXPECT_EQ(memory.Size(), -1);
  EXPECT_EQ(memory.OpenMemory(nullptr, 4), 0);
  std::remove(path.c_str());
}

}  // namespace
