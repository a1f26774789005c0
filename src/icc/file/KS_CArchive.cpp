#include "icc/file/KS_CArchive.h"

#include "icc/file/KS_CFile.h"

KS_CArchive::KS_CArchive(KS_CFile* file_, int32_t mode_) : mode(mode_), file(file_) {}

KS_CArchive::~KS_CArchive() { file = nullptr; }

int KS_CArchive::Read(void* buffer, int32_t count) {
  if (count <= 0 || file == nullptr) return 0;
  int got = file->Read(buffer, count);
  position += count;
  // The file's Read reports the count asked for even when the stream fails
  // or ends early; the loading reader must not go on with stale bytes.
  if (file->HasError())
    Fail(scancolor::FailureCode::kProfileReadError);
  else if (file->ReadFailed())
    Fail(scancolor::FailureCode::kProfileTagTruncated);
  return got;
}

void KS_CArchive::Write(const void* buffer, int32_t count) {
  if (count <= 0 || file == nullptr) return;
  file->Write(buffer, count);
  position += count;
}

int KS_CArchive::Seek(int64_t offset) {
  if (file == nullptr || offset < 0) return -1;
  int r = file->Seek(offset);
  if (r == 0) position = offset;
  return r;
}

bool KS_CArchive::Fits(int64_t count) {
  if (failed || count < 0 || length < 0 || position < 0 || position > length ||
      count > length - position) {
    Fail(scancolor::FailureCode::kProfileTagTruncated);
    return false;
  }
  return true;
}
