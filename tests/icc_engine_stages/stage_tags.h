// Lookup-table tag objects for the stage tests: written as a profile by the
// fixture writer and read back by the profile reader, so that the stages are
// built from exactly what a loaded profile holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"
#include "icc/file/IccTags.h"

namespace stagetest {

struct LoadedTag {
  CIccFile file;
  CLut16Type* lut16 = nullptr;
  CLut8Type* lut8 = nullptr;
};

// The table as the 'A2B0' tag of a profile, loaded; null when it fails.
std::unique_ptr<LoadedTag> Load(const fixtures::Lut16& lut);
std::unique_ptr<LoadedTag> Load(const fixtures::Lut8& lut);

// The 16-bit table an 8-bit one widens to (every value v as v * 257).
fixtures::Lut16 Widen(const fixtures::Lut8& lut);

// A tag object filled in memory, for shapes a profile cannot carry well.
std::unique_ptr<CLut16Type> MakeTag(int inputs, int outputs, int grid, int inputEntries,
                                    int outputEntries);

}  // namespace stagetest
