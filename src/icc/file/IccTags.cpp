#include "icc/file/IccTags.h"

#include <cstring>

#include "icc/file/IccRead.h"
#include "icc/file/KS_CArchive.h"

using icc_read::Be16;
using icc_read::Be32;
using icc_read::BeS32;

namespace {

// The preamble and the 3 x 3 matrix that both lookup-table types share.
template <typename Lut>
void DecodeLutHead(Lut& lut, const uint8_t* head) {
  lut.typeSignature = Be32(head);
  std::memcpy(lut.reserved, head + 4, 4);
  lut.inputChannels = head[8];
  lut.outputChannels = head[9];
  lut.gridPoints = head[10];
  lut.padding = head[11];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) lut.matrix[r][c] = BeS32(head + 12 + 4 * (3 * r + c));
}

// The readers that take the tag's own size read at most their room; the
// rest of a longer tag is skipped, since nothing reads past the room.
int32_t BytesForRoom(const KS_CArchive& ar, int32_t room) {
  if (ar.elementSize <= 0) return 0;
  return ar.elementSize < room ? ar.elementSize : room;
}

// Reads up to room bytes of the tag into a zeroed buffer; false when they
// do not lie inside the file.
bool ReadRoom(KS_CArchive& ar, uint8_t* room, int32_t roomSize) {
  std::memset(room, 0, static_cast<size_t>(roomSize));
  int32_t n = BytesForRoom(ar, roomSize);
  if (!ar.Fits(n)) return false;
  ar.Read(room, n);
  return true;
}

}  // namespace

// ---- CLut16Type ----------------------------------------------------------------

CLut16Type::~CLut16Type() {
  delete[] inputTables;
  delete[] grid;
  delete[] outputTables;
}

void CLut16Type::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  uint8_t head[52] = {};
  if (!ar.Fits(sizeof head)) return;
  ar.Read(head, sizeof head);
  DecodeLutHead(*this, head);
  inputEntries = Be16(head + 48);
  outputEntries = Be16(head + 50);

  const int64_t i = inputChannels, o = outputChannels, g = gridPoints;
  // Sizes in 64 bits: g^3 * o alone reaches 255^3 * 255 values. Each table
  // is checked against the file before it is allocated; a table may run past
  // the tag's stated size as long as the file holds it.
  if (!icc_read::ReadTable16(ar, inputTables, i * inputEntries)) return;
  if (!icc_read::ReadTable16(ar, grid, g * g * g * o)) return;
  icc_read::ReadTable16(ar, outputTables, o * outputEntries);
}

// ---- CLut8Type -----------------------------------------------------------------

CLut8Type::~CLut8Type() {
  delete[] inputTables;
  delete[] grid;
  delete[] outputTables;
}

void CLut8Type::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  uint8_t head[48] = {};
  if (!ar.Fits(sizeof head)) return;
  ar.Read(head, sizeof head);
  DecodeLutHead(*this, head);

  const int64_t i = inputChannels, o = outputChannels, g = gridPoints;
  if (!icc_read::ReadTable8(ar, inputTables, 256 * i)) return;
  if (!icc_read::ReadTable8(ar, grid, g * g * g * o)) return;
  icc_read::ReadTable8(ar, outputTables, 256 * o);
}

// ---- CCurveType ----------------------------------------------------------------

CCurveType::~CCurveType() { delete[] curve; }

void CCurveType::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  uint8_t head[12] = {};
  if (!ar.Fits(sizeof head)) return;
  ar.Read(head, sizeof head);
  typeSignature = Be32(head);
  std::memcpy(reserved, head + 4, 4);
  count = BeS32(head + 8);
  // A negative count has no table to hold; the profile is refused.
  if (count < 0) {
    ar.Fail();
    return;
  }
  icc_read::ReadTable16(ar, curve, count);
}

// ---- CXYZType ------------------------------------------------------------------

CXYZType::~CXYZType() = default;

void CXYZType::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  // Room for the preamble and one XYZ number; a longer tag keeps its first
  // 20 bytes and a shorter one leaves the missing numbers 0.
  uint8_t room[20];
  if (!ReadRoom(ar, room, sizeof room)) return;
  typeSignature = Be32(room);
  std::memcpy(reserved, room + 4, 4);
  x = BeS32(room + 8);
  y = BeS32(room + 12);
  z = BeS32(room + 16);
}

// ---- CTextType -----------------------------------------------------------------

CTextType::~CTextType() = default;

void CTextType::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  // A tag longer than 136 bytes keeps its first 136.
  uint8_t room[136];
  if (!ReadRoom(ar, room, sizeof room)) return;
  typeSignature = Be32(room);
  std::memcpy(reserved, room + 4, 4);
  std::memcpy(text, room + 8, sizeof text);
}

// ---- CTextDescriptionType ------------------------------------------------------

CTextDescriptionType::~CTextDescriptionType() = default;

void CTextDescriptionType::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  // A tag longer than 172 bytes keeps its first 172.
  uint8_t room[172];
  if (!ReadRoom(ar, room, sizeof room)) return;
  typeSignature = Be32(room);
  std::memcpy(reserved, room + 4, 4);
  asciiCount = Be32(room + 8);
  std::memcpy(description, room + 12, sizeof description);
}

// ---- CDataType -----------------------------------------------------------------

CDataType::~CDataType() { delete[] data; }

void CDataType::Serialize(KS_CArchive& ar) {
  if (!ar.IsLoading()) return;
  uint8_t head[12] = {};
  if (!ar.Fits(sizeof head)) return;
  ar.Read(head, sizeof head);
  typeSignature = Be32(head);
  std::memcpy(reserved, head + 4, 4);
  firstWord = Be32(head + 8);
  int64_t rest = int64_t(ar.elementSize) - 12;
  if (rest <= 0) return;
  if (!icc_read::ReadTable8(ar, data, rest)) return;
  dataSize = static_cast<int32_t>(rest);
}
