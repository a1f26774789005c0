#include "icc/file/KS_CFile.h"

#include <cstdint>

KS_CFile::~KS_CFile() { Close(); }

int KS_CFile::Open(const char* path, int32_t mode) {
  const char* how = nullptr;
  if (mode == 0) {
    how = "rb";
  } else if (mode == 1) {
    how = "wb";
  } else {
    return 0;
  }
  // A null name would be undefined behaviour in the C library, and opening
  // over an open stream would lose it: both are refused, leaving the object
  // as it was.
  if (path == nullptr || stream != nullptr) return 0;
  stream = std::fopen(path, how);
  return stream != nullptr ? 1 : 0;
}

int KS_CFile::Read(void* buffer, int32_t count) {
  // Negative counts read nothing (they would be huge as a size_t); a closed
  // file has nothing to give, so it reports 0 rather than the count.
  if (count <= 0 || stream == nullptr || buffer == nullptr) return 0;
  (void)std::fread(buffer, 1, static_cast<size_t>(count), stream);
  // Callers rely on getting the count asked for; short reads are the
  // caller's to rule out against the file length.
  return count;
}

void KS_CFile::Write(const void* buffer, int32_t count) {
  if (count <= 0 || stream == nullptr || buffer == nullptr) return;
  (void)std::fwrite(buffer, 1, static_cast<size_t>(count), stream);
}

void KS_CFile::Close() {
  if (stream != nullptr) {
    std::fclose(stream);
    stream = nullptr;
  }
}

int KS_CFile::GetLength() {
  if (stream == nullptr) return 0;
  unsigned char chunk[100000];
  int64_t total = 0;
  while (!std::feof(stream)) {
    size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    total += static_cast<int64_t>(got);
    // A read error sets neither end-of-file nor gives bytes: stop instead of
    // spinning forever.
    if (got == 0 && std::ferror(stream)) break;
  }
  // Files beyond 2 GiB do not fit the int result; they report the largest.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}
