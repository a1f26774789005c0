// Helpers shared by the profile and tag readers: big-endian decoding, reads
// of any length through the archive, and allocation that reports failure by
// a null pointer instead of an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "icc/file/KS_CArchive.h"

namespace icc_read {

inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t Be16(const uint8_t* p) { return uint16_t((unsigned(p[0]) << 8) | unsigned(p[1])); }

// s15Fixed16 numbers are two's complement.
inline int32_t BeS32(const uint8_t* p) { return static_cast<int32_t>(Be32(p)); }

// Reads bytes in chunks that fit the archive's 32-bit count. The caller has
// checked with Fits that they lie inside the file.
inline void ReadBytes(KS_CArchive& ar, void* buffer, int64_t bytes) {
  constexpr int64_t kChunk = int64_t(1) << 30;
  auto* p = static_cast<uint8_t*>(buffer);
  while (bytes > 0) {
    int32_t n = static_cast<int32_t>(bytes < kChunk ? bytes : kChunk);
    ar.Read(p, n);
    p += n;
    bytes -= n;
  }
}

// count elements, or null when count is 0, when it does not fit the address
// space or when memory runs out (the archive is then marked failed).
template <typename T>
T* Allocate(KS_CArchive& ar, int64_t count) {
  if (count <= 0) return nullptr;
  if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) {
    ar.Fail(scancolor::FailureCode::kProfileOutOfMemory);
    return nullptr;
  }
  T* p = new (std::nothrow) T[static_cast<size_t>(count)]();
  if (p == nullptr) ar.Fail(scancolor::FailureCode::kProfileOutOfMemory);
  return p;
}

// Checks that count 16-bit values lie inside the file, allocates them, reads
// them and converts them to host order. False (archive failed) otherwise.
inline bool ReadTable16(KS_CArchive& ar, uint16_t*& table, int64_t count) {
  if (count <= 0) return true;
  if (!ar.Fits(2 * count)) return false;
  table = Allocate<uint16_t>(ar, count);
  if (table == nullptr) return false;
  ReadBytes(ar, table, 2 * count);
  const auto* bytes = reinterpret_cast<const uint8_t*>(table);
  for (int64_t k = 0; k < count; ++k) table[k] = Be16(bytes + 2 * k);
  return true;
}

inline bool ReadTable8(KS_CArchive& ar, uint8_t*& table, int64_t count) {
  if (count <= 0) return true;
  if (!ar.Fits(count)) return false;
  table = Allocate<uint8_t>(ar, count);
  if (table == nullptr) return false;
  ReadBytes(ar, table, count);
  return true;
}

}  // namespace icc_read
