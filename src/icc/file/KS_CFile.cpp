#include "icc/file/KS_CFile.h"

#include <cstdint>
#include <cstring>

namespace {

int Seek64(std::FILE* f, int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(f, offset, whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

int64_t Tell64(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

}  // namespace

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
  if (path == nullptr || IsOpen()) return 0;
  stream = std::fopen(path, how);
  return stream != nullptr ? 1 : 0;
}

int KS_CFile::OpenMemory(const void* data, size_t size) {
  if (data == nullptr || IsOpen()) return 0;
  memory_ = static_cast<const uint8_t*>(data);
  memorySize_ = size;
  memoryPos_ = 0;
  memoryEnd_ = false;
  return 1;
}

int KS_CFile::Read(void* buffer, int32_t count) {
  // Negative counts read nothing (they would be huge as a size_t); a closed
  // file has nothing to give, so it reports 0 rather than the count.
  if (count <= 0 || !IsOpen() || buffer == nullptr) return 0;
  if (memory_ != nullptr) {
    const size_t left = memoryPos_ < memorySize_ ? memorySize_ - memoryPos_ : 0;
    const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    if (n > 0) std::memcpy(buffer, memory_ + memoryPos_, n);
    memoryPos_ += n;
    if (n < static_cast<size_t>(count)) memoryEnd_ = true;
  } else {
    (void)std::fread(buffer, 1, static_cast<size_t>(count), stream);
  }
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
  memory_ = nullptr;
  memorySize_ = memoryPos_ = 0;
  memoryEnd_ = false;
}

int KS_CFile::GetLength() {
  int64_t total = 0;
  if (memory_ != nullptr) {
    total =
        static_cast<int64_t>(memorySize_ - (memoryPos_ < memorySize_ ? memoryPos_ : memorySize_));
    memoryPos_ = memorySize_;
  } else if (stream != nullptr) {
    unsigned char chunk[100000];
    while (!std::feof(stream)) {
      size_t got = std::fread(chunk, 1, sizeof chunk, stream);
      total += static_cast<int64_t>(got);
      // A read error sets neither end-of-file nor gives bytes: stop instead
      // of spinning forever.
      if (got == 0 && std::ferror(stream)) break;
    }
  }
  // Files beyond 2 GiB do not fit the int result; they report the largest.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int KS_CFile::Seek(int64_t offset) {
  if (offset < 0) return -1;
  if (memory_ != nullptr) {
    // Like a stream, a position past the end is allowed; reads there fail.
    memoryPos_ = static_cast<uint64_t>(offset) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(offset);
    memoryEnd_ = false;
    return 0;
  }
  if (stream == nullptr) return -1;
  return Seek64(stream, offset, SEEK_SET);
}

int64_t KS_CFile::Size() {
  if (memory_ != nullptr) {
    // A 32-bit size always fits; the test is written for the 64-bit one
    // without comparing a narrower type against a limit it cannot reach.
    const uint64_t size = memorySize_;
    return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  }
  if (stream == nullptr) return -1;
  int64_t here = Tell64(stream);
  if (here < 0 || Seek64(stream, 0, SEEK_END) != 0) return -1;
  int64_t end = Tell64(stream);
  // Some streams (a directory on POSIX) seek to an end they cannot read up
  // to: the last byte must really be there.
  if (end > 0) {
    if (Seek64(stream, end - 1, SEEK_SET) != 0 || std::fgetc(stream) == EOF) end = -1;
  }
  std::clearerr(stream);
  if (Seek64(stream, here, SEEK_SET) != 0) return -1;
  return end;
}

bool KS_CFile::ReadFailed() const {
  if (memory_ != nullptr) return memoryEnd_;
  return stream != nullptr && (std::ferror(stream) || std::feof(stream));
}

bool KS_CFile::HasError() const { return stream != nullptr && std::ferror(stream); }
