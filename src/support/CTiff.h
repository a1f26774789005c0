// One image as a TIFF file holds it: little-endian, one image directory and
// one uncompressed strip of interleaved pixels. The class reads such a file
// into memory, hands out and stores whole rows by row number, and writes the
// image out again. Tags it does not interpret are carried along unchanged
// (their values as they stand, so offsets still point into the file read).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/Failure.h"

namespace KS_Tiff {

// One directory entry in memory. In a file: tag and type as unsigned 16-bit,
// count and value as unsigned 32-bit, little-endian, 12 bytes.
struct TiffEntry {
  uint32_t tag;    // 0 never names a tag
  uint32_t type;   // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
  uint32_t count;  // number of values
  uint32_t value;  // the value when it fits in four bytes, else the file offset
};

constexpr int32_t kTiffMaxEntries = 30;

struct TiffHeader {
  uint16_t byteOrder;       // 0x4949 ("II")
  uint16_t magic;           // 42
  uint32_t firstIfdOffset;  // 8: the directory always follows the header
  uint16_t entryCount;      // entries in use, at most kTiffMaxEntries
  TiffEntry entries[kTiffMaxEntries];
  uint32_t nextIfdOffset;  // as read; a file written always holds 0
};

// The tags the class interprets.
enum : uint32_t {
  kTagNewSubfileType = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfiguration = 284,
  kTagResolutionUnit = 296,
};

enum : uint32_t {
  kTypeByte = 1,
  kTypeAscii = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeUndefined = 7,
};

// While the image is in memory, entries 256/257 hold width and height,
// 277 the samples per pixel, 258 the bits of every sample, 279 the size of
// the pixel buffer, 282/283 the resolution in whole pixels per inch.
//
// Two uses: SetFormat, fill rows (PutRow8/PutRow16 or Pixels()), SetTag,
// Write; or Read, GetTag (256, 257, 277, 258, 282), GetRow8/GetRow16.
//
// Every operation stays inside the pixel buffer and the file, whatever the
// entries or the file say: a row operation that would not fit copies nothing
// and returns 0, and Read refuses a file that points outside itself.
class CTiff {
 public:
  CTiff();
  virtual ~CTiff();
  CTiff(const CTiff&) = delete;
  CTiff& operator=(const CTiff&) = delete;

  // The initial header and the 14 default entries (an empty RGB image); the
  // pixel buffer is left as it is.
  void SetDefaults();

  // Read, Write and SetFormat may throw std::bad_alloc while recording a
  // reason (its text); the object is then as a refusal leaves it.
  //
  // 1 on success. -1, with the directory and the pixel buffer unchanged, when
  // the file cannot be opened, is not a little-endian TIFF, is truncated, or
  // its strip (or a value it points to) lies outside the file or is shorter
  // than height x row length, or the buffer cannot be allocated.
  int32_t Read(const char* fileName);
  // 1 on success; -1 when the file cannot be created, a write or the close
  // fails, or StripByteCounts claims more bytes than the pixel buffer holds
  // (then no file is created).
  int32_t Write(const char* fileName);

  // 1; sets the image entries and replaces the pixel buffer (zero filled).
  // -1, with nothing changed, for a negative argument, a buffer of 2^32 bytes
  // or more, or an allocation that fails.
  int32_t SetFormat(int32_t width, int32_t height, int32_t resolution, int32_t samples,
                    int32_t bits);

  // 1; the first entry with that tag, or all four fields 0 when there is none
  // (tag 0 never matches).
  int32_t GetTag(uint32_t tag, TiffEntry& entry) const;
  // 1, or -1 when the directory is full or the tag is 0 (nothing changed).
  // A type 7 (UNDEFINED) entry replaces one of the same tag but is never
  // added.
  int32_t SetTag(TiffEntry entry);

  // Row operations: rows numbered from 0 at the top. A row outside the image
  // (entry 257) or a copy that would leave the pixel buffer copies nothing and
  // returns 0.
  int32_t GetRow8(uint8_t* dst, int32_t row, int32_t byteCount) const;      // byte count
  int32_t GetRow16(uint16_t* dst, int32_t row, int32_t sampleCount) const;  // sample count
  int32_t PutRow8(const uint8_t* src, int32_t row, int32_t byteCount);      // byte count
  int32_t PutRow16(const uint16_t* src, int32_t row, int32_t sampleCount);  // 1

  // The pixel buffer (null until SetFormat or Read) and its real size in
  // bytes, which bounds every access whatever entry 279 says.
  uint8_t* Pixels() { return m_pixels; }
  const uint8_t* Pixels() const { return m_pixels; }
  uint32_t PixelBytes() const { return m_pixelBytes; }
  const char* FileName() const { return m_fileName; }
  const TiffHeader& Header() const { return m_header; }

  // Why the last Read, Write or SetFormat refused; empty after a success.
  const scancolor::Failure& LastFailure() const { return m_failure; }

 private:
  uint32_t Value(uint32_t tag) const;  // 0 when absent
  void SetValue(uint32_t tag, uint32_t value);
  // Where `bytes` bytes of row `row` start with rows `rowStride` bytes apart,
  // or null when they would not lie inside the image and the buffer.
  uint8_t* RowAt(int32_t row, uint64_t rowStride, int64_t bytes) const;
  int32_t WriteDirectory();
  // Record the refusal (Fail naming the file); -1.
  int32_t Fail(scancolor::FailureCode code, const char* text);
  int32_t Refuse(scancolor::FailureCode code, std::string text);

  const char* m_fileName;  // the caller's, not copied
  FILE* m_file;            // open only while Read or Write runs
  TiffHeader m_header;
  uint8_t* m_pixels;
  uint32_t m_pixelBytes;
  scancolor::Failure m_failure;
};

}  // namespace KS_Tiff
