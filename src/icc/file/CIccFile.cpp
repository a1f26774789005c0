#include "icc/file/CIccFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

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

bool IsLutSignature(uint32_t sig) {
  switch (sig) {
    case scancolor::FourCC("A2B0"):
    case scancolor::FourCC("A2B1"):
    case scancolor::FourCC("A2B2"):
    case scancolor::FourCC("B2A0"):
    case scancolor::FourCC("B2A1"):
    case scancolor::FourCC("B2A2"):
      return true;
    default:
      return false;
  }
}

// The tag factory: the directory signature picks the class; the type
// signature matters only for the lookup-table tags. Null when memory runs out.
KS_CObject* CreateTag(uint32_t signature, uint32_t type) {
  if (IsLutSignature(signature)) {
    if (type == scancolor::FourCC("mft2")) return new (std::nothrow) CLut16Type;
    return new (std::nothrow) CLut8Type;
  }
  switch (signature) {
    case scancolor::FourCC("rTRC"):
    case scancolor::FourCC("gTRC"):
    case scancolor::FourCC("bTRC"):
      return new (std::nothrow) CCurveType;
    case scancolor::FourCC("rXYZ"):
    case scancolor::FourCC("gXYZ"):
    case scancolor::FourCC("bXYZ"):
    case scancolor::FourCC("wtpt"):
    case scancolor::FourCC("bkpt"):
      return new (std::nothrow) CXYZType;
    case scancolor::FourCC("cprt"):
      return new (std::nothrow) CTextType;
    case scancolor::FourCC("desc"):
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

// What a refusal of the reader says, naming the tag being read when there
// was one. Built only on refusal.
std::string Describe(scancolor::FailureCode code, const IccTagEntry* tag, uint32_t type) {
  using scancolor::FailureCode;
  std::string where = "the profile";
  if (tag != nullptr) {
    where = "tag '" + scancolor::FourCCText(tag->signature) + "'";
    if (type != 0) where += " of type '" + scancolor::FourCCText(type) + "'";
  }
  switch (code) {
    case FailureCode::kProfileOpen:
      return "the profile cannot be read";
    case FailureCode::kProfileEmpty:
      return "the profile holds no bytes";
    case FailureCode::kProfileHeaderTruncated:
      return "the profile is shorter than its 128-byte header and tag count";
    case FailureCode::kProfileTagCount:
      return "the profile's tag count is more than its file can hold";
    case FailureCode::kProfileTagOutside:
      return where + " lies beyond the end of the profile";
    case FailureCode::kProfileTagTruncated:
      return where + " runs past the end of the profile";
    case FailureCode::kProfileSharedData:
      return where + " reads shared data many times over the profile's size";
    case FailureCode::kProfileReadError:
      return "reading " + where + " failed";
    case FailureCode::kProfileOutOfMemory:
      return "out of memory reading " + where;
    default:
      return where + " is malformed";
  }
}

}  // namespace

// Room for 30 tags up front, so that common profiles never grow the list.
CIccFile::CIccFile() { tags.reserve(30); }

CIccFile::~CIccFile() { Reset(); }

int CIccFile::Load(const char* path) {
  KS_CFile file;
  if (file.Open(path, 0) != 1) {
    scancolor::Refuse(
        failure_, scancolor::FailureCode::kProfileOpen,
        std::string("the profile '") + (path != nullptr ? path : "(null)") + "' cannot be opened");
    Reset();
    return -1;
  }
  return LoadFrom(file);
}

int CIccFile::LoadFromMemory(const void* data, size_t size) {
  KS_CFile file;
  if (size == 0 || file.OpenMemory(data, size) != 1) {
    scancolor::Refuse(failure_, scancolor::FailureCode::kProfileEmpty,
                      Describe(scancolor::FailureCode::kProfileEmpty, nullptr, 0));
    Reset();
    return -1;
  }
  return LoadFrom(file);
}

int CIccFile::LoadFrom(KS_CFile& file) {
  // Growing the tag list may throw: the profile is then left empty too.
  struct EmptyUnlessLoaded {
    CIccFile& icc;
    bool loaded = false;
    ~EmptyUnlessLoaded() {
      if (!loaded) icc.Reset();
    }
  } guard{*this};
  KS_CArchive archive(&file, 1);
  failedTag_ = -1;
  failedType_ = 0;
  Serialize(archive);
  // A read error anywhere would have left stale bytes in a table.
  if (!archive.failed && file.HasError()) archive.Fail(scancolor::FailureCode::kProfileReadError);
  file.Close();
  if (!archive.failed) {
    scancolor::Clear(failure_);
    guard.loaded = true;
    return 1;
  }
  const IccTagEntry* tag =
      failedTag_ >= 0 && failedTag_ < tagCount ? &directory[failedTag_] : nullptr;
  scancolor::Refuse(failure_, archive.reason, Describe(archive.reason, tag, failedType_));
  return -1;  // a refused profile holds nothing, as after Reset
}

void CIccFile::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  // Loading over a loaded profile would leak its directory and tags.
  Reset();
  if (ar.length < 0 && ar.file != nullptr) ar.length = ar.file->Size();
  // A length that cannot be told (a directory opened as a stream) is a
  // file that cannot be read; an empty one holds no profile.
  if (ar.length < 0 || ar.Seek(0) != 0) {
    ar.Fail(scancolor::FailureCode::kProfileOpen);
    return;
  }
  if (ar.length == 0) {
    ar.Fail(scancolor::FailureCode::kProfileEmpty);
    return;
  }
  uint32_t count = 0;
  if (!ReadHeader(ar, count) || !ReadDirectory(ar, count) || !CheckTagBounds(ar)) return;
  ReadTags(ar);
}

bool CIccFile::ReadHeader(KS_CArchive& ar, uint32_t& count) {
  // profileSize is not compared with the file: real profiles are often a
  // little off, and every read below is bounded by the file's real length
  // instead.
  uint8_t head[kHeaderBytes + 4] = {};
  if (!ar.Fits(sizeof head)) {
    ar.FailAs(scancolor::FailureCode::kProfileHeaderTruncated);
    return false;
  }
  ar.Read(head, sizeof head);
  if (ar.failed) return false;
  DecodeHeader(header, head);
  count = Be32(head + kHeaderBytes);
  return true;
}

bool CIccFile::ReadDirectory(KS_CArchive& ar, uint32_t count) {
  // Every entry takes 12 bytes after offset 132; a count the file cannot
  // hold (this also rules out counts that are negative as signed 32-bit) is
  // refused before anything is allocated.
  if (count > uint32_t(INT32_MAX) || !ar.Fits(kEntryBytes * int64_t(count))) {
    ar.FailAs(scancolor::FailureCode::kProfileTagCount);
    return false;
  }
  if (count > 0) {
    std::unique_ptr<uint8_t[]> raw(icc_read::Allocate<uint8_t>(ar, kEntryBytes * int64_t(count)));
    if (!raw) return false;
    directory = new (std::nothrow) IccTagEntry[count];
    if (directory == nullptr) {
      ar.Fail(scancolor::FailureCode::kProfileOutOfMemory);
      return false;
    }
    icc_read::ReadBytes(ar, raw.get(), kEntryBytes * int64_t(count));
    if (ar.failed) return false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* e = raw.get() + kEntryBytes * k;
      directory[k].signature = Be32(e);
      directory[k].offset = Be32(e + 4);
      directory[k].size = Be32(e + 8);
    }
  }
  tagCount = static_cast<int32_t>(count);
  return true;
}

bool CIccFile::CheckTagBounds(KS_CArchive& ar) {
  // Every tag must lie inside the file, with room for its type preamble,
  // before any tag is read. Padding after the tags is accepted.
  for (int32_t k = 0; k < tagCount; ++k) {
    const IccTagEntry& e = directory[k];
    int64_t end = int64_t(e.offset) + int64_t(e.size);
    if (e.size > uint32_t(INT32_MAX) || end > ar.length ||
        int64_t(e.offset) + kTypePreambleBytes > ar.length) {
      failedTag_ = k;
      ar.Fail(scancolor::FailureCode::kProfileTagOutside);
      return false;
    }
  }
  return true;
}

void CIccFile::ReadTags(KS_CArchive& ar) {
  // Entries may share data and every reader takes what its counts promise,
  // so thousands of entries pointing at one large table would make a small
  // file fill memory thousands of times its size. Real profiles share a table
  // among a few intents at most: the readers together may take 16 times the
  // file, besides the fixed fields of every tag.
  const int64_t allowance = kReadsPerFileByte * ar.length + kFixedBytesPerTag * int64_t(tagCount);
  int64_t taken = 0;
  for (int32_t k = 0; k < tagCount; ++k) {
    failedTag_ = k;
    failedType_ = 0;
    if (!ReadTag(ar, directory[k])) return;
    taken += ar.position - int64_t(directory[k].offset);
    if (taken > allowance) {
      ar.Fail(scancolor::FailureCode::kProfileSharedData);
      return;
    }
  }
  failedTag_ = -1;
}

bool CIccFile::ReadTag(KS_CArchive& ar, const IccTagEntry& e) {
  uint8_t preamble[kTypePreambleBytes] = {};
  if (ar.Seek(e.offset) != 0 || !ar.Fits(sizeof preamble)) {
    ar.Fail(scancolor::FailureCode::kProfileTagOutside);
    return false;
  }
  ar.Read(preamble, sizeof preamble);
  if (ar.failed) return false;
  failedType_ = Be32(preamble);
  std::unique_ptr<KS_CObject> tag(CreateTag(e.signature, Be32(preamble)));
  if (!tag) {
    ar.Fail(scancolor::FailureCode::kProfileOutOfMemory);
    return false;
  }
  // Owned by the list before it is filled, so a failing reader's partial
  // tables are released by Reset.
  tags.push_back(tag.get());
  KS_CObject* owned = tag.release();
  ar.elementSize = static_cast<int32_t>(e.size);
  if (ar.Seek(e.offset) != 0) {
    ar.Fail(scancolor::FailureCode::kProfileTagOutside);
    return false;
  }
  owned->Serialize(ar);
  return !ar.failed;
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
