// Loads arbitrary bytes as an ICC profile, from memory, and walks every tag:
// each lookup table's first and last entries, then every value the loaded
// tables claim to hold. A refused profile must be empty and say why.
#include <cstdint>

#include "fuzz_helpers.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"

namespace {

uint64_t Sum16(const uint16_t* t, int64_t n) {
  uint64_t s = 0;
  if (n > 0 && t == nullptr) __builtin_trap();
  for (int64_t k = 0; k < n; ++k) s += t[k];
  return s;
}

uint64_t Sum8(const uint8_t* t, int64_t n) {
  uint64_t s = 0;
  if (n > 0 && t == nullptr) __builtin_trap();
  for (int64_t k = 0; k < n; ++k) s += t[k];
  return s;
}

// The first and last entry of each of `tables` tables of `entries` values:
// where a table's stated size and its storage disagree, the ends show it.
template <typename T>
uint64_t Ends(const T* t, int64_t tables, int64_t entries) {
  uint64_t s = 0;
  if (tables <= 0 || entries <= 0) return 0;
  if (t == nullptr) __builtin_trap();
  for (int64_t c = 0; c < tables; ++c) s += t[c * entries] + t[c * entries + entries - 1];
  return s;
}

uint64_t Walk(KS_CObject* tag) {
  if (auto* l = dynamic_cast<CLut16Type*>(tag)) {
    int64_t i = l->inputChannels, o = l->outputChannels, g = l->gridPoints;
    const uint64_t ends = Ends(l->inputTables, i, l->inputEntries) +
                          Ends(l->grid, 1, g * g * g * o) +
                          Ends(l->outputTables, o, l->outputEntries);
    return ends + Sum16(l->inputTables, i * l->inputEntries) + Sum16(l->grid, g * g * g * o) +
           Sum16(l->outputTables, o * l->outputEntries) + uint64_t(l->matrix[2][2]);
  }
  if (auto* l = dynamic_cast<CLut8Type*>(tag)) {
    int64_t i = l->inputChannels, o = l->outputChannels, g = l->gridPoints;
    const uint64_t ends = Ends(l->inputTables, i, 256) + Ends(l->grid, 1, g * g * g * o) +
                          Ends(l->outputTables, o, 256);
    return ends + Sum8(l->inputTables, 256 * i) + Sum8(l->grid, g * g * g * o) +
           Sum8(l->outputTables, 256 * o);
  }
  if (auto* c = dynamic_cast<CCurveType*>(tag)) return Sum16(c->curve, c->count);
  if (auto* x = dynamic_cast<CXYZType*>(tag))
    return uint64_t(uint32_t(x->x)) + uint32_t(x->y) + uint32_t(x->z);
  if (auto* t = dynamic_cast<CTextType*>(tag))
    return Sum8(reinterpret_cast<const uint8_t*>(t->text), sizeof t->text);
  if (auto* d = dynamic_cast<CTextDescriptionType*>(tag))
    return d->asciiCount +
           Sum8(reinterpret_cast<const uint8_t*>(d->description), sizeof d->description);
  if (auto* d = dynamic_cast<CDataType*>(tag)) return d->firstWord + Sum8(d->data, d->dataSize);
  __builtin_trap();  // the factory made something unknown
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CIccFile icc;
  const int r = fuzz::LoadProfile(icc, data, size);
  volatile uint64_t sink = 0;
  if (r == 1) {
    if (icc.tagCount < 0 || size_t(icc.tagCount) != icc.tags.size()) __builtin_trap();
    for (int32_t k = 0; k < icc.tagCount; ++k) {
      if (icc.tags[size_t(k)] == nullptr) __builtin_trap();
      if (icc.FindTag(icc.directory[k].signature) > k) __builtin_trap();
      sink = sink + Walk(icc.tags[size_t(k)]);
    }
    sink = sink + icc.header.colorSpace;
    if (icc.LastFailure()) __builtin_trap();  // a success names no refusal
  } else if (r != -1 || icc.tagCount != 0 || icc.directory != nullptr || !icc.tags.empty() ||
             !icc.LastFailure() || icc.LastFailure().text.empty()) {
    __builtin_trap();
  }
  icc.Reset();
  return 0;
}
