// Binds a KS_CFile to a direction and to the size of the element being
// serialised. Lives for one load; does not own the file.
#pragma once

#include <cstdint>

#include "support/Failure.h"

class KS_CFile;

class KS_CArchive {
 public:
  // Mode bit 0 set means loading.
  KS_CArchive(KS_CFile* file, int32_t mode);
  ~KS_CArchive();
  KS_CArchive(const KS_CArchive&) = delete;
  KS_CArchive& operator=(const KS_CArchive&) = delete;

  bool IsLoading() const { return (mode & 1) != 0; }

  // Forwards to the file's Read (a count of 0 or less reads nothing and
  // returns 0) and advances `position` by count. A stream that reports an
  // error or its end marks the archive failed.
  int Read(void* buffer, int32_t count);
  void Write(const void* buffer, int32_t count);

  // Absolute seek from the start of the file; the C seek result (0 on
  // success). Sets `position` to offset.
  int Seek(int64_t offset);

  // True when count more bytes from `position` lie inside the file
  // (`length`) and nothing has failed yet. Otherwise marks the archive failed
  // and returns false, so that readers never allocate for, or read, bytes the
  // file does not hold.
  bool Fits(int64_t count);

  // Marks the archive failed (a table that did not fit, memory that could not
  // be had); the reader of the whole file turns this into a refusal. The
  // first reason stays: later checks only see the archive already failed.
  void Fail(scancolor::FailureCode why = scancolor::FailureCode::kProfileTagMalformed) {
    if (!failed) reason = why;
    failed = 1;
  }
  // Fails with this reason in place of any a lower-level check gave: the
  // check that knows what was being read names it.
  void FailAs(scancolor::FailureCode why) {
    failed = 1;
    reason = why;
  }

  int32_t elementSize = -1;
  int32_t mode;
  KS_CFile* file;

  // Bookkeeping of the loading reader: the byte count of the file (-1 while
  // unknown, which makes every Fits fail), the absolute position that the
  // next Read starts at, and whether anything failed.
  int64_t length = -1;
  int64_t position = 0;
  int32_t failed = 0;
  scancolor::FailureCode reason = scancolor::FailureCode::kNone;  // of the first failure
};
