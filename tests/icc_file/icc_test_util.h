// Writes a fixture profile to a temporary file, loads it and removes it.
#pragma once

#include <cstdio>
#include <string>

#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"

namespace icc_test {

inline int LoadInto(CIccFile& icc, const fixtures::ProfileWriter& w) {
  std::string path = w.WriteTemp("profile.icc");
  if (path.empty()) return -2;
  int r = icc.Load(path.c_str());
  std::remove(path.c_str());
  return r;
}

// Empty as after Reset: no directory, no tags, nothing found.
inline bool IsEmpty(CIccFile& icc) {
  return icc.tagCount == 0 && icc.directory == nullptr && icc.tags.empty() &&
         icc.FindTag(fixtures::Sig("A2B0")) == -1 && icc.GetTag(fixtures::Sig("desc")) == nullptr;
}

}  // namespace icc_test
