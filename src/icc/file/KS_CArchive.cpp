#include "icc/file/KS_CArchive.h"

#include <cstdio>

#include "icc/file/KS_CFile.h"

KS_CArchive::KS_CArchive(KS_CFile* file_, int32_t mode_) : mode(mode_), file(file_) {}

KS_CArchive::~KS_CArchive() { file = nullptr; }

int KS_CArchive::Read(void* buffer, int32_t count) {
  if (count <= 0 || file == nullptr) return 0;
  int got = file->Read(buffer, count);
  position += count;
  // The file's Read reports the count asked for even when the stream fails
  // or ends early; the loading reader must not go on with stale bytes.
  if (file->stream != nullptr && (std::ferror(file->stream) || std::feof(file->stream))) failed = 1;
  return got;
}

void KS_CArchive::Write(const void* buffer, int32_t count) {
  if (count <= 0 || file == nullptr) return;
  file->Write(buffer, count);
  position += count;
}

int KS_CArchive::Seek(int64_t offset) {
  if (file == nullptr || file->stream == nullptr || offset < 0) return -1;
#if defined(_WIN32)
  int r = _fseeki64(file->stream, offset, SEEK_SET);
#else
  int r = fseeko(file->stream, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (r == 0) position = offset;
  return r;
}

bool KS_CArchive::Fits(int64_t count) {
  if (failed || count < 0 || length < 0 || position < 0 || position > length ||
      count > length - position) {
    failed = 1;
    return false;
  }
  return true;
}
