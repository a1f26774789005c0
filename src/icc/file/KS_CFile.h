// A binary file over a buffered C stream.
#pragma once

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

  // The C stream, or null while closed.
  std::FILE* stream = nullptr;
};
