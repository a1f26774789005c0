// One ICC profile in memory: the 128-byte header, the tag directory and one
// tag object per directory entry, in directory order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "icc/file/IccTags.h"
#include "icc/file/KS_CObject.h"
#include "support/Failure.h"
#include "support/Signature.h"

class KS_CArchive;
class KS_CFile;

// The first 128 bytes of a profile. Numeric fields are in host order after
// loading; attributes and reserved keep the stored bytes.
struct IccHeader {
  uint32_t profileSize;
  uint32_t cmmType;
  uint32_t version;
  uint32_t deviceClass;
  uint32_t colorSpace;   // data colour space, e.g. 'RGB ', 'CMYK'
  uint32_t pcs;          // profile connection space, 'Lab ' or 'XYZ '
  uint16_t dateTime[6];  // year, month, day, hours, minutes, seconds
  uint32_t magic;        // 'acsp' in a real profile; not checked
  uint32_t platform;
  uint32_t flags;
  uint32_t manufacturer;
  uint32_t model;
  uint8_t attributes[8];
  uint32_t renderingIntent;
  int32_t illuminant[3];  // X, Y, Z, s15Fixed16
  uint32_t creator;
  uint8_t reserved[44];
};
static_assert(sizeof(IccHeader) == 128, "IccHeader mirrors the 128 stored bytes");

struct IccTagEntry {
  uint32_t signature;
  uint32_t offset;  // from the start of the file
  uint32_t size;
};

class CIccFile {
 public:
  // May throw std::bad_alloc (room for the first tags).
  CIccFile();
  virtual ~CIccFile();
  CIccFile(const CIccFile&) = delete;
  CIccFile& operator=(const CIccFile&) = delete;

  // 1 when the file was opened and read; -1 when it cannot be opened, when
  // it is not a profile the reader can hold safely (a directory, tag or table
  // beyond the end of the file, shared data read many times over) or when
  // memory runs out. After -1 the profile is empty, as after Reset, and
  // LastFailure says which check refused. Expects an empty profile.
  // May throw std::bad_alloc when the tag list cannot grow (the profile is
  // then empty as well); the exports turn that into their failure result.
  virtual int Load(const char* path);

  // Load over the caller's `size` bytes at `data` (not copied, not kept):
  // the same checks and results as Load of a file holding those bytes. A
  // null or empty buffer is refused.
  int LoadFromMemory(const void* data, size_t size);

  // Why the last Load or LoadFromMemory refused; empty after a success.
  const scancolor::Failure& LastFailure() const { return failure_; }

  // Reads the profile through a loading archive; on any failure marks the
  // archive failed (Load then refuses the file).
  virtual void Serialize(KS_CArchive& archive);

  // Index of the first directory entry with this signature, or -1.
  virtual int FindTag(uint32_t signature);

  // Ignores its argument and returns 0; kept for the interface's shape.
  virtual int Reserved(void* unused);

  // The tag object of FindTag's entry, or null. Callers tell CLut16Type from
  // CLut8Type by dynamic_cast.
  KS_CObject* GetTag(uint32_t signature);

  // Releases the directory and every tag object and empties the tag list
  // (keeping its capacity); tagCount becomes 0. The header is left as it was.
  void Reset();

  IccHeader header = {};
  int32_t tagCount = 0;
  IccTagEntry* directory = nullptr;  // tagCount entries, or null while empty
  std::vector<KS_CObject*> tags;     // tags[i] belongs to directory[i]

 private:
  // Runs Serialize over an opened file and turns a failed archive into -1
  // with its reason.
  int LoadFrom(KS_CFile& file);
  // Serialize's steps; each false with the archive failed.
  bool ReadHeader(KS_CArchive& ar, uint32_t& count);
  bool ReadDirectory(KS_CArchive& ar, uint32_t count);
  bool CheckTagBounds(KS_CArchive& ar);
  void ReadTags(KS_CArchive& ar);
  bool ReadTag(KS_CArchive& ar, const IccTagEntry& entry);

  // The directory entry being read when loading failed, and its type
  // signature once read (0 before).
  int32_t failedTag_ = -1;
  uint32_t failedType_ = 0;

  scancolor::Failure failure_;
};
