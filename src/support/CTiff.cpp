#include "support/CTiff.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace KS_Tiff {

using scancolor::FailureCode;

namespace {

// File positions are 64-bit so that a size check never wraps, on any host.
bool SeekTo(FILE* f, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

bool FileSize(FILE* f, uint64_t& size) {
#if defined(_WIN32)
  if (_fseeki64(f, 0, SEEK_END) != 0) return false;
  const int64_t end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const int64_t end = int64_t(ftello(f));
#endif
  if (end < 0) return false;
  size = uint64_t(end);
  return SeekTo(f, 0);
}

bool ReadU16(FILE* f, uint16_t& v) {
  uint8_t b[2];
  if (std::fread(b, 1, 2, f) != 2) return false;
  v = uint16_t(b[0] | (b[1] << 8));
  return true;
}

bool ReadU32(FILE* f, uint32_t& v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}

// Reads a 16- or 32-bit number at `offset`, refusing one that is not wholly
// inside the file.
bool ReadU16At(FILE* f, uint64_t fileSize, uint64_t offset, uint16_t& v) {
  return offset + 2 <= fileSize && SeekTo(f, offset) && ReadU16(f, v);
}

bool ReadU32At(FILE* f, uint64_t fileSize, uint64_t offset, uint32_t& v) {
  return offset + 4 <= fileSize && SeekTo(f, offset) && ReadU32(f, v);
}

void PutU16(uint8_t*& p, uint32_t v) {
  *p++ = uint8_t(v);
  *p++ = uint8_t(v >> 8);
}

void PutU32(uint8_t*& p, uint32_t v) {
  *p++ = uint8_t(v);
  *p++ = uint8_t(v >> 8);
  *p++ = uint8_t(v >> 16);
  *p++ = uint8_t(v >> 24);
}

const TiffEntry* FindEntry(const TiffHeader& h, uint32_t tag) {
  // Tag 0 never names a tag, so it never matches (and the bounded scan
  // cannot loop whatever the entries hold).
  if (tag == 0) return nullptr;
  const int32_t n = h.entryCount < kTiffMaxEntries ? h.entryCount : kTiffMaxEntries;
  for (int32_t i = 0; i < n; ++i) {
    if (h.entries[i].tag == tag) return &h.entries[i];
  }
  return nullptr;
}

TiffEntry* FindEntry(TiffHeader& h, uint32_t tag) {
  return const_cast<TiffEntry*>(FindEntry(static_cast<const TiffHeader&>(h), tag));
}

uint32_t ValueOf(const TiffHeader& h, uint32_t tag) {
  const TiffEntry* e = FindEntry(h, tag);
  return e ? e->value : 0;
}

void SetValueOf(TiffHeader& h, uint32_t tag, uint32_t value) {
  if (TiffEntry* e = FindEntry(h, tag)) e->value = value;
}

int32_t PutEntry(TiffHeader& h, const TiffEntry& entry) {
  // Tag 0 is refused like a full directory: such an entry (from a damaged
  // file) is dropped, so it is never looked up nor written.
  if (entry.tag == 0) return -1;
  if (TiffEntry* e = FindEntry(h, entry.tag)) {
    *e = entry;
    return 1;
  }
  if (h.entryCount >= kTiffMaxEntries) return -1;
  if (entry.type == kTypeUndefined) return 1;
  h.entries[h.entryCount++] = entry;
  return 1;
}

// Bytes of one row as the row reads address it: (width x samples x bits) / 8.
uint64_t RowBytes(const TiffHeader& h) {
  return (uint64_t(ValueOf(h, kTagImageWidth)) * ValueOf(h, kTagSamplesPerPixel) *
          ValueOf(h, kTagBitsPerSample)) >>
         3;
}

}  // namespace

CTiff::CTiff() : m_fileName(nullptr), m_file(nullptr), m_pixels(nullptr), m_pixelBytes(0) {
  SetDefaults();
}

CTiff::~CTiff() { delete[] m_pixels; }

void CTiff::SetDefaults() {
  std::memset(&m_header, 0, sizeof m_header);
  m_header.byteOrder = 0x4949;
  m_header.magic = 42;
  m_header.firstIfdOffset = 8;
  static const TiffEntry kDefaults[14] = {
      {kTagNewSubfileType, kTypeByte, 4, 0},       {kTagImageWidth, kTypeLong, 1, 0},
      {kTagImageLength, kTypeLong, 1, 0},          {kTagBitsPerSample, kTypeShort, 1, 0},
      {kTagCompression, kTypeShort, 1, 1},         {kTagPhotometric, kTypeShort, 1, 2},
      {kTagStripOffsets, kTypeShort, 1, 0},        {kTagSamplesPerPixel, kTypeShort, 1, 3},
      {kTagRowsPerStrip, kTypeLong, 1, 0},         {kTagStripByteCounts, kTypeLong, 1, 0},
      {kTagXResolution, kTypeRational, 1, 0},      {kTagYResolution, kTypeRational, 1, 0},
      {kTagPlanarConfiguration, kTypeShort, 1, 1}, {kTagResolutionUnit, kTypeShort, 1, 2},
  };
  for (int i = 0; i < 14; ++i) m_header.entries[i] = kDefaults[i];
  m_header.entryCount = 14;
  m_header.nextIfdOffset = 0;
}

uint32_t CTiff::Value(uint32_t tag) const { return ValueOf(m_header, tag); }

void CTiff::SetValue(uint32_t tag, uint32_t value) { SetValueOf(m_header, tag, value); }

int32_t CTiff::GetTag(uint32_t tag, TiffEntry& entry) const {
  const TiffEntry* e = FindEntry(m_header, tag);
  if (e) {
    entry = *e;
  } else {
    entry = TiffEntry{0, 0, 0, 0};
  }
  return 1;
}

int32_t CTiff::SetTag(TiffEntry entry) { return PutEntry(m_header, entry); }

int32_t CTiff::SetFormat(int32_t width, int32_t height, int32_t resolution, int32_t samples,
                         int32_t bits) {
  // Sizes are computed in 64 bits and the buffer is allocated before any
  // entry changes, so a refusal leaves the object as it was.
  if (width < 0 || height < 0 || samples < 0 || bits < 0)
    return Refuse(FailureCode::kTiffFormat, "a negative size, sample count or depth");
  uint64_t size = uint64_t(width) * uint64_t(height) * uint64_t(samples);
  if (bits == 1) {
    size /= 8;
  } else if (bits == 16) {
    size *= 2;
  }
  if (size > UINT32_MAX)
    return Refuse(FailureCode::kTiffFormat, "an image of " + std::to_string(size) +
                                                " bytes, beyond the 4 GiB a TIFF strip can hold");
  // At least one byte, so that Pixels() is never null after SetFormat.
  uint8_t* pixels = new (std::nothrow) uint8_t[size ? size_t(size) : 1]();
  if (!pixels) return Refuse(FailureCode::kTiffOutOfMemory, "no memory for the pixels");

  SetTag({kTagImageWidth, kTypeLong, 1, uint32_t(width)});
  SetTag({kTagImageLength, kTypeLong, 1, uint32_t(height)});
  SetTag({kTagRowsPerStrip, kTypeLong, 1, uint32_t(height)});
  SetTag({kTagXResolution, kTypeRational, 1, uint32_t(resolution)});
  SetTag({kTagYResolution, kTypeRational, 1, uint32_t(resolution)});
  SetTag({kTagSamplesPerPixel, kTypeShort, 1, uint32_t(samples)});
  if (samples == 4) SetTag({kTagPhotometric, kTypeShort, 1, 5});
  SetTag({kTagBitsPerSample, kTypeShort, uint32_t(samples), uint32_t(bits)});
  SetTag({kTagStripByteCounts, kTypeLong, 1, uint32_t(size)});
  delete[] m_pixels;
  m_pixels = pixels;
  m_pixelBytes = uint32_t(size);
  scancolor::Clear(m_failure);
  return 1;
}

int32_t CTiff::Read(const char* fileName) {
  m_fileName = fileName;
  if (!fileName) return Fail(FailureCode::kTiffOpen, "no file name");
  // A file that cannot be opened is a failed read like a file that is not
  // a TIFF: -1, nothing changed.
  m_file = std::fopen(fileName, "rb");
  if (!m_file) return Fail(FailureCode::kTiffOpen, "the file cannot be opened");
  FILE* f = m_file;
  auto fail = [this](FailureCode code, const char* text) {
    std::fclose(m_file);
    m_file = nullptr;
    return Fail(code, text);
  };

  uint64_t fileSize = 0;
  uint8_t magic[4];
  if (!FileSize(f, fileSize) || std::fread(magic, 1, 4, f) != 4)
    return fail(FailureCode::kTiffTruncated, "shorter than a TIFF header");
  if (magic[0] != 0x49 || magic[1] != 0x49 || magic[2] != 0x2A || magic[3] != 0x00)
    return fail(FailureCode::kTiffNotTiff, "not a little-endian TIFF");

  // The directory is built in a copy and committed only when the whole file
  // has been read, so every refusal leaves the object unchanged.
  TiffHeader h = m_header;
  uint32_t ifd = 0;
  uint16_t count = 0;
  if (!ReadU32(f, ifd) || !ReadU16At(f, fileSize, ifd, count))
    return fail(FailureCode::kTiffTruncated, "the directory lies beyond the end of the file");
  // Each entry is read from the file (a count larger than the file holds
  // ends at the first short read), so the loop is bounded by the file.
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t tag = 0, type = 0;
    uint32_t n = 0, value = 0;
    if (!ReadU16(f, tag) || !ReadU16(f, type) || !ReadU32(f, n) || !ReadU32(f, value))
      return fail(FailureCode::kTiffTruncated, "the directory runs past the end of the file");
    PutEntry(h, TiffEntry{tag, type, n, value});  // a full directory drops the entry
  }
  if (!ReadU32(f, h.nextIfdOffset))
    return fail(FailureCode::kTiffTruncated, "the directory runs past the end of the file");

  if (TiffEntry* bps = FindEntry(h, kTagBitsPerSample)) {
    if (bps->count == 1 || bps->count == 2) {
      bps->value &= 0xFFFF;
    } else {
      uint16_t bits = 0;
      if (!ReadU16At(f, fileSize, bps->value, bits))
        return fail(FailureCode::kTiffOutside, "the bits per sample lie outside the file");
      bps->value = bits;
    }
  }
  for (uint32_t tag : {kTagXResolution, kTagYResolution}) {
    TiffEntry* res = FindEntry(h, tag);
    if (!res) continue;
    uint32_t num = 0, den = 0;
    if (!ReadU32At(f, fileSize, res->value, num) ||
        !ReadU32At(f, fileSize, uint64_t(res->value) + 4, den))
      return fail(FailureCode::kTiffOutside, "a resolution lies outside the file");
    // A denominator of 0 gives no resolution (0) rather than a division
    // by zero.
    res->value = den ? num / den : 0;
  }

  const uint64_t offset = ValueOf(h, kTagStripOffsets);
  const uint64_t length = ValueOf(h, kTagStripByteCounts);
  // The strip must lie inside the file and hold every row the directory
  // describes, so the row reads never need more than the file gave.
  if (offset + length > fileSize)
    return fail(FailureCode::kTiffOutside, "the strip lies outside the file");
  if (uint64_t(ValueOf(h, kTagImageLength)) * RowBytes(h) > length)
    return fail(FailureCode::kTiffStripShort, "the strip is shorter than the image");
  uint8_t* pixels = new (std::nothrow) uint8_t[length ? size_t(length) : 1]();
  if (!pixels) return fail(FailureCode::kTiffOutOfMemory, "no memory for the pixels");
  if (!SeekTo(f, offset) || std::fread(pixels, 1, size_t(length), f) != size_t(length)) {
    delete[] pixels;
    return fail(FailureCode::kTiffTruncated, "the strip cannot be read");
  }
  std::fclose(m_file);
  m_file = nullptr;

  m_header = h;
  delete[] m_pixels;
  m_pixels = pixels;
  m_pixelBytes = uint32_t(length);
  scancolor::Clear(m_failure);
  return 1;
}

int32_t CTiff::Write(const char* fileName) {
  m_fileName = fileName;
  if (!fileName) return Fail(FailureCode::kTiffOpen, "no file name");
  // Never write more pixel bytes than the buffer holds, whatever entry 279
  // was set to; refuse before the file is created.
  const uint32_t stripBytes = Value(kTagStripByteCounts);
  if (stripBytes > m_pixelBytes || (stripBytes > 0 && !m_pixels))
    return Fail(FailureCode::kTiffFormat, "the strip byte count exceeds the pixels held");
  // SamplesPerPixel is a SHORT: anything larger cannot be laid out.
  if (Value(kTagSamplesPerPixel) > 0xFFFF)
    return Fail(FailureCode::kTiffFormat, "more than 65535 samples per pixel");
  m_file = std::fopen(fileName, "wb+");
  if (!m_file) return Fail(FailureCode::kTiffOpen, "the file cannot be created");
  int32_t result = WriteDirectory();
  if (result == 1 && stripBytes > 0 && std::fwrite(m_pixels, 1, stripBytes, m_file) != stripBytes) {
    result = -1;
  }
  // A close that fails may have lost buffered bytes: a failed write.
  if (std::fclose(m_file) != 0) result = -1;
  m_file = nullptr;
  if (result != 1) return Fail(FailureCode::kTiffWrite, "writing the file failed");
  scancolor::Clear(m_failure);
  return 1;
}

int32_t CTiff::Fail(scancolor::FailureCode code, const char* text) {
  scancolor::Refuse(m_failure, code,
                    m_fileName != nullptr ? "'" + std::string(m_fileName) + "': " + text : text);
  return -1;
}

int32_t CTiff::Refuse(scancolor::FailureCode code, std::string text) {
  scancolor::Refuse(m_failure, code, std::move(text));
  return -1;
}

int32_t CTiff::WriteDirectory() {
  const uint32_t n = m_header.entryCount;
  const uint32_t samples = Value(kTagSamplesPerPixel);
  uint32_t next = 14 + 12 * n;
  const uint32_t bits = Value(kTagBitsPerSample);
  if (samples > 1) {
    SetValue(kTagBitsPerSample, next);
    next += 2 * samples;
  } else {
    SetValue(kTagPhotometric, 1);
  }
  const uint32_t xNum = (Value(kTagXResolution) & 0xFFFF) * 100;
  SetValue(kTagXResolution, next);
  next += 8;
  const uint32_t yNum = (Value(kTagYResolution) & 0xFFFF) * 100;
  SetValue(kTagYResolution, next);
  next += 8;
  SetValue(kTagStripOffsets, next);

  // Header, directory, bits array and rationals in one buffer.
  const size_t size = size_t(next);
  uint8_t* buf = new (std::nothrow) uint8_t[size];
  if (!buf) {
    if (samples > 1) SetValue(kTagBitsPerSample, bits);
    return -1;
  }
  uint8_t* p = buf;
  PutU16(p, m_header.byteOrder);
  PutU16(p, m_header.magic);
  PutU32(p, m_header.firstIfdOffset);
  PutU16(p, n);
  // Entries in ascending order of tag (tags are unique, so the order is
  // total); the directory in memory keeps its own order.
  uint32_t last = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const TiffEntry* best = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
      const TiffEntry& e = m_header.entries[i];
      if ((k == 0 || e.tag > last) && (!best || e.tag < best->tag)) best = &e;
    }
    if (!best) break;
    last = best->tag;
    PutU16(p, best->tag);
    PutU16(p, best->type);
    PutU32(p, best->count);
    PutU32(p, best->value);
  }
  // The file holds exactly one directory: a next-directory offset kept from a
  // file read earlier would point into this file at random.
  PutU32(p, 0);
  if (samples > 1) {
    for (uint32_t i = 0; i < samples; ++i) PutU16(p, bits);
  }
  PutU32(p, xNum);
  PutU32(p, 100);
  PutU32(p, yNum);
  PutU32(p, 100);
  if (samples > 1) SetValue(kTagBitsPerSample, bits);

  const bool ok = size_t(p - buf) == size && std::fwrite(buf, 1, size, m_file) == size;
  delete[] buf;
  return ok ? 1 : -1;
}

uint8_t* CTiff::RowAt(int32_t row, uint64_t rowStride, int64_t bytes) const {
  // Rows outside the image, negative counts and copies that would leave the
  // pixel buffer are refused: the caller gets 0 and nothing is copied.
  if (row < 0 || uint32_t(row) >= Value(kTagImageLength) || bytes < 0 || !m_pixels) {
    return nullptr;
  }
  const uint64_t start = uint64_t(row) * rowStride;
  if (start > m_pixelBytes || uint64_t(bytes) > m_pixelBytes - start) return nullptr;
  return m_pixels + start;
}

int32_t CTiff::GetRow8(uint8_t* dst, int32_t row, int32_t byteCount) const {
  const uint8_t* src = RowAt(row, RowBytes(m_header), byteCount);
  if (!src || !dst) return 0;
  std::memcpy(dst, src, size_t(byteCount));
  return byteCount;
}

int32_t CTiff::GetRow16(uint16_t* dst, int32_t row, int32_t sampleCount) const {
  const uint8_t* src = RowAt(row, RowBytes(m_header), int64_t(sampleCount) * 2);
  if (!src || !dst) return 0;
  std::memcpy(dst, src, size_t(sampleCount) * 2);
  return sampleCount;
}

int32_t CTiff::PutRow8(const uint8_t* src, int32_t row, int32_t byteCount) {
  uint64_t stride = uint64_t(Value(kTagImageWidth)) * Value(kTagSamplesPerPixel);
  if (Value(kTagBitsPerSample) == 1) stride /= 8;
  uint8_t* dst = RowAt(row, stride, byteCount);
  if (!dst || !src) return 0;
  std::memcpy(dst, src, size_t(byteCount));
  return byteCount;
}

int32_t CTiff::PutRow16(const uint16_t* src, int32_t row, int32_t sampleCount) {
  const uint64_t stride = uint64_t(Value(kTagImageWidth)) * Value(kTagSamplesPerPixel) * 2;
  uint8_t* dst = RowAt(row, stride, int64_t(sampleCount) * 2);
  if (!dst || !src) return 0;
  std::memcpy(dst, src, size_t(sampleCount) * 2);
  return 1;
}

}  // namespace KS_Tiff
