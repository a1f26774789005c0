// A binary file over a buffered C stream, or over a caller's bytes in
// memory read the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "icc/file/KS_CObject.h"

class KS_CFile : public KS_CObject {
 public:
  KS_CFile() = default;
  ~KS_CFile() override;
  KS_CFile(const KS_CFile&) = delete;
  KS_CFile& operator=(const KS_CFile&) = delete;

  // Mode 0 opens for reading ("rb"), mode 1 for writing ("wb"); any other
  // mode returns 0 and opens nothing. 1 when a stream was obtained, else 0.
  // On an object that is already open it returns 0 and keeps its stream.
  virtual int Open(const char* path, int32_t mode);

  // Opens the caller's `size` bytes for reading, without copying them: they
  // must outlive the object's use. 1, or 0 (nothing opened) for a null
  // buffer or an object that is already open.
  int OpenMemory(const void* data, size_t size);

  // Reads up to count bytes and returns count, the number asked for, not the
  // number obtained: bytes past the end of the file keep what the buffer held.
  // Callers that must not see stale bytes check against the file length.
  virtual int Read(void* buffer, int32_t count);

  virtual void Write(const void* buffer, int32_t count);

  // Safe on a closed object.
  virtual void Close();

  // Bytes from the current position to the end of the file; leaves the
  // position at the end.
  virtual int GetLength();

  // Absolute seek from the start; 0 on success, as the C library's seek.
  int Seek(int64_t offset);
  // The byte count of the whole file, or -1 when it cannot be told (a
  // closed object, a directory opened as a stream). The position is kept.
  int64_t Size();
  // A read reached the end or the stream reported an error.
  bool ReadFailed() const;
  // The stream reported an error (never for memory).
  bool HasError() const;
  bool IsOpen() const { return stream != nullptr || memory_ != nullptr; }

  // The C stream, or null while closed or reading memory.
  std::FILE* stream = nullptr;

 private:
  const uint8_t* memory_ = nullptr;
  size_t memorySize_ = 0;
  size_t memoryPos_ = 0;
  bool memoryEnd_ = false;  // a read asked for bytes past the end
};
