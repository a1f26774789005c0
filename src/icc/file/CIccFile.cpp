#include "icc/file/CIccFile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "icc/file/IccRead.h"
#include "icc/file/KS_CArchive.h"
#include "icc/file/KS_CFile.h"

using icc_read::Be16;
using icc_read::Be32;

namespace {

constexpr int64_t kHeaderBytes = 128;
constexpr int64_t kEntryBytes = 12;
constexpr int64_t kTypePreambleBytes = 8;
// Bounds on what the tag readers together may take from the file; see
// Serialize.
constexpr int64_t kReadsPerFileByte = 16;
constexpr int64_t kFixedBytesPerTag = 256;

int Seek64(std::FILE* f, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, offset, SEEK_SET);
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// Bytes the open stream holds, or -1. The position is restored.
int64_t StreamLength(std::FILE* f) {
  if (f == nullptr) return -1;
#if defined(_WIN32)
  int64_t here = _ftelli64(f);
  if (here < 0 || _fseeki64(f, 0, SEEK_END) != 0) return -1;
  int64_t end = _ftelli64(f);
#else
  int64_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  int64_t end = ftello(f);
#endif
  // Some streams (a directory on POSIX) seek to an end they cannot read up
  // to: the last byte must really be there.
  if (end > 0) {
    if (Seek64(f, end - 1) != 0 || std::fgetc(f) == EOF) end = -1;
  }
  std::clearerr(f);
  if (Seek64(f, here) != 0) return -1;
  return end;
}

bool IsLutSignature(uint32_t sig) {
  switch (sig) {
    case IccSignature("A2B0"):
    case IccSignature("A2B1"):
    case IccSignature("A2B2"):
    case IccSignature("B2A0"):
    case IccSignature("B2A1"):
    case IccSignature("B2A2"):
      return true;
    default:
      return false;
  }
}

// The tag factory: the directory signature picks the class; the type
// signature matters only for the lookup-table tags. Null when memory runs out.
KS_CObject* CreateTag(uint32_t signature, uint32_t type) {
  if (IsLutSignature(signature)) {
    if (type == IccSignature("mft2")) return new (std::nothrow) CLut16Type;
    return new (std::nothrow) CLut8Type;
  }
  switch (signature) {
    case IccSignature("rTRC"):
    case IccSignature("gTRC"):
    case IccSignature("bTRC"):
      return new (std::nothrow) CCurveType;
    case IccSignature("rXYZ"):
    case IccSignature("gXYZ"):
    case IccSignature("bXYZ"):
    case IccSignature("wtpt"):
    case IccSignature("bkpt"):
      return new (std::nothrow) CXYZType;
    case IccSignature("cprt"):
      return new (std::nothrow) CTextType;
    case IccSignature("desc"):
      return new (std::nothrow) CTextDescriptionType;
    default:
      return new (std::nothrow) CDataType;
  }
}

void DecodeHeader(IccHeader& h, const uint8_t* p) {
  h.profileSize = Be32(p + 0);
  h.cmmType = Be32(p + 4);
  h.version = Be32(p + 8);
  h.deviceClass = Be32(p + 12);
  h.colorSpace = Be32(p + 16);
  h.pcs = Be32(p + 20);
  for (int k = 0; k < 6; ++k) h.dateTime[k] = Be16(p + 24 + 2 * k);
  h.magic = Be32(p + 36);
  h.platform = Be32(p + 40);
  h.flags = Be32(p + 44);
  h.manufacturer = Be32(p + 48);
  h.model = Be32(p + 52);
  std::memcpy(h.attributes, p + 56, sizeof h.attributes);
  h.renderingIntent = Be32(p + 64);
  for (int k = 0; k < 3; ++k) h.illuminant[k] = icc_read::BeS32(p + 68 + 4 * k);
  h.creator = Be32(p + 80);
  std::memcpy(h.reserved, p + 84, sizeof h.reserved);
}

}  // namespace

CIccFile::CIccFile() {
  // Room for 30 tags up front; if even that cannot be had the list simply
  // grows later (and Load reports a failure to grow).
  try {
    tags.reserve(30);
  } catch (...) {
  }
}

CIccFile::~CIccFile() { Reset(); }

int CIccFile::Load(const char* path) {
  KS_CFile file;
  if (file.Open(path, 0) != 1) {
    file.Close();
    return -1;
  }
  int result = 1;
  try {
    KS_CArchive archive(&file, 1);
    Serialize(archive);
    // A read error anywhere would have left stale bytes in a table.
    if (archive.failed || std::ferror(file.stream)) result = -1;
  } catch (...) {
    // Growing the tag list is the one allocation that can throw.
    result = -1;
  }
  file.Close();
  // A refused profile holds nothing, as after Reset.
  if (result != 1) Reset();
  return result;
}

void CIccFile::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  // Loading over a loaded profile would leak its directory and tags.
  Reset();
  if (ar.length < 0 && ar.file != nullptr) ar.length = StreamLength(ar.file->stream);
  if (ar.Seek(0) != 0) {
    ar.Fail();
    return;
  }

  // Header and tag count. profileSize is not compared with the file: real
  // profiles are often a little off, and every read below is bounded by the
  // file's real length instead.
  uint8_t head[kHeaderBytes + 4] = {};
  if (!ar.Fits(sizeof head)) return;
  ar.Read(head, sizeof head);
  if (ar.failed) return;
  DecodeHeader(header, head);
  uint32_t count = Be32(head + kHeaderBytes);

  // Every entry takes 12 bytes after offset 132; a count the file cannot
  // hold (this also rules out counts that are negative as signed 32-bit) is
  // refused before anything is allocated.
  if (count > uint32_t(INT32_MAX) || !ar.Fits(kEntryBytes * int64_t(count))) {
    ar.Fail();
    return;
  }
  if (count > 0) {
    uint8_t* raw = icc_read::Allocate<uint8_t>(ar, kEntryBytes * int64_t(count));
    if (raw == nullptr) return;
    directory = new (std::nothrow) IccTagEntry[count];
    if (directory == nullptr) {
      delete[] raw;
      ar.Fail();
      return;
    }
    icc_read::ReadBytes(ar, raw, kEntryBytes * int64_t(count));
    if (ar.failed) {
      delete[] raw;
      return;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* e = raw + kEntryBytes * k;
      directory[k].signature = Be32(e);
      directory[k].offset = Be32(e + 4);
      directory[k].size = Be32(e + 8);
    }
    delete[] raw;
  }
  tagCount = static_cast<int32_t>(count);

  // Every tag must lie inside the file, with room for its type preamble,
  // before any tag is read. Padding after the tags is accepted.
  for (int32_t k = 0; k < tagCount; ++k) {
    const IccTagEntry& e = directory[k];
    int64_t end = int64_t(e.offset) + int64_t(e.size);
    if (e.size > uint32_t(INT32_MAX) || end > ar.length ||
        int64_t(e.offset) + kTypePreambleBytes > ar.length) {
      ar.Fail();
      return;
    }
  }

  // Entries may share data and every reader takes what its counts promise,
  // so thousands of entries pointing at one large table would make a small
  // file fill memory thousands of times its size. Real profiles share a table
  // among a few intents at most: the readers together may take 16 times the
  // file, besides the fixed fields of every tag.
  const int64_t allowance = kReadsPerFileByte * ar.length + kFixedBytesPerTag * int64_t(tagCount);
  int64_t taken = 0;
  for (int32_t k = 0; k < tagCount; ++k) {
    const IccTagEntry& e = directory[k];
    uint8_t preamble[kTypePreambleBytes] = {};
    if (ar.Seek(e.offset) != 0 || !ar.Fits(sizeof preamble)) {
      ar.Fail();
      return;
    }
    ar.Read(preamble, sizeof preamble);
    if (ar.failed) return;
    KS_CObject* tag = CreateTag(e.signature, Be32(preamble));
    if (tag == nullptr) {
      ar.Fail();
      return;
    }
    // Owned by the list before it is filled, so a failing reader's partial
    // tables are released by Reset.
    try {
      tags.push_back(tag);
    } catch (...) {
      delete tag;
      ar.Fail();
      return;
    }
    ar.elementSize = static_cast<int32_t>(e.size);
    if (ar.Seek(e.offset) != 0) {
      ar.Fail();
      return;
    }
    tag->Serialize(ar);
    if (ar.failed) return;
    taken += ar.position - int64_t(e.offset);
    if (taken > allowance) {
      ar.Fail();
      return;
    }
  }
}

int CIccFile::FindTag(uint32_t signature) {
  if (directory == nullptr) return -1;
  for (int32_t k = 0; k < tagCount; ++k)
    if (directory[k].signature == signature) return k;
  return -1;
}

int CIccFile::Reserved(void*) { return 0; }

KS_CObject* CIccFile::GetTag(uint32_t signature) {
  int k = FindTag(signature);
  if (k < 0 || static_cast<size_t>(k) >= tags.size()) return nullptr;
  return tags[static_cast<size_t>(k)];
}

void CIccFile::Reset() {
  delete[] directory;
  directory = nullptr;
  for (KS_CObject* tag : tags) delete tag;
  tags.clear();
  tagCount = 0;
}
